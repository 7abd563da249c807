// Reader of the music module: a RIFF form "DSMF" of SONG, INST and PATT chunks.
// Patterns stay packed; sample data is handed to the kit as it is read.
#include "sound/module.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/kit.h"
#include "platform/pc.h"
#include "platform/pc_files.h"
#include "sound/little_endian.h"

namespace {

// Data of 65536 bytes or more never arrives: each block is read with one read
// of at most 65535 bytes. Such a length is refused before anything is allocated.
constexpr uint32_t MAX_READ = 0xFFFF;

// One INST chunk: the 64-byte record, then its data. Nothing on failure, with kit_error set.
SampleRecord* load_instrument(FILE* file, uint32_t content_length) {
    auto* sample = static_cast<SampleRecord*>(std::calloc(1, sizeof(SampleRecord)));
    if (sample == nullptr) {
        kit_error = KIT_ERR_SYSTEM_MEMORY;
        return nullptr;
    }
    if (std::fread(sample, 1, sizeof(SampleRecord), file) != sizeof(SampleRecord)) {
        kit_error = KIT_ERR_FILE_DAMAGED;
        std::free(sample);
        return nullptr;
    }
    sample->data = 0;  // the file's value means nothing here
    // A loop outside the data is kept as loaded: the kit plays such a sample
    // once, without its loop.
    if (content_length != uint64_t{sizeof(SampleRecord)} + sample->length) {
        kit_error = KIT_ERR_INVALID_FORMAT;
        std::free(sample);
        return nullptr;
    }
    if (sample->length == 0) return sample;
    if (sample->length > MAX_READ) {
        kit_error = KIT_ERR_FILE_DAMAGED;
        std::free(sample);
        return nullptr;
    }
    // Our own note of the block: the upload may replace data with a card address.
    uint32_t block = pc_mem_alloc(sample->length);
    if (block == 0) {
        kit_error = KIT_ERR_SYSTEM_MEMORY;
        std::free(sample);
        return nullptr;
    }
    sample->data = block;
    uint16_t ask = static_cast<uint16_t>(sample->length);
    if (std::fread(pc_mem_ptr(block), 1, ask, file) != sample->length) {
        kit_error = KIT_ERR_FILE_DAMAGED;
    } else if (kit_upload_sample(sample) != 0) {
        kit_error = KIT_ERR_CARD_MEMORY;
    } else {
        if (kit_memory_kind() == 2) pc_mem_free(block);
        return sample;
    }
    pc_mem_free(block);
    std::free(sample);
    return nullptr;
}

// One PATT chunk: the pattern block, kept packed, its length in its first two bytes.
uint8_t* load_pattern(FILE* file, uint32_t content_length) {
    uint8_t head[2];
    if (std::fread(head, 1, 2, file) != 2) {
        kit_error = KIT_ERR_FILE_DAMAGED;
        return nullptr;
    }
    uint16_t pattern_length = get16(head);
    if (pattern_length < 2 || pattern_length != content_length) {
        kit_error = KIT_ERR_INVALID_FORMAT;
        return nullptr;
    }
    auto* pattern = static_cast<uint8_t*>(std::malloc(pattern_length));
    if (pattern == nullptr) {
        kit_error = KIT_ERR_SYSTEM_MEMORY;
        return nullptr;
    }
    std::memcpy(pattern, head, 2);
    size_t rest = pattern_length - 2u;
    if (std::fread(pattern + 2, 1, rest, file) != rest) {
        kit_error = KIT_ERR_FILE_DAMAGED;
        std::free(pattern);
        return nullptr;
    }
    return pattern;
}

// What the player indexes with the song header must exist: at most 16
// channels, at most 128 orders, and a pattern for every order it plays.
bool song_fits(const ModuleRecord* module) {
    if (get16(module->song + SONG_CHANNEL_COUNT) > 16) return false;
    int orders = module->song[SONG_ORDER_COUNT];  // the player uses the low 8 bits
    if (orders > MAX_PATTERNS) return false;
    for (int i = 0; i < orders; ++i) {
        uint8_t entry = module->song[SONG_ORDERS + i];
        if (entry < MAX_PATTERNS && module->patterns[entry] == nullptr) return false;
    }
    return true;
}

// Reads the chunks after the 12-byte head; false with kit_error set on failure.
bool load_chunks(FILE* file, ModuleRecord* module) {
    uint8_t head[12];
    if (std::fread(head, 1, 12, file) != 12) {
        kit_error = KIT_ERR_FILE_DAMAGED;
        return false;
    }
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "DSMF", 4) != 0) {
        kit_error = KIT_ERR_INVALID_FORMAT;
        return false;
    }
    uint32_t count = get32(head + 4) - 4;
    int next_sample = 0;
    int next_pattern = 0;
    while (count != 0) {
        uint8_t chunk[8];
        if (std::fread(chunk, 1, 8, file) != 8) {
            kit_error = KIT_ERR_FILE_DAMAGED;
            return false;
        }
        uint32_t length = get32(chunk + 4);
        count -= length + 8;
        if (std::memcmp(chunk, "SONG", 4) == 0) {
            if (length > SONG_HEADER_SIZE) {
                kit_error = KIT_ERR_INVALID_FORMAT;
                return false;
            }
            if (std::fread(module->song, 1, length, file) != length) {
                kit_error = KIT_ERR_FILE_DAMAGED;
                return false;
            }
        } else if (std::memcmp(chunk, "INST", 4) == 0) {
            if (next_sample == MAX_SAMPLES) {
                kit_error = KIT_ERR_INVALID_FORMAT;
                return false;
            }
            SampleRecord* sample = load_instrument(file, length);
            module->samples[next_sample++] = sample;
            if (sample == nullptr) return false;
        } else if (std::memcmp(chunk, "PATT", 4) == 0) {
            if (next_pattern == MAX_PATTERNS) {
                kit_error = KIT_ERR_INVALID_FORMAT;
                return false;
            }
            uint8_t* pattern = load_pattern(file, length);
            module->patterns[next_pattern++] = pattern;
            if (pattern == nullptr) return false;
        } else if (std::fseek(file, static_cast<long>(length), SEEK_CUR) != 0) {
            kit_error = KIT_ERR_FILE_DAMAGED;
            return false;
        }
    }
    if (!song_fits(module)) {
        kit_error = KIT_ERR_INVALID_FORMAT;
        return false;
    }
    return true;
}

}  // namespace

ModuleRecord* load_module(const char* name, uint32_t offset) {
    auto* module = static_cast<ModuleRecord*>(std::calloc(1, sizeof(ModuleRecord)));
    if (module == nullptr) {
        kit_error = KIT_ERR_SYSTEM_MEMORY;
        return nullptr;
    }
    FILE* file = pc_open_read(name);
    if (file == nullptr) {
        kit_error = KIT_ERR_FILE_NOT_FOUND;
        std::free(module);
        return nullptr;
    }
    bool loaded = false;
    if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) {
        kit_error = KIT_ERR_FILE_DAMAGED;
    } else {
        loaded = load_chunks(file, module);
    }
    std::fclose(file);
    if (!loaded) {
        free_module(module);
        return nullptr;
    }
    return module;
}

void free_module(ModuleRecord* module) {
    if (module == nullptr) return;
    for (SampleRecord* sample : module->samples)
        if (sample != nullptr) free_sample(sample);
    for (uint8_t* pattern : module->patterns)
        if (pattern != nullptr) std::free(pattern);
    std::free(module);
}

void free_sample(SampleRecord* sample) {
    if (sample == nullptr) return;
    if (sample->data != 0) {
        kit_release_sample_data(sample);
        if (kit_memory_kind() != 2) pc_mem_free(sample->data);
    }
    std::free(sample);
}
