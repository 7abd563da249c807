// load_module on arbitrary bytes, with the software mixer and the Ultrasound
// in turn, then free_module: every failure must give back what it took, and
// every module that loads must be one the player can index safely.
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_sound_input.h"
#include "platform/kit_internal.h"
#include "sound/module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static unsigned turn = 0;
    kit_output = (turn++ & 1) ? KIT_ULTRASOUND : KIT_SOFTWARE;
    const char* path = fuzz_input_file("TEASREEL.DSM", data, size);
    ModuleRecord* module = load_module(path, 0);
    if (module == nullptr) {
        if (kit_error < KIT_ERR_SYSTEM_MEMORY || kit_error > KIT_ERR_FILE_DAMAGED) std::abort();
    } else {
        int channels = module->song[SONG_CHANNEL_COUNT] | module->song[SONG_CHANNEL_COUNT + 1] << 8;
        int orders = module->song[SONG_ORDER_COUNT];
        if (channels > 16 || orders > MAX_PATTERNS) std::abort();
        for (int i = 0; i < orders; ++i) {
            uint8_t entry = module->song[SONG_ORDERS + i];
            if (entry < MAX_PATTERNS && module->patterns[entry] == nullptr) std::abort();
        }
        for (uint8_t* pattern : module->patterns)
            if (pattern != nullptr && (pattern[0] | pattern[1] << 8) < 2) std::abort();
        for (SampleRecord* sample : module->samples) {
            if (sample == nullptr || sample->length == 0) continue;
            const uint8_t* bytes = kit_sample_bytes(sample);
            if (bytes == nullptr) std::abort();
            volatile uint8_t last = bytes[sample->length - 1];  // the whole sample is there
            (void)last;
        }
    }
    free_module(module);
    if (kit_card_free_bytes() != KIT_CARD_MEMORY_SIZE) std::abort();  // card memory given back
    kit_card_reset();
    return 0;
}
