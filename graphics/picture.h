// Reader of the show's picture files: GIF87a layout whose signature reads "000".
#pragma once
#include <cstdint>
#include "graphics/vga.h"
#include "platform/pc.h"

// 1 on success, 0 when the file cannot be opened, the signature is wrong or
// the minimum code size is outside 2..9. destination null: header only.
// destination_size: how many bytes destination holds (the screen's 64000).
int load_picture(const char* name, uint8_t* destination, PaletteEntry* palette,
                 uint16_t* width, uint16_t* height, uint32_t destination_size = PC_VIDEO_BYTES);
