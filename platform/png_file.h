// PNG files of VGA pictures: the simulated PC's frames, the desktop viewer's
// screenshots and the picture tools' previews, all written with libpng.
//
// The VGA's DAC holds 6 bits a component; every picture file maps them to 8
// bits the same way (dac_to_8bit), so that a frame of the simulated PC and a
// screenshot of the desktop viewer can be compared byte for byte.
#pragma once
#include <cstdint>
#include <string>

// One 6-bit DAC component as 8 bits: round(v * 255 / 63), so 0 -> 0, 32 -> 130,
// 63 -> 255. The two top bits, which the DAC ignores, are ignored.
constexpr uint8_t dac_to_8bit(uint8_t six) {
    return static_cast<uint8_t>(((six & 0x3F) * 255 + 31) / 63);
}

// An 8-bit RGB picture. rgb: width * height pixels of red, green, blue, row
// after row. False when the file cannot be written (nothing is left behind).
bool write_png_rgb(const std::string& path, int width, int height, const uint8_t* rgb);

// An indexed picture with a 256-colour palette, as mode 13h shows it.
// indices: width * height palette indices, row after row (a 320x200 frame is
// the 64000 bytes of video memory). dac: 256 entries of 6-bit red, green,
// blue, 768 bytes as the DAC holds them; the palette is dac_to_8bit of each.
// False when the file cannot be written (nothing is left behind).
bool write_png_indexed(const std::string& path, int width, int height, const uint8_t* indices,
                       const uint8_t* dac);
