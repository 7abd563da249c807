/*
 * Holds the one palette array that the loads and single writes change, masking incoming values to
 * 6 bits, and that dac_entries exposes read-only.
 */
#include "platform/dac_store.h"

#include <cstring>

#include "platform/bios_palette.h"

namespace {
uint8_t dac[DAC_BYTES];
}

const uint8_t* dac_entries() { return dac; }

void dac_load_bios_colours() { std::memcpy(dac, bios_default_dac, sizeof dac); }

void dac_clear() { std::memset(dac, 0, sizeof dac); }

void dac_load_block(int first, int count, const uint8_t* rgb) {
    // A negative first skips source entries too: with first -2, rgb's third entry lands in entry
    // 0.
    const long long begin = first < 0 ? -static_cast<long long>(first) : 0;
    for (long long i = begin; i < count && first + i < DAC_ENTRIES; ++i)
        for (int c = 0; c < 3; ++c) dac[(first + i) * 3 + c] = rgb[i * 3 + c] & 0x3F;
}

int dac_write_entry(int index, uint8_t red, uint8_t green, uint8_t blue) {
    const int entry = index & 0xFF;
    dac[entry * 3] = red & 0x3F;
    dac[entry * 3 + 1] = green & 0x3F;
    dac[entry * 3 + 2] = blue & 0x3F;
    return entry;
}
