// Drawing for the picture tool: a 320x200 indexed canvas with its palette,
// ramps, ordered dithering, bevelled shapes and lettering.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct Rgb {
    int r, g, b;  // 0..255
};

// Palette plan shared by the pictures.
constexpr int GREY = 1;          // 1..15 greys, dark to light
constexpr int HUE = 16;          // 8 hues x 8 shades, dark to light
constexpr int HUE_SHADES = 8;
constexpr int HUES = 8;
constexpr int BG_A = 80;         // 64 entries, the level's background
constexpr int BG_B = 144;        // 32 entries, the level's background
constexpr int STEEL = 176;       // 16: frames and panels
constexpr int GOLD = 192;        // 16: lettering
constexpr int EXTRA_A = 208;     // 16 free per picture
constexpr int EXTRA_B = 224;     // 16 free per picture
constexpr int PANEL_DARK = 246;  // the inside of panels and the caption plaque
constexpr int LCD = 247;         // score digits
constexpr int LCD_DIM = 248;
constexpr int TEXT_RED = 249;
constexpr int TEXT_CYAN = 250;
constexpr int TEXT_YELLOW = 251;
constexpr int DEEP = 252;        // deepest shadow, blue-black
constexpr int WHITE = 255;

Rgb mix(Rgb a, Rgb b, double t);

struct Canvas {
    uint8_t px[320 * 200] = {};
    uint8_t pal[768] = {};

    void set_colour(int index, Rgb c);
    Rgb colour(int index) const;
    // count entries from first, through the stops evenly spaced.
    void ramp(int first, int count, const std::vector<Rgb>& stops);
    void put(int x, int y, int c) {
        if (x >= 0 && x < 320 && y >= 0 && y < 200) px[y * 320 + x] = static_cast<uint8_t>(c);
    }
    int get(int x, int y) const { return (x >= 0 && x < 320 && y >= 0 && y < 200) ? px[y * 320 + x] : 0; }
};

// 0..1 threshold of a 4x4 ordered dither.
double bayer(int x, int y);
// The entry of a ramp for t in 0..1, dithered between neighbours.
int dither(int first, int count, double t, int x, int y);

void fill_rect(Canvas& c, int x, int y, int w, int h, int colour);
// t runs from t0 at the top to t1 at the bottom of the ramp.
void vertical_gradient(Canvas& c, int x, int y, int w, int h, int first, int count, double t0, double t1);
// Raised (light top-left) or sunken bevel of the given thickness, 16-entry ramp.
void bevel_frame(Canvas& c, int x, int y, int w, int h, int ramp16, int thickness, bool raised);
// A raised steel panel with a sunken dark inside.
void panel(Canvas& c, int x, int y, int w, int h);
void inset_box(Canvas& c, int x, int y, int w, int h, int fill);
// Hue number GREY_HUE draws from the greys (garbage blocks).
constexpr int GREY_HUE = HUES;
int block_colour(int hue, int shade);
// A bevelled block of one hue, size x size pixels.
void draw_block(Canvas& c, int x, int y, int size, int hue, int shade_shift = 0);
void draw_ghost_block(Canvas& c, int x, int y, int size, int hue);
// Darkens every pixel of a rectangle by moving it down its own ramp.
void shade_rect(Canvas& c, int x, int y, int w, int h, int steps);

// Lettering. Small: the 5x7 glyphs scaled by an integer; y is the top row.
int text_width(const std::string& text, int scale);
void draw_text(Canvas& c, int x, int y, const std::string& text, int colour, int shadow, int scale = 1);
void draw_text_centred(Canvas& c, int cx, int y, const std::string& text, int colour, int shadow,
                       int scale = 1);
// Big: smoothed (scale2x, then scale2x again) to 4x or 8x, filled from a ramp
// top to bottom, embossed, outlined and with a drop shadow.
struct BigStyle {
    int ramp_first, ramp_count;   // fill, top to bottom
    int outline;                  // -1 for none
    int shadow;                   // -1 for none
    int shadow_offset;
    int highlight, lowlight;      // emboss edges, -1 for none
    bool chrome;                  // a horizon line across the middle of the fill
};
int big_text_width(const std::string& text, int factor);
void draw_big_text(Canvas& c, int x, int y, const std::string& text, int factor, const BigStyle& style);

// A fixed-seed generator, the same on every machine.
struct Random {
    uint32_t state;
    explicit Random(uint32_t seed) : state(seed * 2654435761u + 1) {}
    uint32_t next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }
    double unit() { return (next() & 0xFFFFFF) / 16777216.0; }
};

// Smooth value noise in 0..1, fixed by the seed.
double value_noise(double x, double y, uint32_t seed);
double fractal_noise(double x, double y, uint32_t seed, int octaves);

bool write_png(const std::string& path, const Canvas& c, int scale, std::string* error);
