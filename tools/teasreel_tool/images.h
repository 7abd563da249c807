// Pictures into the tool: PNG (libpng) and JPEG (libjpeg) read as RGBA, and
// an indexed PNG also with its own indices and palette.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct RgbaImage {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;  // width*height pixels of red, green, blue, alpha
};

struct IndexedImage {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;     // width*height palette indices
    std::array<uint8_t, 768> palette{};  // 256 x (red, green, blue), 8 bits each
    int palette_size = 0;            // entries the file gave (1..256)
};

// Reads a PNG or a JPEG (by its first bytes, whatever the name says).
// indexed, when given, is filled too when the file is an indexed PNG of
// 8 bits or fewer per pixel without transparency, and *is_indexed says so.
bool read_image(const std::string& path, RgbaImage* image, IndexedImage* indexed, bool* is_indexed,
                std::string* error);

// The show's colours are 6 bits (0..63); files and PNGs have 8. PNGs are
// written with platform/png_file.h, whose dac_to_8bit is the way back.
inline uint8_t level_to_6bit(uint8_t value8) { return static_cast<uint8_t>((value8 * 126 + 255) / 510); }
