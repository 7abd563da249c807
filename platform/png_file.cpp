/*
 * Both writers reject bad sizes, fill a png_image header and pass it to write_image, which makes
 * the one libpng write call; the indexed writer first widens the DAC components into an 8-bit
 * palette.
 */
#include "platform/png_file.h"

#include <png.h>

#include <cstring>

#include "platform/pc.h"

namespace {

png_image image_header(int width, int height, png_uint_32 format) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = format;
    return image;
}

// libpng's simplified writer removes a half-written file itself on failure.
bool write_image(png_image& image, const std::string& path, const void* pixels, const void* colormap) {
    if (image.width == 0 || image.height == 0 || pixels == nullptr) return false;
    // The row stride of 0 tells libpng the rows are packed, with no padding between them.
    bool ok = png_image_write_to_file(&image, path.c_str(), 0, pixels, 0, colormap) != 0;
    png_image_free(&image);
    return ok;
}

}  // namespace

bool write_png_rgb(const std::string& path, int width, int height, const uint8_t* rgb) {
    // Tested before the cast to unsigned, where -1 would become 4294967295 and pass write_image's
    // zero check.
    if (width <= 0 || height <= 0) return false;
    png_image image = image_header(width, height, PNG_FORMAT_RGB);
    return write_image(image, path, rgb, nullptr);
}

bool write_png_indexed(const std::string& path, int width, int height, const uint8_t* indices,
                       const uint8_t* dac) {
    if (width <= 0 || height <= 0 || dac == nullptr) return false;
    uint8_t palette[PC_DAC_BYTES];
    for (int i = 0; i < PC_DAC_BYTES; ++i) palette[i] = dac_to_8bit(dac[i]);
    png_image image = image_header(width, height, PNG_FORMAT_RGB_COLORMAP);
    // The whole palette is declared, used or not, so no index byte can point past it.
    image.colormap_entries = 256;
    return write_image(image, path, indices, palette);
}
