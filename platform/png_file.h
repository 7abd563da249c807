// PNG files of 8-bit RGB pictures, for frames of the simulated PC and the
// previews of the picture tools.
#pragma once
#include <cstdint>
#include <string>

// rgb: width*height pixels of red, green, blue, row after row. False when the
// file cannot be written.
bool write_png_rgb(const std::string& path, int width, int height, const uint8_t* rgb);
