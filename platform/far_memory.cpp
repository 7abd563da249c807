// DOS memory blocks for the records that keep 32-bit far addresses.
// Addresses are handed out like paragraph-aligned segments of a heap, never
// reused while the block lives, so a stale address is caught instead of
// reaching someone else's block.
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/pc.h"

namespace {
struct Block {
    uint8_t* bytes;
    uint32_t size;
};
std::mutex blocks_lock;            // the kit's threads look blocks up too
std::map<uint32_t, Block> blocks;  // by far address
uint32_t next_address = 0x00010000;
}  // namespace

uint32_t pc_mem_alloc(uint32_t size) {
    if (size == 0) return 0;
    auto* bytes = static_cast<uint8_t*>(std::malloc(size));
    if (bytes == nullptr) return 0;
    std::lock_guard<std::mutex> guard(blocks_lock);
    uint32_t paragraphs = (size + 15) / 16;
    if (next_address > 0xF0000000u - paragraphs * 16u) next_address = 0x00010000;  // wrap far from 0
    while (blocks.count(next_address) != 0) next_address += 16;
    uint32_t address = next_address;
    next_address += paragraphs * 16 + 16;
    blocks[address] = Block{bytes, size};
    return address;
}

void pc_mem_free(uint32_t address) {
    if (address == 0) return;
    uint8_t* bytes = nullptr;
    {
        std::lock_guard<std::mutex> guard(blocks_lock);
        auto it = blocks.find(address);
        if (it == blocks.end()) return;
        bytes = it->second.bytes;
        blocks.erase(it);
    }
    std::free(bytes);
}

uint8_t* pc_mem_ptr(uint32_t address) {
    std::lock_guard<std::mutex> guard(blocks_lock);
    auto it = blocks.find(address);
    return it == blocks.end() ? nullptr : it->second.bytes;
}

uint32_t pc_mem_size(uint32_t address) {
    std::lock_guard<std::mutex> guard(blocks_lock);
    auto it = blocks.find(address);
    return it == blocks.end() ? 0 : it->second.size;
}
