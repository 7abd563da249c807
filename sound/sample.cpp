// Reader of the sound effects: one fixed layout of RIFF WAVE, uncompressed
// 8-bit mono, a 16-byte format chunk directly followed by the data chunk.
#include "sound/sample.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/kit.h"
#include "platform/pc.h"
#include "platform/pc_files.h"
#include "sound/little_endian.h"

namespace {

constexpr size_t HEADER_SIZE = 44;
constexpr uint32_t MAX_READ = 0xFFFF;  // the data is read in one read of 16-bit size

bool header_matches(const uint8_t* h) {
    return std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) == 0 &&
           std::memcmp(h + 12, "fmt ", 4) == 0 && std::memcmp(h + 36, "data", 4) == 0 &&
           get16(h + 20) == 1 && get16(h + 22) == 1 && get16(h + 34) == 8;
}

// The period is PERIOD_CLOCK / rate in 16 bits: a rate of 0 has none and rates
// below 55 Hz overflow it. Rates above the clock give period 0, with which the
// kit plays the sample at its rate.
bool rate_fits(uint32_t rate) { return rate != 0 && PERIOD_CLOCK / rate <= 0xFFFF; }

// Fills the record from the open file; false with kit_error set on failure.
bool read_sample(FILE* file, uint32_t offset, SampleRecord* sample) {
    if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) {
        kit_error = KIT_ERR_FILE_DAMAGED;
        return false;
    }
    uint8_t header[HEADER_SIZE];
    if (std::fread(header, 1, HEADER_SIZE, file) != HEADER_SIZE) {
        kit_error = KIT_ERR_FILE_DAMAGED;
        return false;
    }
    uint32_t rate = get32(header + 24);
    if (!header_matches(header) || !rate_fits(rate)) {
        kit_error = KIT_ERR_INVALID_FORMAT;
        return false;
    }
    sample->period = static_cast<uint16_t>(PERIOD_CLOCK / rate);
    sample->length = get32(header + 40);
    sample->rate = static_cast<uint16_t>(rate);
    sample->volume = 64;
    // An empty data chunk is an empty sample, as in a module: no data, no upload.
    if (sample->length == 0) return true;
    if (sample->length > MAX_READ) {  // could never arrive in one read
        kit_error = KIT_ERR_FILE_DAMAGED;
        return false;
    }
    // Our own note of the block: the upload may replace data with a card address.
    uint32_t block = pc_mem_alloc(sample->length);
    if (block == 0) {
        kit_error = KIT_ERR_SYSTEM_MEMORY;
        return false;
    }
    sample->data = block;
    uint16_t ask = static_cast<uint16_t>(sample->length);
    if (std::fread(pc_mem_ptr(block), 1, ask, file) != sample->length) {
        kit_error = KIT_ERR_FILE_DAMAGED;
    } else if (kit_upload_sample(sample) != 0) {
        kit_error = KIT_ERR_CARD_MEMORY;
    } else {
        if (kit_memory_kind() == 2) pc_mem_free(block);
        return true;
    }
    pc_mem_free(block);
    return false;
}

}  // namespace

SampleRecord* load_sample(const char* name, uint32_t offset) {
    auto* sample = static_cast<SampleRecord*>(std::calloc(1, sizeof(SampleRecord)));
    if (sample == nullptr) {
        kit_error = KIT_ERR_SYSTEM_MEMORY;
        return nullptr;
    }
    FILE* file = pc_open_read(name);
    if (file == nullptr) {
        kit_error = KIT_ERR_FILE_NOT_FOUND;
        std::free(sample);
        return nullptr;
    }
    bool loaded = read_sample(file, offset, sample);
    std::fclose(file);
    if (!loaded) {
        std::free(sample);
        return nullptr;
    }
    return sample;
}
