// The page's picture: the display unit draws the frame the page shows into
// an RGBA output of the canvas's size (device pixels), and lists the
// rectangles that changed, which are all the page puts on its canvas. A still
// picture draws nothing; the starfield only the few blocks its stars reach.
//
// The page calls these between the program's turns (or from a worker that
// holds the program): the page fills web_display_frame() with what is to be
// shown, web_display_draw() draws it, and the output and the rectangles stay
// where web_display_pixels() and web_display_rects() point until the next
// draw.
#include <emscripten.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/display/display.h"

namespace {

// Mode 13h: 64000 indices, then the 768-byte DAC. Text: 2000 cells of
// character and attribute (little-endian 16-bit words) in the first 4000 bytes.
constexpr int FRAME_BYTES = SOURCE_WIDTH * SOURCE_HEIGHT + 768;
constexpr int LARGEST_SIDE = 16384;

uint8_t frame[FRAME_BYTES];
DisplayView view;
std::vector<uint32_t> pixels;
std::vector<int32_t> rects;  // x, y, w, h of each changed rectangle

// Bytes in memory order R, G, B, A: the canvas's ImageData.
constexpr PixelFormat RGBA_BYTES = {0, 8, 16, 0xFF000000u};

}  // namespace

extern "C" EMSCRIPTEN_KEEPALIVE uint8_t* web_display_frame() { return frame; }

// Draws the frame (text: the text screen) with look 0 sharp, 1 nearest,
// 2 integer, 3 crt into width x height pixels. Returns how many rectangles
// changed (0: the canvas already shows it), or -1 for a look or size it
// cannot draw. A new size or look draws everything.
extern "C" EMSCRIPTEN_KEEPALIVE int web_display_draw(int text, int look, int width, int height) {
    if (look < 0 || look > static_cast<int>(Scaling::crt) || width < 1 || height < 1 || width > LARGEST_SIDE ||
        height > LARGEST_SIDE)
        return -1;
    const size_t size = static_cast<size_t>(width) * height;
    if (pixels.size() != size) {
        pixels.assign(size, 0);
        display_forget(&view);
    }
    DisplayState state{};
    uint16_t cells[TEXT_COLUMNS * TEXT_ROWS];
    if (text != 0) {
        std::memcpy(cells, frame, sizeof cells);  // wasm is little-endian, as the page writes them
        state.text = true;
        state.cells = cells;
    } else {
        state.video = frame;
        state.dac = frame + SOURCE_WIDTH * SOURCE_HEIGHT;
    }
    rects.clear();
    if (!display_draw(&view, state, static_cast<Scaling>(look), RGBA_BYTES, pixels.data(), width, height, width))
        return 0;
    for (const OutputRect& r : view.changed) rects.insert(rects.end(), {r.x, r.y, r.w, r.h});
    return static_cast<int>(view.changed.size());
}

extern "C" EMSCRIPTEN_KEEPALIVE uint32_t* web_display_pixels() { return pixels.data(); }
extern "C" EMSCRIPTEN_KEEPALIVE int32_t* web_display_rects() { return rects.data(); }

// The canvas lost what it showed (resized, say): the next draw draws everything.
extern "C" EMSCRIPTEN_KEEPALIVE void web_display_forget() { display_forget(&view); }
