// Writes the show's picture format: a GIF87a file with a 256-entry global
// colour table, one non-interlaced image, LZW with clear codes when the
// table fills, and "000" in place of the signature.
#pragma once
#include <cstdint>
#include <string>

// pixels: width*height colour indices, row after row; palette: 256 x RGB, 8 bits each.
bool write_picture_file(const std::string& path, const uint8_t* pixels, int width, int height,
                        const uint8_t* palette_rgb8, std::string* error);
// The same file as bytes in memory (for tests and fuzz seeds).
std::string encode_picture(const uint8_t* pixels, int width, int height, const uint8_t* palette_rgb8,
                           int min_code_size = 8);
