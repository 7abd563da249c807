// The display unit: what a VGA card and its monitor make of the machine's
// state, as pixels of an output of any size. The desktop window, the web
// page, the recorder and the screenshot keys all draw through it.
//
// The state is mode 13h (64000 colour indices and the DAC) or the 80x25
// text screen (2000 cells of character and attribute, drawn with our 9x16
// font in the 16 text colours, 720x400 as the VGA shows it). The unit keeps
// what it drew last: a call with the same state, size and look draws
// nothing, and one where only some pixels changed under the same colours
// draws only the rectangles they reach.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/display/crt.h"
#include "platform/display/scaling.h"

constexpr int TEXT_COLUMNS = 80;
constexpr int TEXT_ROWS = 25;
constexpr int TEXT_WIDTH = TEXT_COLUMNS * 9;   // 720
constexpr int TEXT_HEIGHT = TEXT_ROWS * 16;    // 400

struct DisplayState {
    bool text;               // the text screen rather than mode 13h
    const uint8_t* video;    // mode 13h: 320 * 200 indices
    const uint8_t* dac;      // mode 13h: 256 entries of 6-bit red, green, blue
    const uint16_t* cells;   // text: 80 * 25 cells, character low, attribute high
};

// A 32-bit output pixel: each 8-bit component at its shift, the fixed bits
// (an alpha of 255, say) added to every pixel.
struct PixelFormat {
    int red_shift, green_shift, blue_shift;
    uint32_t fixed;
};
constexpr PixelFormat ARGB8888 = {16, 8, 0, 0xFF000000u};

struct OutputRect {
    int x, y, w, h;
};

// The source picture as the card puts it out: its size, one colour index a
// pixel, and 256 DAC entries (the text screen uses the first 16).
struct SourcePicture {
    int width = 0, height = 0;
    std::vector<uint8_t> indices;
    uint8_t dac[768] = {};
};

struct DisplayView {
    // What was drawn last, and into what.
    bool drawn = false;
    Scaling scaling = Scaling::sharp;
    int width = 0, height = 0;
    SourcePicture shown;
    std::vector<uint16_t> shown_cells;  // the text screen's cells, when it is shown
    PictureArea area{0, 0, 0, 0};
    // sharp, nearest, integer: the axis tables and each source row spread
    // across the area's width.
    std::vector<AxisStep> column_steps, row_steps;
    std::vector<int> column_begin, column_end, row_begin, row_end;
    std::vector<uint32_t> row_across;
    uint32_t colours[256] = {};
    // crt: the tube's tables and rows.
    CrtTables crt;
    // Rectangles of the output that the last display_draw changed.
    std::vector<OutputRect> changed;
};

// The state as the card scans it out: mode 13h as it is, the text screen
// drawn in the font (blinking characters shown in their visible half).
void display_source(const DisplayState& state, SourcePicture* picture);

// Draws the state into out (width x height pixels, pitch pixels from one row
// to the next) with the given look; display->changed lists what changed.
// Returns false when nothing did. display_forget makes the next call draw
// everything (the output's pixels were lost, say).
bool display_draw(DisplayView* display, const DisplayState& state, Scaling scaling, PixelFormat format, uint32_t* out,
                  int width, int height, int pitch);
void display_forget(DisplayView* display);

// The 16 text colours as 6-bit DAC entries (the VGA's text palette).
extern const uint8_t TEXT_COLOURS[16][3];
