// load_sample on arbitrary bytes, with the software mixer and the Ultrasound
// in turn, then free_sample: failures give back all they took, and a sample
// that loads has all of its bytes where the output plays them from.
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_sound_input.h"
#include "platform/kit_internal.h"
#include "sound/module.h"
#include "sound/sample.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static unsigned turn = 0;
    kit_output = (turn++ & 1) ? KIT_ULTRASOUND : KIT_SOFTWARE;
    const char* path = fuzz_input_file("BOOM.WAV", data, size);
    SampleRecord* sample = load_sample(path, 0);
    if (sample == nullptr) {
        if (kit_error < KIT_ERR_SYSTEM_MEMORY || kit_error > KIT_ERR_FILE_DAMAGED) std::abort();
    } else {
        // Period 0 only for a rate above the period clock, which the kit plays at its rate.
        uint32_t rate = data[24] | data[25] << 8 | data[26] << 16 | uint32_t{data[27]} << 24;
        if ((sample->period == 0) != (rate > PERIOD_CLOCK)) std::abort();
        if (sample->flags != 0 || sample->volume != 64) std::abort();
        if (sample->length != 0) {
            const uint8_t* bytes = kit_sample_bytes(sample);
            if (bytes == nullptr) std::abort();
            volatile uint8_t last = bytes[sample->length - 1];
            (void)last;
        }
    }
    free_sample(sample);
    if (kit_card_free_bytes() != KIT_CARD_MEMORY_SIZE) std::abort();
    return 0;
}
