// Drawing for the picture tool.
#include "tools/art_canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/png_file.h"
#include "tools/art_font.h"

// Draws pictures as palette indices on a 320x200 canvas and saves them as PNG. Colour stops are
// blended into ramps of neighbouring palette entries, and the shapes get light and shadow by
// choosing a position in a ramp, often through an ordered dither. That relies on the ramps lying
// where the palette plan in the header puts them, ordered from dark to light. Pixels go through
// Canvas::put, which drops those outside the canvas, so later drawing covers earlier drawing and
// shapes may hang over an edge. Lettering starts as a bit mask that is enlarged and then coloured.
Rgb mix(Rgb a, Rgb b, double t) {
    auto m = [t](int p, int q) { return static_cast<int>(std::lround(p + (q - p) * t)); };
    return Rgb{m(a.r, b.r), m(a.g, b.g), m(a.b, b.b)};
}

// Components outside 0..255 saturate instead of wrapping when they are stored as bytes. The index
// itself is not checked and must be 0..255.
void Canvas::set_colour(int index, Rgb c) {
    auto clamp = [](int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); };
    pal[index * 3] = clamp(c.r);
    pal[index * 3 + 1] = clamp(c.g);
    pal[index * 3 + 2] = clamp(c.b);
}

Rgb Canvas::colour(int index) const { return Rgb{pal[index * 3], pal[index * 3 + 1], pal[index * 3 + 2]}; }

void Canvas::ramp(int first, int count, const std::vector<Rgb>& stops) {
    for (int i = 0; i < count; ++i) {
        double t = count > 1 ? static_cast<double>(i) / (count - 1) : 0.0;
        double at = t * (stops.size() - 1);
        // Holding k at the last pair lets the final entry reach the last stop: with 3 stops at is
        // 2, k is 1 and the blend factor 1. With 5 entries, entry 1 has at = 0.5, halfway between
        // stops 0 and 1. For a single stop the subtraction wraps to a huge value, k becomes 0 and
        // stops[0] is used below; an empty list is not allowed.
        size_t k = std::min(static_cast<size_t>(at), stops.size() - 2);
        set_colour(first + i, stops.size() == 1 ? stops[0] : mix(stops[k], stops[k + 1], at - k));
    }
}

double bayer(int x, int y) {
    static const int m[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    // The half step centres the 16 thresholds, from 1/32 to 31/32. Masking with 3 repeats the
    // pattern every four pixels, for negative coordinates too.
    return (m[y & 3][x & 3] + 0.5) / 16.0;
}

int dither(int first, int count, double t, int x, int y) {
    double v = std::clamp(t, 0.0, 1.0) * (count - 1);
    int i = static_cast<int>(std::floor(v + bayer(x, y) - 0.5 + 0.5 / 16));
    // The dither offset can be as low as -7/16, so t = 0 floors to -1 in some cells; the clamp
    // keeps the index from leaving the ramp.
    return first + std::clamp(i, 0, count - 1);
}

void fill_rect(Canvas& c, int x, int y, int w, int h, int colour) {
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i) c.put(i, j, colour);
}

void vertical_gradient(Canvas& c, int x, int y, int w, int h, int first, int count, double t0, double t1) {
    for (int j = 0; j < h; ++j) {
        // Dividing by h - 1 makes the bottom row land on t1. A single row has no span to divide
        // and takes t0.
        double t = h > 1 ? t0 + (t1 - t0) * j / (h - 1) : t0;
        for (int i = 0; i < w; ++i) c.put(x + i, y + j, dither(first, count, t, x + i, y + j));
    }
}

void bevel_frame(Canvas& c, int x, int y, int w, int h, int ramp16, int thickness, bool raised) {
    // Ring k lies k pixels further in and has less contrast than the one outside it. A raised
    // frame of thickness 2 uses ramp entries 14 and 12 for the light sides, 2 and 3 for the dark
    // ones.
    for (int k = 0; k < thickness; ++k) {
        int light = ramp16 + (raised ? 14 - k * 2 : 3 + k);
        int dark = ramp16 + (raised ? 2 + k : 13 - k * 2);
        for (int i = x + k; i < x + w - k; ++i) {
            c.put(i, y + k, light);
            c.put(i, y + h - 1 - k, dark);
        }
        for (int j = y + k; j < y + h - k; ++j) {
            c.put(x + k, j, light);
            c.put(x + w - 1 - k, j, dark);
        }
        // corners where light meets dark go to the middle of the ramp
        c.put(x + w - 1 - k, y + k, ramp16 + 8);
        c.put(x + k, y + h - 1 - k, ramp16 + 8);
    }
}

void inset_box(Canvas& c, int x, int y, int w, int h, int fill) {
    bevel_frame(c, x, y, w, h, STEEL, 1, false);
    // The fill leaves the one-pixel frame standing; a box 2 pixels wide or high has no inside, and
    // the loops then do nothing.
    fill_rect(c, x + 1, y + 1, w - 2, h - 2, fill);
}

void panel(Canvas& c, int x, int y, int w, int h) {
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i) {
            // brushed steel: a slow vertical ramp with fine streaks
            double t = 0.55 - 0.25 * (j - y) / std::max(1, h - 1) + 0.06 * std::sin(i * 0.9 + j * 0.05);
            // With t between 0.24 and 0.61 the face uses STEEL + 4 to STEEL + 8, so the bevel's
            // 14, 12, 2 and 3 stand out from it.
            c.put(i, j, dither(STEEL + 3, 9, t, i, j));
        }
    bevel_frame(c, x, y, w, h, STEEL, 2, true);
}

int block_colour(int hue, int shade) {
    shade = std::clamp(shade, 0, HUE_SHADES - 1);
    // Eight shades are spread over the greys as entries 2, 4, 6 and so on to 14, then 15. Without
    // the subtraction shade 7 would give 16, the first entry of hue 0.
    if (hue == GREY_HUE) return GREY + 1 + shade * 2 - (shade == 7 ? 1 : 0);
    return HUE + hue * HUE_SHADES + shade;
}

void draw_block(Canvas& c, int x, int y, int size, int hue, int shade_shift) {
    // The shift is added before block_colour clamps, so a strongly shifted block flattens at shade
    // 0 or 7 instead of running into the next hue.
    auto shade = [&](int s) { return block_colour(hue, s + shade_shift); };
    for (int j = 0; j < size; ++j)
        for (int i = 0; i < size; ++i) {
            int col;
            // The order of the tests matters: the outer ring comes before the inner one, and top
            // and left win over bottom and right. The two corners where light and dark meet are
            // repainted after the loop.
            if (j == 0 || i == 0)
                col = shade(7);
            else if (j == size - 1 || i == size - 1)
                col = shade(0);
            else if (j == 1 || i == 1)
                col = shade(6);
            else if (j == size - 2 || i == size - 2)
                col = shade(2);
            else {
                // the face falls off from the top-left light, dithered
                double t = 1.0 - (i + j - 4.0) / (2.0 * (size - 4));
                // For size 8, t falls from 1 at the upper left of the face to 0.25 at the lower
                // right, giving shades 4 or 5 there and 3 here. At size 4 the two rings cover the
                // whole block, so the division by size - 4 is not reached.
                col = shade(static_cast<int>(std::floor(3 + 2 * t + bayer(x + i, y + j) - 0.5)));
            }
            c.put(x + i, y + j, col);
        }
    if (size >= 8) {
        c.put(x + 2, y + 2, WHITE);
        c.put(x + 3, y + 2, shade(7));
        c.put(x + 2, y + 3, shade(7));
    }
    c.put(x + size - 1, y, shade(4));
    c.put(x, y + size - 1, shade(4));
}

void draw_ghost_block(Canvas& c, int x, int y, int size, int hue) {
    // Pixels that match neither test are left alone, so what was drawn before shows through the
    // ghost.
    for (int j = 0; j < size; ++j)
        for (int i = 0; i < size; ++i)
            if (j == 0 || i == 0 || j == size - 1 || i == size - 1)
                c.put(x + i, y + j, block_colour(hue, 3));
            else if (((i + j) & 3) == 0)
                c.put(x + i, y + j, block_colour(hue, 1));
}

void shade_rect(Canvas& c, int x, int y, int w, int h, int steps) {
    struct Range { int first, count; };
    static const Range ranges[] = {{GREY, 15}, {BG_A, 64}, {BG_B, 32}, {STEEL, 16}, {GOLD, 16},
                                   {EXTRA_A, 16}, {EXTRA_B, 16}};
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i) {
            int v = c.get(i, j);
            if (v >= HUE && v < BG_A) {
                // Finds the start of the pixel's own hue so that darkening stops there. Entry 30
                // belongs to the ramp starting at 24; with steps 4 it becomes 28. The shift is
                // halved because these ramps have 8 entries, not 16.
                int first = HUE + (v - HUE) / HUE_SHADES * HUE_SHADES;
                c.put(i, j, std::max(first, v - steps / 2));
                continue;
            }
            for (const Range& r : ranges)
                if (v >= r.first && v < r.first + r.count) {
                    // Steps are meant for a 16-entry ramp and scaled to the length of this one: 4
                    // steps move an entry of the 64-entry background by 16. The minimum of 1 keeps
                    // short ramps from rounding to no change. Entries in no range, such as 0 and
                    // 240 to 255, stay as they are.
                    c.put(i, j, std::max(r.first, v - std::max(1, steps * r.count / 16)));
                    break;
                }
        }
}

// --- lettering ---------------------------------------------------------------------

int text_width(const std::string& text, int scale) {
    int w;
    art_text_mask(text, &w);
    return w * scale;
}

void draw_text(Canvas& c, int x, int y, const std::string& text, int colour, int shadow, int scale) {
    int w;
    auto mask = art_text_mask(text, &w);
    // The shadow of the whole string is drawn before its letters, so that one glyph's shadow can't
    // cover its neighbour. A negative shadow skips that pass.
    for (int pass = shadow >= 0 ? 0 : 1; pass < 2; ++pass)
        for (int r = 0; r < ART_GLYPH_ROWS; ++r)
            for (int i = 0; i < w; ++i)
                if (mask[r][i]) {
                    int d = pass == 0 ? std::max(1, scale / 2) : 0;
                    fill_rect(c, x + i * scale + d, y + r * scale + d, scale, scale, pass == 0 ? shadow : colour);
                }
}

void draw_text_centred(Canvas& c, int cx, int y, const std::string& text, int colour, int shadow, int scale) {
    draw_text(c, cx - text_width(text, scale) / 2, y, text, colour, shadow, scale);
}

namespace {
using Mask = std::vector<std::vector<bool>>;

Mask scale2x(const Mask& in) {
    int h = static_cast<int>(in.size()), w = h ? static_cast<int>(in[0].size()) : 0;
    auto at = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h && in[y][x]; };
    Mask out(h * 2, std::vector<bool>(w * 2, false));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool p = at(x, y), a = at(x, y - 1), b = at(x + 1, y), cc = at(x - 1, y), d = at(x, y + 1);
            // Each pixel becomes four that start as copies. A corner takes the value of its two
            // adjacent neighbours when they agree and the opposite ones differ, which fills stair
            // steps: a clear pixel with only the upper and left neighbours set gets its upper left
            // quarter set.
            bool e0 = p, e1 = p, e2 = p, e3 = p;
            if (cc == a && cc != d && a != b) e0 = a;
            if (a == b && a != cc && b != d) e1 = b;
            if (d == cc && d != b && cc != a) e2 = cc;
            if (b == d && b != a && d != cc) e3 = d;
            out[2 * y][2 * x] = e0;
            out[2 * y][2 * x + 1] = e1;
            out[2 * y + 1][2 * x] = e2;
            out[2 * y + 1][2 * x + 1] = e3;
        }
    return out;
}

Mask big_mask(const std::string& text, int factor, int* width) {
    int w;
    Mask m = art_text_mask(text, &w);
    // A pixel column of room on each side keeps the smoothing inside.
    for (auto& row : m) {
        row.insert(row.begin(), false);
        row.push_back(false);
    }
    // Smooth by doubling while the factor allows, then enlarge the rest plainly.
    int rest = factor;
    // Factor 8 is doubled three times, 6 is doubled once and then tripled plainly, and 3 is not
    // smoothed at all.
    while (rest % 2 == 0 && rest > 1) {
        m = scale2x(m);
        rest /= 2;
    }
    if (rest > 1) {
        Mask big(m.size() * rest, std::vector<bool>(m[0].size() * rest, false));
        for (size_t y = 0; y < big.size(); ++y)
            for (size_t x = 0; x < big[0].size(); ++x) big[y][x] = m[y / rest][x / rest];
        m = big;
    }
    *width = static_cast<int>(m[0].size());
    return m;
}
}  // namespace

int big_text_width(const std::string& text, int factor) {
    int w;
    big_mask(text, factor, &w);
    // Takes off the empty column on each side, which has grown to factor pixels.
    return w - 2 * factor;
}

void draw_big_text(Canvas& c, int x, int y, const std::string& text, int factor, const BigStyle& s) {
    int w;
    Mask m = big_mask(text, factor, &w);
    // Moves the mask left by its enlarged margin, so the lettering starts at the x the caller
    // gave.
    x -= factor;
    int h = static_cast<int>(m.size());
    auto at = [&](int i, int j) { return i >= 0 && j >= 0 && i < w && j < h && m[j][i]; };
    // The cap height: rows 0..7*factor of the mask.
    int cap = 7 * factor;
    // Shadow, outline and fill are drawn in this order because each covers part of the one before.
    // Copying the mask at every offset from 1 up makes the shadow a solid slab, not a detached
    // copy.
    if (s.shadow >= 0)
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i)
                if (at(i, j))
                    for (int d = 1; d <= s.shadow_offset; ++d) c.put(x + i + d, y + j + d, s.shadow);
    if (s.outline >= 0)
        for (int j = -1; j <= h; ++j)
            for (int i = -1; i <= w; ++i)
                if (!at(i, j) && (at(i - 1, j) || at(i + 1, j) || at(i, j - 1) || at(i, j + 1) ||
                                  at(i - 1, j - 1) || at(i + 1, j + 1) || at(i + 1, j - 1) || at(i - 1, j + 1)))
                    c.put(x + i, y + j, s.outline);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            if (!at(i, j)) continue;
            // Rows below the cap height are descenders; the clamp gives them the end of the ramp.
            double t = std::clamp(static_cast<double>(j) / cap, 0.0, 1.0);
            if (s.chrome) {
                // sky above the horizon, ground below, a bright line between
                t = j < cap / 2 ? 0.15 + 0.35 * j / (cap / 2.0) : 0.55 + 0.45 * (j - cap / 2.0) / (cap / 2.0);
                if (j == cap / 2) t = 0.0;
            }
            int col = dither(s.ramp_first, s.ramp_count, t, x + i, y + j);
            if (s.highlight >= 0 && (!at(i - 1, j) || !at(i, j - 1)) && at(i + 1, j + 1)) col = s.highlight;
            // Tested last, so a pixel that qualifies for both edges gets the lowlight.
            if (s.lowlight >= 0 && (!at(i + 1, j) || !at(i, j + 1))) col = s.lowlight;
            c.put(x + i, y + j, col);
        }
}

// --- noise ------------------------------------------------------------------------

namespace {
double lattice(int x, int y, uint32_t seed) {
    // Unsigned arithmetic wraps by definition, so the same point and seed give the same value
    // everywhere, also for negative coordinates.
    uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return (h & 0xFFFF) / 65535.0;
}
}  // namespace

double value_noise(double x, double y, uint32_t seed) {
    int xi = static_cast<int>(std::floor(x)), yi = static_cast<int>(std::floor(y));
    double fx = x - xi, fy = y - yi;
    // Eases the fraction so that its slope is zero at the lattice points and no creases show
    // between cells: 0.25 becomes 0.15625.
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    double a = lattice(xi, yi, seed), b = lattice(xi + 1, yi, seed);
    double c = lattice(xi, yi + 1, seed), d = lattice(xi + 1, yi + 1, seed);
    return (a + (b - a) * fx) + ((c + (d - c) * fx) - (a + (b - a) * fx)) * fy;
}

double fractal_noise(double x, double y, uint32_t seed, int octaves) {
    double sum = 0, amplitude = 0.5, total = 0;
    for (int o = 0; o < octaves; ++o) {
        sum += value_noise(x, y, seed + o * 101) * amplitude;
        total += amplitude;
        x *= 2.03;
        y *= 2.03;
        amplitude *= 0.5;
    }
    // Dividing by the sum of the weights keeps the result in 0..1: three octaves weigh 0.5, 0.25
    // and 0.125, together 0.875. At least one octave is needed, or this divides zero by zero.
    return sum / total;
}

// --- PNG --------------------------------------------------------------------------

bool write_png(const std::string& path, const Canvas& c, int scale, std::string* error) {
    const int w = 320 * scale, h = 200 * scale;
    std::vector<uint8_t> indices;
    indices.reserve(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) indices.push_back(c.px[(y / scale) * 320 + x / scale]);
    uint8_t dac[768];
    for (int i = 0; i < 768; ++i) dac[i] = static_cast<uint8_t>(c.pal[i] >> 2);  // what the DAC holds
    if (write_png_indexed(path, w, h, indices.data(), dac)) return true;
    *error = path + ": cannot write";
    return false;
}
