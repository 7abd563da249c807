// Makes "ANIM.DAT", the title animation: the HUEBLOX logo builds itself from
// bevelled blocks that fly in and drop onto a floor line, flashes on
// completion, takes a light sweep, gets its subtitle, runs a colour wave
// through its letters and ends on a still composition with glints.
//
// Everything but the falling blocks is done through the palette, so most
// frames are colour chunks only. Colour 0 is the background throughout.
//
// Usage: make_anim OUTPUT
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/fli_writer.h"

namespace {

constexpr int FRAMES = 98;
constexpr uint16_t SPEED = 4;  // 1/70 s units: about 18 frames a second

// --- layout -------------------------------------------------------------------
constexpr int CELL = 13;        // block pitch
constexpr int BLOCK = 13;       // block size: blocks touch, the bevels part them
constexpr int LETTER_GAP = 5;
constexpr int LOGO_X = 8;
constexpr int LOGO_Y = 34;
constexpr int FLOOR_Y = LOGO_Y + 5 * CELL + 1;

const char* const LETTERS[7][5] = {
    {"X.X", "X.X", "XXX", "X.X", "X.X"},  // H
    {"X.X", "X.X", "X.X", "X.X", "XXX"},  // U
    {"XXX", "X..", "XX.", "X..", "XXX"},  // E
    {"XX.", "X.X", "XX.", "X.X", "XX."},  // B
    {"X..", "X..", "X..", "X..", "XXX"},  // L
    {"XXX", "X.X", "X.X", "X.X", "XXX"},  // O
    {"X.X", "X.X", ".X.", "X.X", "X.X"},  // X
};
constexpr int LETTER_COLUMNS = 3;
constexpr int LETTER_PITCH = LETTER_COLUMNS * CELL + LETTER_GAP;

// --- palette plan -----------------------------------------------------------
// 0 background; 1..6 floor line levels; 8..11 subtitle; 12..15 glints;
// 16..239 blocks: 7 hues x 8 light bands x 4 shades; 240..253 reflections.
constexpr int FLOOR_BASE = 1;
constexpr int TEXT_BASE = 8;
constexpr int GLINT_BASE = 12;
constexpr int BLOCK_BASE = 16;
constexpr int BANDS = 8;
constexpr int SHADES = 4;  // outer highlight, inner highlight, face, shadow
constexpr int REFLECT_BASE = 240;

int block_index(int hue, int band, int shade) { return BLOCK_BASE + (hue * BANDS + band) * SHADES + shade; }

// Base hues of the seven letters, degrees.
const double HUES[7] = {0, 28, 52, 120, 180, 220, 285};

struct Rgb { double r, g, b; };  // 0..1

Rgb hsv(double h, double s, double v) {
    h = std::fmod(std::fmod(h, 360.0) + 360.0, 360.0) / 60.0;
    int i = static_cast<int>(h);
    double f = h - i, p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    switch (i) {
        case 0: return {v, t, p};
        case 1: return {q, v, p};
        case 2: return {p, v, t};
        case 3: return {p, q, v};
        case 4: return {t, p, v};
        default: return {v, p, q};
    }
}

Rgb mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }
Rgb scale(Rgb a, double k) { return {a.r * k, a.g * k, a.b * k}; }
const Rgb WHITE{1, 1, 1};

void set_entry(fli::Palette6& p, int index, Rgb c) {
    auto level = [](double v) { return static_cast<uint8_t>(std::clamp(std::lround(v * 63.0), 0L, 63L)); };
    p[3 * index] = level(c.r);
    p[3 * index + 1] = level(c.g);
    p[3 * index + 2] = level(c.b);
}

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
double smooth(double v) {
    v = clamp01(v);
    return v * v * (3 - 2 * v);
}

// --- blocks -----------------------------------------------------------------
struct Block {
    int letter, hue;
    int x, y;         // resting place, top-left
    double start;     // frame at which it appears
    double duration;  // frames of flight
    double from_x, from_y;
};

std::vector<Block> blocks;

uint32_t rng_state = 0x48554542;  // fixed: the file is the same on every build
double random01() {
    rng_state = rng_state * 1664525u + 1013904223u;
    return (rng_state >> 8) / 16777216.0;
}

void plan_blocks() {
    for (int l = 0; l < 7; ++l) {
        int letter_x = LOGO_X + l * LETTER_PITCH;
        for (int row = 4; row >= 0; --row) {
            for (int col = 0; col < LETTER_COLUMNS; ++col) {
                if (LETTERS[l][row][col] != 'X') continue;
                Block b;
                b.letter = l;
                b.hue = l;
                b.x = letter_x + col * CELL;
                b.y = LOGO_Y + row * CELL;
                b.start = 4 + l * 5.0 + (4 - row) * 1.3 + random01() * 1.2;
                b.duration = 9 + random01() * 3;
                b.from_x = b.x + (random01() - 0.5) * 140 + (l - 3) * 12;
                b.from_y = -20 - random01() * 40;
                blocks.push_back(b);
            }
        }
    }
}

double landing_frame(const Block& b) { return b.start + b.duration; }

double last_landing() {
    double t = 0;
    for (const auto& b : blocks) t = std::max(t, landing_frame(b));
    return t;
}

// --- drawing ----------------------------------------------------------------
struct Canvas {
    std::vector<uint8_t> px = std::vector<uint8_t>(fli::PIXELS, 0);
    void put(int x, int y, int c) {
        if (x >= 0 && x < fli::WIDTH && y >= 0 && y < fli::HEIGHT) px[y * fli::WIDTH + x] = static_cast<uint8_t>(c);
    }
    int get(int x, int y) const { return px[y * fli::WIDTH + x]; }
};

int band_of(int x, int y) {
    int d = x + (y - LOGO_Y);
    return std::clamp((d - LOGO_X) * BANDS / 360, 0, BANDS - 1);
}

// shade: 0 outer highlight, 1 inner highlight, 2 face, 3 shadow
int bevel_shade(int i, int j) {
    int top = i, left = j, bottom = BLOCK - 1 - i, right = BLOCK - 1 - j;
    int m = std::min({top, left, bottom, right});
    if (m >= 2) return (i + j >= 6 && i + j <= 7 && i >= 3 && j >= 3) ? 1 : 2;
    bool lit = std::min(top, left) <= std::min(bottom, right) && i + j < BLOCK - 1;
    if (lit) return m == 0 ? 0 : 1;
    return 3;
}

void draw_block(Canvas& c, int x, int y, int hue, bool flash) {
    for (int i = 0; i < BLOCK; ++i)
        for (int j = 0; j < BLOCK; ++j) {
            int shade = flash ? 0 : bevel_shade(i, j);
            c.put(x + j, y + i, block_index(hue, band_of(x + j, y + i), shade));
        }
}

// 5x7 capitals for the subtitle.
const char* glyph(char ch) {
    switch (ch) {
        case 'A': return ".XXX.X...XX...XXXXXXX...XX...XX...X";
        case 'B': return "XXXX.X...XX...XXXXX.X...XX...XXXXX.";
        case 'C': return ".XXX.X...XX....X....X....X...X.XXX.";
        case 'E': return "XXXXXX....X....XXXX.X....X....XXXXX";
        case 'F': return "XXXXXX....X....XXXX.X....X....X....";
        case 'G': return ".XXX.X...XX....X.XXXX...XX...X.XXX.";
        case 'H': return "X...XX...XX...XXXXXXX...XX...XX...X";
        case 'I': return ".XXX...X....X....X....X....X...XXX.";
        case 'K': return "X...XX..X.X.X..XX...X.X..X..X.X...X";
        case 'L': return "X....X....X....X....X....X....XXXXX";
        case 'M': return "X...XXX.XXX.X.XX.X.XX...XX...XX...X";
        case 'N': return "X...XXX..XX.X.XX..XXX...XX...XX...X";
        case 'O': return ".XXX.X...XX...XX...XX...XX...X.XXX.";
        case 'P': return "XXXX.X...XX...XXXXX.X....X....X....";
        case 'R': return "XXXX.X...XX...XXXXX.X.X..X..X.X...X";
        case 'S': return ".XXXXX....X.....XXX.....X....XXXXX.";
        case 'T': return "XXXXX..X....X....X....X....X....X..";
        case 'U': return "X...XX...XX...XX...XX...XX...X.XXX.";
        case 'W': return "X...XX...XX...XX.X.XX.X.XX.X.X.X.X.";
        case 'Z': return "XXXXX....X...X...X...X...X....XXXXX";
        default: return nullptr;
    }
}

// Text centred on row y, glyph pixels scale x scale; the colour of a pixel
// row comes from colour_of_row(row within the glyph, 0..7*scale-1).
template <typename F>
void draw_text(Canvas& c, const std::string& s, int y, int scale, F colour_of_row) {
    int advance = 6 * scale;
    int width = static_cast<int>(s.size()) * advance - scale;
    int x0 = (fli::WIDTH - width) / 2;
    for (size_t k = 0; k < s.size(); ++k) {
        if (s[k] == ' ') continue;
        const char* g = glyph(s[k]);
        if (g == nullptr) {
            std::fprintf(stderr, "make_anim: no glyph for '%c' in \"%s\"\n", s[k], s.c_str());
            std::exit(1);
        }
        for (int gy = 0; gy < 7; ++gy)
            for (int gx = 0; gx < 5; ++gx) {
                if (g[gy * 5 + gx] != 'X') continue;
                for (int sy = 0; sy < scale; ++sy)
                    for (int sx = 0; sx < scale; ++sx)
                        c.put(x0 + static_cast<int>(k) * advance + gx * scale + sx, y + gy * scale + sy,
                              colour_of_row(gy * scale + sy));
            }
    }
}

// A four-pointed glint centred on (x, y).
void draw_glint(Canvas& c, int x, int y, int size) {
    c.put(x, y, GLINT_BASE + 3);
    for (int d = 1; d <= size; ++d) {
        int colour = GLINT_BASE + std::max(0, 3 - d);
        c.put(x + d, y, colour);
        c.put(x - d, y, colour);
        c.put(x, y + d, colour);
        c.put(x, y - d, colour);
    }
    if (size >= 2) {
        c.put(x + 1, y + 1, GLINT_BASE);
        c.put(x - 1, y - 1, GLINT_BASE);
        c.put(x + 1, y - 1, GLINT_BASE);
        c.put(x - 1, y + 1, GLINT_BASE);
    }
}

// --- the timeline -----------------------------------------------------------
struct Timeline {
    double landed;       // last block down
    double flash_at;     // completion flash
    double sweep_from, sweep_to;
    double text_at, text_full;
    double wave_from;
    double glints_from;
} timeline;

const char* const SUBTITLE = "COMING SOON";
const char* const TAGLINE = "THE COLOUR BLOCK CHALLENGE";

struct Glint { int x, y; double phase; };
const Glint GLINTS[] = {
    {LOGO_X + 2, LOGO_Y + 2, 0.0},
    {LOGO_X + 3 * LETTER_PITCH + 2 * CELL - 2, LOGO_Y + 2 * CELL + 2, 0.35},
    {LOGO_X + 6 * LETTER_PITCH + 3 * CELL - 3, LOGO_Y + 5 * CELL - 3, 0.7},
    {LOGO_X + 5 * LETTER_PITCH + 2, LOGO_Y + 2, 0.55},
};

Canvas draw_frame(int f) {
    Canvas c;
    // Floor line, growing from the middle.
    double grow = smooth((f - 1) / 8.0);
    int half = static_cast<int>(grow * 156);
    for (int x = 160 - half; x < 160 + half; ++x) {
        int dist = std::abs(x - 160) * 6 / 160;
        c.put(x, FLOOR_Y, FLOOR_BASE + 5 - std::min(dist, 5));
    }
    // Blocks: those at rest first, then those in flight over them.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& b : blocks) {
            double t = (f - b.start) / b.duration;
            if (t < 0) continue;
            bool resting = t >= 1;
            if (resting != (pass == 0)) continue;
            if (resting) {
                draw_block(c, b.x, b.y, b.hue, f < landing_frame(b) + 1);
                continue;
            }
            double ease_y = t * t;                    // falls under gravity
            double ease_x = 1 - (1 - t) * (1 - t);    // drifts in, slowing
            int x = static_cast<int>(std::lround(b.from_x + (b.x - b.from_x) * ease_x));
            int y = static_cast<int>(std::lround(b.from_y + (b.y - b.from_y) * ease_y));
            draw_block(c, x, y, b.hue, false);
        }
    }
    // Reflection under the floor: the logo mirrored and squashed, on every
    // other row, fading with depth.
    for (int r = 0; r < 34; ++r) {
        if (r % 2 == 1) continue;
        int ry = FLOOR_Y + 2 + r;
        int sy = FLOOR_Y - 2 - r * 3 / 2;
        if (sy < LOGO_Y) break;
        for (int x = 0; x < fli::WIDTH; ++x) {
            int src = c.get(x, sy);
            if (src < BLOCK_BASE || src >= REFLECT_BASE) continue;
            int hue = (src - BLOCK_BASE) / (BANDS * SHADES);
            c.put(x, ry, REFLECT_BASE + hue * 2 + (r < 14 ? 0 : 1));
        }
    }
    if (f >= timeline.text_at) {
        draw_text(c, SUBTITLE, 150, 2, [](int row) { return TEXT_BASE + std::min(row / 4, 3); });
        draw_text(c, TAGLINE, 178, 1, [](int) { return TEXT_BASE + 1; });
    }
    if (f >= timeline.glints_from) {
        for (const auto& g : GLINTS) {
            double phase = std::fmod((f - timeline.glints_from) / 10.0 + g.phase, 1.0);
            int size = f == FRAMES - 1 ? 5 : static_cast<int>(std::lround(std::sin(phase * M_PI) * 5.4));
            if (size > 0) draw_glint(c, g.x, g.y, size);
        }
    }
    return c;
}

fli::Palette6 palette_for(int f) {
    fli::Palette6 p{};
    // Floor: cool grey, brightest in the middle, with pulses of light running
    // out from the middle while the blocks come down.
    for (int i = 0; i < 6; ++i) {
        double pulse = 0;
        if (f < timeline.flash_at) pulse = std::max(0.0, 1 - std::fabs(std::fmod(f * 0.6, 9.0) - (5 - i)) / 1.5);
        set_entry(p, FLOOR_BASE + i, mix(scale(Rgb{0.55, 0.6, 0.8}, 0.15 + 0.17 * i), Rgb{0.8, 0.9, 1}, 0.8 * pulse));
    }
    // Subtitle: fades in, silver to pale gold from top to bottom.
    double text = smooth((f - timeline.text_at) / (timeline.text_full - timeline.text_at));
    const Rgb text_rows[4] = {{1, 1, 1}, {0.85, 0.88, 0.95}, {0.95, 0.8, 0.45}, {0.8, 0.55, 0.2}};
    for (int i = 0; i < 4; ++i) set_entry(p, TEXT_BASE + i, scale(text_rows[i], text));
    // Glints: white to light blue.
    for (int i = 0; i < 4; ++i) set_entry(p, GLINT_BASE + i, mix(Rgb{0.35, 0.5, 0.9}, WHITE, i / 3.0));
    // Completion flash: all blocks toward white and back.
    double flash = 0;
    double ft = f - timeline.flash_at;
    if (ft >= 0 && ft < 6) flash = ft < 1 ? 0.85 : 0.85 * (1 - ft / 6);
    // The light sweep: a soft bright bar across the bands.
    double sweep_pos = -10;
    if (f >= timeline.sweep_from && f <= timeline.sweep_to)
        sweep_pos = -1.5 + (BANDS + 3.0) * (f - timeline.sweep_from) / (timeline.sweep_to - timeline.sweep_from);
    for (int hue = 0; hue < 7; ++hue) {
        // The colour wave: each letter turns once round the colour wheel,
        // one after another, and comes back to its own hue.
        double w = smooth((f - timeline.wave_from - hue * 1.2) / 10.0);
        double h = HUES[hue] + 360.0 * w;
        Rgb base = hsv(h, 0.9, 1.0);
        for (int band = 0; band < BANDS; ++band) {
            double light = std::max(0.0, 1 - std::fabs(band - sweep_pos) / 1.6);
            double lift = std::max(flash, 0.75 * light);
            Rgb shades[SHADES] = {mix(base, WHITE, 0.6), mix(base, WHITE, 0.3), scale(base, 0.85),
                                  scale(base, 0.45)};
            for (int s = 0; s < SHADES; ++s) set_entry(p, block_index(hue, band, s), mix(shades[s], WHITE, lift));
        }
        set_entry(p, REFLECT_BASE + hue * 2, scale(base, 0.32));
        set_entry(p, REFLECT_BASE + hue * 2 + 1, scale(base, 0.16));
    }
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_anim OUTPUT\n");
        return 2;
    }
    plan_blocks();
    timeline.landed = last_landing();
    timeline.flash_at = std::ceil(timeline.landed) + 1;
    timeline.sweep_from = timeline.flash_at + 4;
    timeline.sweep_to = timeline.sweep_from + 18;
    timeline.text_at = timeline.flash_at + 10;
    timeline.text_full = timeline.text_at + 10;
    timeline.wave_from = timeline.sweep_to + 1;
    timeline.glints_from = timeline.wave_from + 6;

    std::vector<fli::Frame> frames;
    for (int f = 0; f < FRAMES; ++f) {
        fli::Frame frame;
        frame.pixels = draw_frame(f).px;
        frame.palette = palette_for(f);
        frames.push_back(std::move(frame));
    }
    std::string error;
    if (!fli::write_file(argv[1], fli::encode_animation(frames, SPEED), &error)) {
        std::fprintf(stderr, "make_anim: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
