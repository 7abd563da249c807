// The VGA DAC, kept once for every machine: 256 entries of 6-bit red, green
// and blue, 768 bytes as the BIOS block load takes them.
#pragma once
#include <cstdint>

#include "platform/pc.h"

constexpr int DAC_ENTRIES = 256;
constexpr int DAC_BYTES = PC_DAC_BYTES;

// The entries now.
const uint8_t* dac_entries();
// The mode set's load of the BIOS default colours.
void dac_load_bios_colours();
// All black (a machine before its first mode set).
void dac_clear();
// int 10h fn 12h: count entries from first on; entries outside 0..255 are not
// there to load. The DAC keeps the low 6 bits of each value.
void dac_load_block(int first, int count, const uint8_t* rgb);
// Ports 3C8h/3C9h: the index port takes the index's low 8 bits; returns the
// entry written.
int dac_write_entry(int index, uint8_t red, uint8_t green, uint8_t blue);
