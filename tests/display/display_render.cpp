// Draws one machine state through the display unit, for the display tests
// and for looking at a look:
//   display_render LOOK WIDTHxHEIGHT IN OUT
// IN: a mode 13h frame (64000 indices, then the 768-byte DAC) or the text
// screen (4000 bytes: character, attribute, cell by cell). OUT: .png, or raw
// RGB (3 bytes a pixel, row after row) for any other name.
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/display/display.h"
#include "platform/png_file.h"

int main(int argc, char** argv) {
    Scaling look;
    int width = 0, height = 0;
    if (argc != 5 || !scaling_by_name(argv[1], &look) || std::sscanf(argv[2], "%dx%d", &width, &height) != 2 ||
        width < 1 || height < 1 || width > 8192 || height > 8192) {
        std::fprintf(stderr, "usage: display_render sharp|nearest|integer|crt WIDTHxHEIGHT IN OUT\n");
        return 2;
    }
    FILE* in = std::fopen(argv[3], "rb");
    if (in == nullptr) {
        std::perror(argv[3]);
        return 1;
    }
    std::vector<uint8_t> data(70000);
    const size_t size = std::fread(data.data(), 1, data.size(), in);
    std::fclose(in);
    DisplayState state{};
    std::vector<uint16_t> cells(TEXT_COLUMNS * TEXT_ROWS);
    if (size == 64000 + 768) {
        state.video = data.data();
        state.dac = data.data() + 64000;
    } else if (size == 4000) {
        state.text = true;
        for (int i = 0; i < 2000; ++i) cells[i] = static_cast<uint16_t>(data[2 * i] | data[2 * i + 1] << 8);
        state.cells = cells.data();
    } else {
        std::fprintf(stderr, "display_render: %s is neither a frame nor a text screen\n", argv[3]);
        return 1;
    }
    DisplayView display;
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    display_draw(&display, state, look, ARGB8888, pixels.data(), width, height, width);
    std::vector<uint8_t> rgb(pixels.size() * 3);
    for (size_t i = 0; i < pixels.size(); ++i) {
        rgb[3 * i] = static_cast<uint8_t>(pixels[i] >> 16);
        rgb[3 * i + 1] = static_cast<uint8_t>(pixels[i] >> 8);
        rgb[3 * i + 2] = static_cast<uint8_t>(pixels[i]);
    }
    const size_t length = std::strlen(argv[4]);
    if (length > 4 && std::strcmp(argv[4] + length - 4, ".png") == 0) return write_png_rgb(argv[4], width, height, rgb.data()) ? 0 : 1;
    FILE* out = std::fopen(argv[4], "wb");
    if (out == nullptr || std::fwrite(rgb.data(), 1, rgb.size(), out) != rgb.size() || std::fclose(out) != 0) {
        std::perror(argv[4]);
        return 1;
    }
    return 0;
}
