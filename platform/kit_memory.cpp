// The kit's sample data: conversion at upload, the Ultrasound's card memory
// (first fit over 1 MiB), and where an uploaded sample's bytes lie.
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>

#include "platform/kit.h"
#include "platform/kit_internal.h"
#include "platform/pc.h"

KitOutput kit_output = KIT_OFF;

namespace {

// The mixer looks bytes up from its own thread while the main flow uploads.
std::mutex card_lock;
uint8_t card_memory[KIT_CARD_MEMORY_SIZE];
std::map<uint32_t, uint32_t> card_blocks;  // live uploads: offset -> size
uint32_t card_used = 0;

// First fit; false when no gap is large enough.
bool card_alloc(uint32_t size, uint32_t* offset) {
    uint32_t start = 0;
    for (const auto& [block, block_size] : card_blocks) {
        if (block - start >= size) break;
        start = block + block_size;
    }
    if (KIT_CARD_MEMORY_SIZE - start < size) return false;
    card_blocks[start] = size;
    card_used += size;
    *offset = start;
    return true;
}

// The live block starting at this card address, or end().
std::map<uint32_t, uint32_t>::iterator card_block(uint32_t card_address) {
    if (card_address < KIT_CARD_BASE) return card_blocks.end();
    return card_blocks.find(card_address - KIT_CARD_BASE);
}

// Delta decoding (running sum from 0), then unsigned to signed.
void convert(uint8_t* bytes, uint32_t length, uint16_t flags) {
    if (flags & SAMPLE_DELTA) {
        uint8_t sum = 0;
        for (uint32_t i = 0; i < length; ++i) bytes[i] = sum = static_cast<uint8_t>(sum + bytes[i]);
    }
    if ((flags & SAMPLE_SIGNED) == 0)
        for (uint32_t i = 0; i < length; ++i) bytes[i] ^= 0x80;
}

}  // namespace

uint16_t kit_memory_kind() {
    switch (kit_output) {
        case KIT_SOFTWARE: return 1;
        case KIT_ULTRASOUND:
        case KIT_SILENT: return 2;
        default: return 0;
    }
}

int kit_upload_sample(SampleRecord* sample) {
    if (kit_output == KIT_OFF || sample == nullptr) return 1;
    if (sample->length == 0) return 0;
    uint8_t* bytes = pc_mem_ptr(sample->data);
    if (bytes == nullptr || pc_mem_size(sample->data) < sample->length) return 1;
    convert(bytes, sample->length, sample->flags);
    if (kit_output != KIT_ULTRASOUND) return 0;
    std::lock_guard<std::mutex> guard(card_lock);
    uint32_t offset;
    if (!card_alloc(sample->length, &offset)) {
        sample->data = 0;
        return 1;
    }
    std::memcpy(card_memory + offset, bytes, sample->length);
    sample->data = offset + KIT_CARD_BASE;
    return 0;
}

void kit_release_sample_data(SampleRecord* sample) {
    if (sample == nullptr || kit_output != KIT_ULTRASOUND) return;
    std::lock_guard<std::mutex> guard(card_lock);
    auto it = card_block(sample->data);
    if (it == card_blocks.end()) return;
    card_used -= it->second;
    card_blocks.erase(it);
}

uint8_t* kit_card_bytes(uint32_t card_address) {
    std::lock_guard<std::mutex> guard(card_lock);
    auto it = card_block(card_address);
    return it == card_blocks.end() ? nullptr : card_memory + it->first;
}

uint32_t kit_card_free_bytes() {
    std::lock_guard<std::mutex> guard(card_lock);
    return KIT_CARD_MEMORY_SIZE - card_used;
}

void kit_card_reset() {
    std::lock_guard<std::mutex> guard(card_lock);
    card_blocks.clear();
    card_used = 0;
}

const uint8_t* kit_sample_bytes(const SampleRecord* sample) {
    if (sample == nullptr || sample->data == 0) return nullptr;
    switch (kit_output) {
        case KIT_SOFTWARE: return pc_mem_ptr(sample->data);
        case KIT_ULTRASOUND: return kit_card_bytes(sample->data);
        default: return nullptr;
    }
}
