// The colours the VGA BIOS loads into the DAC when it sets mode 13h.
#pragma once
#include <cstdint>

#include "platform/pc.h"

// 256 entries of 6-bit red, green, blue: the 16 CGA colours, a 16-step grey
// ramp, nine blocks of 24 hues (high, medium and low intensity, each at
// high, medium and low saturation) and 8 blacks.
extern const uint8_t bios_default_dac[PC_DAC_BYTES];
