// Makes the show's title pictures and its thirteen screens of HUEBLOX:
//   make_pictures OUTPUT_DIR [--png PREVIEW_DIR]
// Everything is drawn from code with fixed seeds, so every build makes the
// same files.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tools/art_canvas.h"
#include "tools/art_font.h"
#include "tools/gif_writer.h"

namespace {

// Draws fifteen 320x200 palette pictures in memory and writes each to a file, with an optional PNG
// copy. main walks the table from pictures(): for each entry it clears one canvas, loads the
// shared palette, runs the entry's drawing function and checks the result before writing. Drawing
// goes from back to front: a background, then wells, panels and lettering. Pixels hold palette
// indices, so the palette is shared state: backgrounds redefine BG_A and BG_B, some also EXTRA_B,
// and changing a ramp later recolours what already uses it. Random details come from seeded
// generators, so the order of draws shapes the picture.
constexpr double PI = 3.14159265358979;

// --- the palette every picture starts from -------------------------------------------

const Rgb hue_bases[HUES] = {
    {226, 36, 44},   // red
    {244, 132, 24},  // orange
    {246, 214, 40},  // yellow
    {52, 196, 64},   // green
    {36, 196, 214},  // cyan
    {48, 88, 232},   // blue
    {150, 60, 222},  // purple
    {232, 60, 170},  // magenta
};

// A hue owns eight entries from HUE + h * 8: five dark shades mixed up from near black, the pure
// colour at offset 5 and two tints towards white at 6 and 7. A drawing function may redefine these
// ramps for its own picture, because main clears the canvas and calls this again before the next
// one.
void base_palette(Canvas& c) {
    c.set_colour(0, {0, 0, 0});
    c.ramp(GREY, 15, {{12, 12, 18}, {120, 122, 134}, {238, 238, 244}});
    const double dark[5] = {0.22, 0.34, 0.5, 0.68, 0.85};
    for (int h = 0; h < HUES; ++h) {
        Rgb b = hue_bases[h];
        for (int s = 0; s < 5; ++s) c.set_colour(HUE + h * 8 + s, mix({0, 0, 8}, b, dark[s]));
        c.set_colour(HUE + h * 8 + 5, b);
        c.set_colour(HUE + h * 8 + 6, mix(b, {255, 255, 255}, 0.42));
        c.set_colour(HUE + h * 8 + 7, mix(b, {255, 255, 255}, 0.78));
    }
    c.ramp(STEEL, 16, {{10, 12, 24}, {48, 56, 84}, {118, 128, 160}, {196, 204, 226}, {250, 252, 255}});
    c.ramp(GOLD, 16, {{255, 255, 220}, {255, 226, 96}, {236, 160, 24}, {170, 84, 10}, {80, 30, 4}});
    // These six entries get a colour here but no pixel may use them: uses_reserved_entries makes
    // main stop at a picture that does.
    for (int i = 240; i < 246; ++i) c.set_colour(i, {0, 0, 0});
    c.set_colour(PANEL_DARK, {10, 12, 30});
    c.set_colour(LCD, {110, 255, 130});
    c.set_colour(LCD_DIM, {18, 54, 30});
    c.set_colour(TEXT_RED, {255, 84, 60});
    c.set_colour(TEXT_CYAN, {96, 232, 255});
    c.set_colour(TEXT_YELLOW, {255, 232, 84});
    c.set_colour(DEEP, {4, 4, 14});
    c.set_colour(253, {60, 64, 90});
    c.set_colour(254, {180, 184, 200});
    c.set_colour(WHITE, {255, 255, 255});
}

// --- the playfield ---------------------------------------------------------------------

struct Piece {
    // Four {column, row} offsets from the piece's origin, columns to the right and rows downwards.
    int cells[4][2];
};
// The index in this array is the kind number passed around below and written into the picture
// table, so reordering the entries changes the pieces in the finished screens.
const Piece pieces[7] = {
    {{{0, 0}, {1, 0}, {2, 0}, {3, 0}}},  // I
    {{{0, 0}, {1, 0}, {0, 1}, {1, 1}}},  // O
    {{{0, 0}, {1, 0}, {2, 0}, {1, 1}}},  // T
    {{{1, 0}, {2, 0}, {0, 1}, {1, 1}}},  // S
    {{{0, 0}, {1, 0}, {1, 1}, {2, 1}}},  // Z
    {{{0, 0}, {0, 1}, {0, 2}, {1, 2}}},  // L
    {{{1, 0}, {1, 1}, {1, 2}, {0, 2}}},  // J
};

// A playfield stored row by row, with row 0 at the top: in a well of 10 columns, (3, 2) is
// cells[23]. at() does no range check, so a caller that may step outside asks inside() first.
struct Well {
    int cols, rows, cell, x, y;  // x, y: top-left of the inside
    std::vector<int> cells;       // hue, or -1
    int& at(int col, int row) { return cells[row * cols + col]; }
    bool inside(int col, int row) const { return col >= 0 && row >= 0 && col < cols && row < rows; }
};

// The well starts empty, each cell at -1. Position and cell size are in pixels, cols and rows in
// cells.
Well make_well(int cols, int rows, int cell, int x, int y) {
    return Well{cols, rows, cell, x, y, std::vector<int>(cols * rows, -1)};
}

// A stack of blocks with a ragged top, hues in clumps, a few holes; the
// bottom rows are nearly full, one gap each.
void fill_stack(Well& w, Random& r, int low, int high, int holes) {
    // The height starts somewhere in low..high and then moves by -2 to +2 blocks from one column
    // to the next, clamped to the same range, which gives a ragged but connected skyline instead
    // of isolated towers.
    int height = low + r.below(high - low + 1);
    for (int col = 0; col < w.cols; ++col) {
        height = std::clamp(height + r.below(5) - 2, low, high);
        for (int k = 0; k < height; ++k) {
            int row = w.rows - 1 - k;
            int hue;
            // Cells are filled from the floor up and from left to right, so the neighbours below
            // and to the left are already decided here. The bottom row and the first column have
            // no such neighbour and get -1, which rules out copying from it.
            int below = row + 1 < w.rows ? w.at(col, row + 1) : -1;
            int left = col > 0 ? w.at(col - 1, row) : -1;
            int pick = r.below(10);
            // Three picks in ten copy the hue below and two more copy the left one, which makes
            // the clumps. A pick under 3 without a block below falls through to the left
            // neighbour, and without that one to a random hue.
            if (pick < 3 && below >= 0) hue = below;
            else if (pick < 5 && left >= 0) hue = left;
            else hue = r.below(HUES);
            w.at(col, row) = hue;
        }
    }
    // Holes are cut from the lowest low rows, which are filled in every column, so a hole opens
    // inside the stack and not in the air above it. Two holes may hit the same cell, so holes is
    // an upper limit. The max keeps the range at one row when low is 0.
    for (int i = 0; i < holes; ++i) {
        int col = r.below(w.cols), row = w.rows - 1 - r.below(std::max(1, low));
        w.at(col, row) = -1;
    }
}

// The row at which a piece dropped from (col, row) comes to rest.
int landing_row(Well& w, int kind, int col, int row) {
    // A cell above the top edge counts as free, because inside() is false there; the floor and
    // filled cells stop the piece. The side walls are not tested, so the caller must pass a column
    // where the whole piece fits.
    auto fits = [&](int r) {
        for (auto& cell : pieces[kind].cells) {
            int cc = col + cell[0], rr = r + cell[1];
            if (rr >= w.rows || (w.inside(cc, rr) && w.at(cc, rr) >= 0)) return false;
        }
        return true;
    };
    while (fits(row + 1)) ++row;
    // The starting position itself is not tested: if the next row down is blocked, the given row
    // comes back unchanged. In an empty 20-row well kind 5, three cells tall, ends at row 17,
    // since row 18 would put its lowest cell on row 20.
    return row;
}

// The two frames, 3 and 2 pixels wide, fill the five pixels around the inside, so a well needs
// that much room on each side. This paints the whole inside as well and must come before
// draw_cells and falling_piece, which draw on top of it.
void draw_well_frame(Canvas& c, const Well& w) {
    int pw = w.cols * w.cell, ph = w.rows * w.cell;
    bevel_frame(c, w.x - 5, w.y - 5, pw + 10, ph + 10, STEEL, 3, true);
    bevel_frame(c, w.x - 2, w.y - 2, pw + 4, ph + 4, STEEL, 2, false);
    for (int j = 0; j < ph; ++j)
        for (int i = 0; i < pw; ++i) {
            // the inside: near black, a faint dotted grid
            bool grid = (i % w.cell == 0 && j % 2 == 0) || (j % w.cell == 0 && i % 2 == 0);
            // These two colours mark an empty spot: falling_piece lays its trail only on pixels
            // that are DEEP or GREY. If the inside is painted in other colours, that test has to
            // follow.
            c.put(w.x + i, w.y + j, grid ? GREY : DEEP);
        }
}

// Empty cells are skipped, so the grid from draw_well_frame shows through. The shift is handed on
// to draw_block for each block.
void draw_cells(Canvas& c, Well& w, int shade_shift = 0) {
    for (int row = 0; row < w.rows; ++row)
        for (int col = 0; col < w.cols; ++col)
            if (w.at(col, row) >= 0)
                draw_block(c, w.x + col * w.cell, w.y + row * w.cell, w.cell, w.at(col, row), shade_shift);
}

// Takes pixels, not cells, and does no test against a well, so it also serves the NEXT boxes and
// the title picture.
void draw_piece_at(Canvas& c, int kind, int x, int y, int cell, int hue) {
    for (auto& p : pieces[kind].cells) draw_block(c, x + p[0] * cell, y + p[1] * cell, cell, hue);
}

// A falling piece with its ghost where it will land and a short motion trail.
void falling_piece(Canvas& c, Well& w, int kind, int col, int row, int hue) {
    // The ghost goes down first and the piece last, so where the two overlap, as when the piece is
    // already near its resting place, the solid block stays visible.
    int land = landing_row(w, kind, col, row);
    for (auto& p : pieces[kind].cells)
        draw_ghost_block(c, w.x + (col + p[0]) * w.cell, w.y + (land + p[1]) * w.cell, w.cell, hue);
    // Above the top block of each column of the piece, a solid glow of its hue
    // that darkens upwards in three steps: a smooth trail reads as motion at
    // 1x, where a dotted one reads as dirt.
    int base = HUE + hue * HUE_SHADES;
    // Tells whether the piece itself has a block at an offset. A block with another one above it
    // gets no trail, or the glow would start from the middle of the piece.
    auto in_piece = [&](int cx, int cy) {
        for (auto& q : pieces[kind].cells)
            if (q[0] == cx && q[1] == cy) return true;
        return false;
    };
    for (auto& p : pieces[kind].cells) {
        if (in_piece(p[0], p[1] - 1)) continue;
        int x = w.x + (col + p[0]) * w.cell;
        // One and a half cells: 13 pixels for a 9-pixel cell, of which k = 1..4 take shade 2, 5..8
        // shade 1 and 9..13 shade 0, the darkest.
        const int length = w.cell + w.cell / 2;
        for (int k = 1; k <= length; ++k) {
            int y = w.y + (row + p[1]) * w.cell - k;
            // Keeps the trail of a piece near the top from running over the frame of the well.
            if (y < w.y) break;
            int shade = k <= length / 3 ? 2 : k <= 2 * length / 3 ? 1 : 0;
            // The trail is two pixels narrower than the cell on both sides and covers bare
            // background only, so blocks of the stack and the ghost keep their pixels.
            for (int i = 2; i < w.cell - 2; ++i)
                if (c.get(x + i, y) == DEEP || c.get(x + i, y) == GREY) c.put(x + i, y, base + shade);
        }
    }
    draw_piece_at(c, kind, w.x + col * w.cell, w.y + row * w.cell, w.cell, hue);
}

// A full row flashing as it clears.
void flash_row(Canvas& c, Well& w, int row) {
    // Paints over whatever the row holds and does not look at the cells. one_player_screen calls
    // it after the falling piece, so the flash also covers a ghost or trail that reaches into the
    // row.
    for (int col = 0; col < w.cols; ++col) {
        int x = w.x + col * w.cell, y = w.y + row * w.cell;
        fill_rect(c, x, y, w.cell, w.cell, WHITE);
        fill_rect(c, x, y + w.cell - 1, w.cell, 1, GREY + 12);
        fill_rect(c, x + 1, y + 1, w.cell - 2, 1, GREY + 13);
    }
    // sparks around the row
    Random r(static_cast<uint32_t>(row * 31 + 7));
    for (int i = 0; i < 26; ++i) {
        // The height ranges from one cell above the row to one cell below it. Sparks that would
        // land on the white row itself are dropped by the next test, so fewer than 26 appear.
        int x = w.x + r.below(w.cols * w.cell), y = w.y + row * w.cell + r.below(w.cell * 3) - w.cell;
        if (y < w.y + row * w.cell || y >= w.y + (row + 1) * w.cell) {
            c.put(x, y, GREY + 14);
            c.put(x + 1, y, GREY + 10);
            c.put(x, y + 1, GREY + 10);
        }
    }
}

// --- panels and captions -----------------------------------------------------------------

// The dark plaque at the bottom right on which the show writes "N of 13".
void caption_plaque(Canvas& c) {
    // From (224,177) a frame of 98 by 25 reaches column 321 and row 201, past the 320x200 picture,
    // so just its top and left edges can show. The dark field then covers the area that
    // caption_area_ok measures, whatever background lies under it. Bright art must not be drawn
    // there afterwards.
    bevel_frame(c, 224, 177, 98, 25, STEEL, 2, true);
    fill_rect(c, 226, 179, 96, 21, PANEL_DARK);
    for (int x = 227; x < 320; ++x) c.put(x, 179, DEEP);
    for (int y = 180; y < 200; ++y) c.put(227, y, DEEP);
    // two domed rivets at the left end, each a 4x4 head lit from the top left
    // on a dark rim, big enough to read as rivets and not as stray pixels
    for (int y : {182, 192}) {
        const int x = 231;
        static const int head[5][5] = {{-1, 3, 3, 3, -1}, {3, 13, 11, 7, 2}, {3, 11, 9, 6, 2},
                                       {3, 7, 6, 4, 2}, {-1, 2, 2, 2, -1}};
        for (int j = 0; j < 5; ++j)
            for (int i = 0; i < 5; ++i)
                if (head[j][i] >= 0) c.put(x + i, y + j, STEEL + head[j][i]);
    }
}

// Pads with zeros on the left and cuts nothing off: 98420 at width 6 gives 098420, while a number
// longer than the width keeps its digits and makes the readout wider.
std::string digits(long value, int width) {
    std::string s = std::to_string(value);
    while (static_cast<int>(s.size()) < width) s = "0" + s;
    return s;
}

// A label with a dark inset showing a number in LCD green.
void readout(Canvas& c, int x, int y, int w, const std::string& label, const std::string& value, int scale) {
    draw_text(c, x + 1, y, label, GOLD + 3, DEEP);
    // Comes to 7 * scale + 6: the glyph height plus three pixels above and below. At scale 2 the
    // box is 20 high and its text starts three pixels inside it, at y + 13.
    int box_h = 9 * scale - 2 * scale + 6;
    inset_box(c, x, y + 10, w, box_h, PANEL_DARK);
    // monospaced digits over their unlit segments, centred in the box
    const int advance = 6 * scale;
    // The last digit has no gap after it, hence the minus scale. Six digits at scale 2 take 6 * 12
    // - 2 = 70 pixels, so a box of 80 leaves 5 on each side. A value wider than the box would
    // spill out evenly to the left and right.
    int tw = static_cast<int>(value.size()) * advance - scale;
    int left = x + (w - tw) / 2;
    for (size_t i = 0; i < value.size(); ++i) {
        std::string one(1, value[i]);
        // A glyph narrower than five columns is centred in its slot, so the spacing of the number
        // does not depend on which digits it shows.
        int gx = left + static_cast<int>(i) * advance + (5 * scale - text_width(one, scale)) / 2;
        draw_text(c, left + static_cast<int>(i) * advance, y + 13, "8", LCD_DIM, -1, scale);
        draw_text(c, gx, y + 13, one, LCD, -1, scale);
    }
}

// The box starts ten pixels below the label, so the whole thing is h + 10 high. Callers choose a
// cell size at which the widest piece, four cells, fits into w.
void next_box(Canvas& c, int x, int y, int w, int h, int kind, int hue, int cell, const char* label = "NEXT") {
    draw_text(c, x + 1, y, label, GOLD + 3, DEEP);
    inset_box(c, x, y + 10, w, h, DEEP);
    // Finds the bounding box of the piece so that it is centred by its real size; 9 is larger than
    // the offsets in use. Kind 2 at cell size 10 measures 30 by 20 and sits 25 pixels in and 12
    // down in a box of 80 by 44.
    int minx = 9, maxx = 0, miny = 9, maxy = 0;
    for (auto& p : pieces[kind].cells) {
        minx = std::min(minx, p[0]);
        maxx = std::max(maxx, p[0]);
        miny = std::min(miny, p[1]);
        maxy = std::max(maxy, p[1]);
    }
    int pw = (maxx - minx + 1) * cell, ph = (maxy - miny + 1) * cell;
    draw_piece_at(c, kind, x + (w - pw) / 2 - minx * cell, y + 10 + (h - ph) / 2 - miny * cell, cell, hue);
}

// The mini logo: HUEBLOX in small gold letters.
void mini_logo(Canvas& c, int x, int y) {
    // Draws with the GOLD ramp, so a picture that redefines GOLD changes these letters too.
    BigStyle s{GOLD, 16, DEEP, DEEP, 2, GOLD, GOLD + 12, false};
    draw_big_text(c, x, y, "HUEBLOX", 2, s);
}

// next_kind is an index into pieces and next_hue an index into hue_bases. Initialisers in the
// picture table go by position, so the field order matters.
struct Stats {
    long score;
    int level, lines;
    int next_kind, next_hue;
};

// Right-hand panel of the one-player screens.
void one_player_panel(Canvas& c, const Stats& st, const std::string& mode) {
    // The panel covers columns 224..315 and rows 6..172, which leaves room for the caption plaque
    // from row 177. As the plaque is drawn here, one-player screens need no call of their own.
    panel(c, 224, 6, 92, 167);
    mini_logo(c, 230, 11);
    draw_text(c, 231, 30, mode, TEXT_CYAN, DEEP);
    readout(c, 230, 42, 80, "SCORE", digits(st.score, 6), 2);
    readout(c, 230, 72, 36, "LEVEL", digits(st.level, 2), 2);
    readout(c, 272, 72, 38, "LINES", digits(st.lines, 3), 2);
    // The NEXT box ends at row 155; the best score sits below it, clear of its bevel.
    next_box(c, 230, 102, 80, 44, st.next_kind, st.next_hue, 10);
    // Fixed text that repeats the top score of the table in high_scores; change the two together.
    draw_text(c, 231, 160, "HI 098420", GREY + 11, DEEP);
    caption_plaque(c);
}

// --- backgrounds ---------------------------------------------------------------------------

void bg_sky(Canvas& c, uint32_t seed) {
    // The ramps are redefined for this picture, so a picture can take one background: a second one
    // would recolour the first.
    c.ramp(BG_A, 64, {{16, 52, 150}, {54, 120, 210}, {120, 180, 240}, {196, 224, 250}});
    c.ramp(BG_B, 32, {{110, 150, 210}, {200, 215, 240}, {255, 255, 255}});
    vertical_gradient(c, 0, 0, 320, 200, BG_A, 64, 0.0, 1.0);
    // clouds: soft noise above a threshold, brighter at their tops
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            // A bell curve around row 120 keeps the clouds in a belt: the factor is 1 on that row
            // and about 0.37 at 55 rows from it. There the noise has to exceed 0.5 / 1.6, about
            // 0.31, for a cloud to appear.
            double band = std::exp(-std::pow((y - 120) / 55.0, 2));
            double n = fractal_noise(x / 60.0, y / 22.0, seed, 5) * band * 1.6 - 0.5;
            if (n > 0) {
                // The height term adds 0.5 at row 40 and takes off 0.2 at row 180, which brightens
                // the upper parts of the clouds.
                double lit = std::clamp(n * 2.4 + (140 - y) / 200.0, 0.0, 1.0);
                c.put(x, y, dither(BG_B, 32, lit, x, y));
            }
        }
}

void bg_brick(Canvas& c, uint32_t seed) {
    c.ramp(BG_A, 64, {{40, 10, 8}, {120, 36, 22}, {178, 70, 40}, {220, 120, 80}});
    c.ramp(BG_B, 32, {{30, 26, 24}, {90, 84, 76}, {150, 144, 132}});
    Random r(seed);
    const int bw = 24, bh = 12;
    for (int row = 0; row * bh < 200; ++row)
        for (int col = -1; col * bw < 320; ++col) {
            // Odd rows are shifted right by half a brick, 12 pixels. Column -1 exists to fill the
            // gap this leaves at the left edge.
            int x0 = col * bw + (row & 1) * (bw / 2), y0 = row * bh;
            // One tone per brick, from 0.35 up to 0.70. It is drawn for bricks outside the picture
            // too, so changing the loop limits changes the tone of the bricks that follow.
            double tone = 0.35 + r.unit() * 0.35;
            for (int j = 0; j < bh; ++j)
                for (int i = 0; i < bw; ++i) {
                    int x = x0 + i, y = y0 + j;
                    // The last two rows and columns of a 24 by 12 brick are mortar. The brick's
                    // own bottom row is therefore bh - 3, which is the one darkened below.
                    if (j >= bh - 2 || i >= bw - 2) {
                        c.put(x, y, dither(BG_B, 32, 0.25 + 0.2 * value_noise(x * 0.5, y * 0.5, seed), x, y));
                        continue;
                    }
                    double t = tone + 0.12 * (fractal_noise(x / 5.0, y / 3.0, seed + 9, 3) - 0.5);
                    if (j == 0) t += 0.25;
                    if (i == 0) t += 0.12;
                    if (j == bh - 3) t -= 0.2;
                    // light from the upper left falls off towards the bottom of the screen
                    t -= y / 900.0;
                    c.put(x, y, dither(BG_A, 64, t, x, y));
                }
        }
}

void bg_stone(Canvas& c, uint32_t seed) {
    c.ramp(BG_A, 64, {{22, 24, 30}, {70, 74, 84}, {130, 134, 140}, {196, 196, 190}});
    c.ramp(BG_B, 32, {{40, 60, 30}, {80, 110, 50}, {130, 160, 80}});  // moss
    Random r(seed);
    // The stones are the cells around 70 random points: a pixel belongs to its nearest point. The
    // points reach ten pixels beyond the picture so that the stones at the rim are cut off
    // naturally.
    std::vector<std::pair<double, double>> points;
    for (int i = 0; i < 70; ++i) points.push_back({r.unit() * 340 - 10, r.unit() * 220 - 10});
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            double d1 = 1e9, d2 = 1e9;
            int nearest = 0;
            for (size_t k = 0; k < points.size(); ++k) {
                // Stretching the vertical distance by 1.3 makes the stones wider than they are
                // high.
                double dx = x - points[k].first, dy = (y - points[k].second) * 1.3;
                double d = dx * dx + dy * dy;
                if (d < d1) {
                    // The old nearest distance has to move to second place before it is
                    // overwritten, because the joints are found from the difference between the
                    // two.
                    d2 = d1;
                    d1 = d;
                    nearest = static_cast<int>(k);
                } else if (d < d2) {
                    d2 = d;
                }
            }
            // Near zero where two stones are equally far away, that is on the border between them.
            // Below 1.6 the pixel becomes a dark joint.
            double edge = std::sqrt(d2) - std::sqrt(d1);
            // Spreads the stone numbers over eleven tones from 0.35 to 0.65, so that a stone has
            // one tone throughout: stone 1 gives 37 % 11 = 4 and a tone of 0.47.
            double tone = 0.35 + 0.3 * ((nearest * 37) % 11) / 10.0;
            double grain = fractal_noise(x / 6.0, y / 6.0, seed + 3, 3) - 0.5;
            double t;
            if (edge < 1.6)
                t = 0.03;
            else {
                // rounded stones: lit from above-left
                double dx = x - points[nearest].first, dy = y - points[nearest].second;
                // Measured from the stone's point: 15 pixels left of and above it gives 0.5, which
                // adds 0.125 to the tone, and the opposite side loses as much.
                double light = -(dx + dy) / 60.0;
                t = tone + light * 0.25 + grain * 0.2 + std::min(edge, 6.0) / 40.0;
            }
            double moss = fractal_noise(x / 30.0, y / 30.0, seed + 5, 4);
            if (edge >= 1.6 && moss > 0.6 && y > 60)
                c.put(x, y, dither(BG_B, 32, (moss - 0.6) * 3 + grain, x, y));
            else
                c.put(x, y, dither(BG_A, 64, t, x, y));
        }
}

void bg_diamonds(Canvas& c, int hue_a, int hue_b) {
    c.ramp(BG_A, 64, {mix({0, 0, 0}, hue_bases[hue_a], 0.18), mix({0, 0, 0}, hue_bases[hue_a], 0.55),
                      mix(hue_bases[hue_a], {255, 255, 255}, 0.3)});
    c.ramp(BG_B, 32, {mix({0, 0, 0}, hue_bases[hue_b], 0.15), mix({0, 0, 0}, hue_bases[hue_b], 0.6),
                      mix(hue_bases[hue_b], {255, 255, 255}, 0.3)});
    const int s = 20;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            // diamond tiles: distance from the tile centre in the L1 sense
            int tx = ((x % s) + s) % s - s / 2, ty = ((y % s) + s) % s - s / 2;
            int cx = x / s, cy = y / s;
            // Inside a tile of 20 pixels the distance runs from 0 at the centre to 1 in the far
            // corner. The diamond ends below 0.42, at a sum of 8 pixels, and its brighter inner
            // part below 0.3, at 5.
            double d = (std::abs(tx) + std::abs(ty)) / static_cast<double>(s);
            // Dims towards the rim: 1.0 in the centre of the picture and about 0.46 in the
            // corners.
            double vignette = 1.0 - 0.5 * std::hypot((x - 160) / 200.0, (y - 100) / 140.0);
            if (d < 0.42) {
                // raised diamond: lit upper-left faces, dark lower-right faces
                double t = (tx + ty < 0 ? 0.75 : 0.35) + (d < 0.3 ? 0.1 : -0.1);
                if (tx < 0 && ty > 0) t = 0.55;
                if (tx > 0 && ty < 0) t = 0.5;
                // Neighbouring tiles alternate between the two hues. The ramps differ in length,
                // so the start and the count have to be switched by the same test.
                c.put(x, y, dither(((cx + cy) & 1) ? BG_A : BG_B, (cx + cy) & 1 ? 64 : 32, t * vignette, x, y));
            } else {
                c.put(x, y, dither(BG_B, 32, 0.12 * vignette, x, y));
            }
        }
}

struct Rect {
    int x, y, w, h;
    // The right and bottom edges are exclusive, and the margin widens the area on all four sides.
    // An empty rectangle at 0,0 with margin 2 therefore still holds the pixels 0..1 by 0..1.
    bool holds(int px, int py, int margin) const {
        return px >= x - margin && px < x + w + margin && py >= y - margin && py < y + h + margin;
    }
};

// Stars between rows top and bottom; none within clear (and 2 pixels around),
// where text will stand: a star beside a letter reads as a stray dot.
void stars(Canvas& c, uint32_t seed, int count, int top, int bottom, const Rect& clear = {0, 0, 0, 0}) {
    Random r(seed);
    // count is the number of attempts: a star that falls into the clear area is dropped and not
    // replaced. Below 70 a star is one dim pixel, below 94 it has a faint glow to the right and
    // below, and the remaining 6 in 100 are white crosses.
    for (int i = 0; i < count; ++i) {
        int x = r.below(320), y = top + r.below(bottom - top);
        int b = r.below(100);
        if (clear.holds(x, y, 2)) continue;
        if (b < 70) {
            c.put(x, y, GREY + 4 + r.below(6));
        } else if (b < 94) {
            c.put(x, y, GREY + 12);
            c.put(x + 1, y, GREY + 6);
            c.put(x, y + 1, GREY + 6);
        } else {
            c.put(x, y, WHITE);
            for (int k = 1; k <= 2; ++k) {
                c.put(x - k, y, GREY + 11 - k * 3);
                c.put(x + k, y, GREY + 11 - k * 3);
                c.put(x, y - k, GREY + 11 - k * 3);
                c.put(x, y + k, GREY + 11 - k * 3);
            }
        }
    }
}

void shaded_sphere(Canvas& c, int cx, int cy, int radius, int first, int count, double bands) {
    for (int y = cy - radius; y <= cy + radius; ++y)
        for (int x = cx - radius; x <= cx + radius; ++x) {
            double dx = (x - cx) / static_cast<double>(radius), dy = (y - cy) / static_cast<double>(radius);
            double rr = dx * dx + dy * dy;
            if (rr > 1) continue;
            // Height of the surface above the disc, with the radius as 1. Pixels outside the disc
            // were skipped above, so the root is of a number that is not negative.
            double dz = std::sqrt(1 - rr);
            // Dot product of the surface direction with a light of about unit length from the
            // upper left front. The side turned away would be negative and is held at 0, leaving
            // the base tone of 0.08.
            double light = std::max(0.0, -0.55 * dx - 0.5 * dy + 0.67 * dz);
            double t = 0.08 + 0.85 * light;
            // Wavy stripes across the sphere; with bands at 0 it stays plain.
            if (bands > 0) t += 0.08 * std::sin(dy * bands + std::sin(dx * 3) * 0.6);
            c.put(x, y, dither(first, count, t, x, y));
        }
}

// Where the planet of a space background sits, and its ring: an ellipse of
// ring_a by ring_b pixels turned by tilt radians.
struct Planet {
    // The radii of the ring are measured before the tilt. Each must exceed what the inner bands
    // take off, 4 and 1.2 pixels.
    int x, y, radius;
    double ring_a, ring_b, tilt;
};

// Paints in order of depth: nebula, stars, planet, ring. The planet uses BG_B and the ring
// EXTRA_B, so a red popup, which redefines EXTRA_B, would recolour the ring.
void bg_space(Canvas& c, uint32_t seed, const Planet& planet, const Rect& starless = {0, 0, 0, 0}) {
    c.ramp(BG_A, 64, {{0, 0, 6}, {20, 6, 40}, {90, 20, 110}, {220, 90, 170}, {255, 210, 230}});
    c.ramp(BG_B, 32, {{14, 10, 30}, {60, 90, 170}, {150, 210, 255}});
    // The ring is sand and ice, far from the planet's blues, so it shows
    // where it crosses in front of the planet.
    c.ramp(EXTRA_B, 16, {{40, 30, 24}, {150, 120, 80}, {240, 210, 150}, {255, 250, 225}});
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            double n = fractal_noise(x / 70.0, y / 50.0, seed, 6);
            // A diagonal lane of light: its middle lies at row 30 on the left edge and near row
            // 142 on the right, and it fades out over some 60 rows.
            double lane = std::exp(-std::pow((y - 0.35 * x - 30) / 60.0, 2));
            double t = std::clamp((n - 0.35) * 1.5 * lane + 0.02, 0.0, 1.0);
            c.put(x, y, dither(BG_A, 64, t * 0.85, x, y));
        }
    stars(c, seed + 1, 260, 0, 200, starless);
    shaded_sphere(c, planet.x, planet.y, planet.radius, BG_B, 32, 14);
    // The ring: three bands, its near half in front of the planet, its far
    // half hidden behind it; lit from the top left like the planet.
    const double ct = std::cos(planet.tilt), st = std::sin(planet.tilt);
    for (int band = 0; band < 3; ++band) {
        double a_axis = planet.ring_a - band * 2.0, b_axis = planet.ring_b - band * 0.6;
        // The step of 0.002 gives about 3100 points a turn. An ellipse with a half axis of 62
        // pixels is at most about 390 pixels around, so the points overlap and the line has no
        // gaps.
        for (double a = 0; a < 2 * PI; a += 0.002) {
            double ex = a_axis * std::cos(a), ey = b_axis * std::sin(a);
            int x = planet.x + static_cast<int>(std::lround(ex * ct - ey * st));
            int y = planet.y + static_cast<int>(std::lround(ex * st + ey * ct));
            bool far_half = std::sin(a) < 0;
            // Points with a negative sine lie on the upper, far side of the ellipse. They are left
            // out where the disc of the planet covers them and kept beyond it.
            if (far_half && std::hypot(x - planet.x, y - planet.y) < planet.radius + 0.5) continue;
            double light = 0.5 - 0.35 * std::cos(a) + (far_half ? -0.15 : 0.2) - band * 0.12;
            // The brightness falls from left to right. The clamp keeps the result within the 16
            // entries of the ramp and away from its two darkest.
            c.put(x, y, EXTRA_B + std::clamp(static_cast<int>(std::lround(light * 15)), 2, 15));
        }
    }
}

void bg_sunset(Canvas& c, uint32_t seed) {
    c.ramp(BG_A, 64, {{36, 12, 70}, {130, 30, 110}, {230, 80, 70}, {255, 170, 60}, {255, 236, 150}});
    c.ramp(BG_B, 32, {{6, 10, 40}, {40, 40, 110}, {200, 90, 120}, {255, 200, 120}});
    const int horizon = 128;
    vertical_gradient(c, 0, 0, 320, horizon, BG_A, 64, 0.05, 0.85);
    // the sun, banded at its foot
    for (int y = 40; y < horizon; ++y)
        for (int x = 0; x < 110; ++x) {
            double d = std::hypot(x - 52, y - 108);
            if (d < 46) {
                int band = (y - 70);
                // Cuts gaps that widen downwards: one row at 79, where band is 9, two from row 88
                // and three from row 97.
                if (band > 0 && (band % 9) < band / 9) continue;
                c.put(x, y, dither(BG_A, 64, 0.88 + 0.12 * (108 - y) / 46.0, x, y));
            }
        }
    // thin clouds across the sun
    for (int y = 20; y < horizon - 4; ++y)
        for (int x = 0; x < 320; ++x) {
            double n = fractal_noise(x / 90.0, y / 6.0, seed, 4);
            if (n > 0.62) c.put(x, y, dither(BG_B, 32, 0.3 + (n - 0.62) * 1.2 + (y - 20) / 300.0, x, y));
        }
    // the sea mirrors the sky in broken lines
    for (int y = horizon; y < 200; ++y) {
        int mirror = 2 * horizon - y - 1;
        for (int x = 0; x < 320; ++x) {
            double wave = std::sin(x * 0.21 + y * 1.7) + std::sin(x * 0.05 - y * 0.9);
            // The sideways shift grows with the distance from the horizon, up to about 11 pixels
            // at the bottom. The clamp keeps the sample inside the picture.
            int sx = std::clamp(x + static_cast<int>(wave * (y - horizon) / 12.0), 0, 319);
            int above = c.get(sx, std::max(0, mirror));
            double depth = (y - horizon) / 72.0;
            // BG_A runs from dark to light, so subtracting from the index darkens the reflection,
            // and the max stops it at the first entry. Where a cloud, drawn in BG_B, is mirrored
            // or the wave is too low, plain sea colour breaks the reflection.
            if (above >= BG_A && above < BG_A + 64 && wave > -0.6)
                c.put(x, y, std::max(BG_A, above - static_cast<int>(depth * 22) - 4));
            else
                c.put(x, y, dither(BG_B, 32, 0.35 - depth * 0.3, x, y));
        }
    }
}

void bg_lava(Canvas& c, uint32_t seed) {
    c.ramp(BG_A, 64, {{20, 0, 0}, {110, 10, 0}, {220, 70, 0}, {255, 170, 20}, {255, 250, 170}});
    c.ramp(BG_B, 32, {{6, 4, 6}, {30, 20, 24}, {70, 50, 50}});
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            double sky = 0.25 + 0.35 * y / 200.0 + 0.12 * fractal_noise(x / 40.0, y / 25.0, seed, 4);
            c.put(x, y, dither(BG_A, 64, sky * 0.8, x, y));
        }
    // rock ridges in silhouette, a lava river below
    for (int x = 0; x < 320; ++x) {
        // One ridge height per column, then everything from there to the bottom edge is rock. The
        // river is drawn later and cuts through it.
        int ridge = 120 + static_cast<int>(30 * fractal_noise(x / 50.0, 0.5, seed + 2, 4) - 15 * std::sin(x / 40.0));
        for (int y = ridge; y < 200; ++y) {
            double t = 0.15 + 0.5 * (1.0 - (y - ridge) / 30.0) * fractal_noise(x / 8.0, y / 8.0, seed + 3, 3);
            c.put(x, y, dither(BG_B, 32, t, x, y));
        }
    }
    for (int y = 160; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            double flow = fractal_noise(x / 25.0, (y - 160) / 4.0 + x / 80.0, seed + 4, 4);
            // Distance from the middle of the river, which swings 8 rows around row 180; within 12
            // rows of it the rock is replaced by lava that dims slightly towards the banks.
            double edge = std::abs(y - 180 - 8 * std::sin(x / 30.0));
            if (edge < 12) c.put(x, y, dither(BG_A, 64, 0.5 + 0.55 * flow - edge / 40.0, x, y));
        }
    // sparks rising
    Random r(seed + 5);
    for (int i = 0; i < 90; ++i) c.put(r.below(320), r.below(170), BG_A + 52 + r.below(12));
}

void bg_ice(Canvas& c, uint32_t seed) {
    c.ramp(BG_A, 64, {{4, 20, 60}, {30, 90, 160}, {120, 200, 240}, {240, 252, 255}});
    c.ramp(BG_B, 32, {{10, 30, 70}, {70, 140, 200}, {200, 240, 255}});
    Random r(seed);
    vertical_gradient(c, 0, 0, 320, 200, BG_A, 64, 0.55, 0.12);
    // crystal shards: triangles with a lit and a dark face
    for (int k = 0; k < 46; ++k) {
        // The foot of a shard lies at or below the bottom edge, so its base line stays out of
        // sight. Later shards cover earlier ones.
        double bx = r.unit() * 340 - 10, by = 200 + r.unit() * 20, h = 40 + r.unit() * 130, w = 8 + r.unit() * 22;
        double lean = (r.unit() - 0.5) * 50;
        double tx = bx + lean, ty = by - h;
        for (int y = static_cast<int>(ty); y < 200; ++y) {
            // 0 at the tip and 1 at the foot; the width grows with it. Starting from the truncated
            // row can give a value below 0, which is skipped.
            double f = (y - ty) / h;
            if (f < 0 || f > 1) continue;
            double cx = tx + (bx - tx) * f, half = w * f / 2;
            for (int x = static_cast<int>(cx - half); x <= static_cast<int>(cx + half); ++x) {
                // Position across the shard from -1 to 1. At the tip the half width is close to 0,
                // so the divisor is held at 0.5 or more. The left face is light, the right one
                // dark, and the outer rims are brightened.
                double side = (x - cx) / std::max(half, 0.5);
                double t = side < 0 ? 0.75 - 0.3 * f : 0.35 - 0.2 * f;
                if (std::abs(side) > 0.85) t += 0.2;
                c.put(x, y, dither(BG_B, 32, t, x, y));
            }
        }
    }
    stars(c, seed + 9, 40, 0, 120);
}

// A floor in perspective, for the checkered and the gridded floors. Near the
// horizon its pattern grows finer than the pixels; drawn pixel by pixel it
// breaks into noise and moire there. So each pixel is drawn by how much of
// it the pattern covers (4x4 samples), in colours that fade into the
// horizon's colour as the floor recedes.
//
// The colours come from a table of 48 entries (BG_B, then EXTRA_B): eight
// distance bands at the rows band_rows, closer together near the horizon
// where the colours change fastest, each with six steps from the ground
// colour (pattern share 0) to the pattern colour (share 1). Between the
// bands and between the steps the pixel is dithered.
constexpr int FLOOR_BANDS = 8, FLOOR_STEPS = 6;
// A description that draw_floor evaluates. The functions here may hold references to local
// variables of the caller, so a Floor must not outlive the function that fills it.
struct Floor {
    // Must rise strictly, since draw_floor divides by the distance between neighbours. The first
    // entry is the top row that is painted.
    int band_rows[FLOOR_BANDS];                  // from the horizon down
    std::function<bool(double, double)> pattern;  // screen x, y -> on the pattern
    std::function<Rgb(int)> ground, pattern_colour;  // colours at a row
};

// Splits the table over two ramps that need not be adjacent: band 5, step 1 is number 31 and the
// last entry of BG_B, and step 2 is number 32 and the first of EXTRA_B. The 8 * 6 entries fill the
// 32 + 16 exactly.
int floor_entry(int band, int step) {
    int k = band * FLOOR_STEPS + step;
    return k < 32 ? BG_B + k : EXTRA_B + k - 32;
}

// Overwrites the colours of BG_B and EXTRA_B, so a picture with such a floor cannot use them for
// anything else. ground and pattern_colour are called while this happens and must take their
// colours from other entries.
void draw_floor(Canvas& c, const Floor& f) {
    for (int band = 0; band < FLOOR_BANDS; ++band)
        for (int step = 0; step < FLOOR_STEPS; ++step)
            c.set_colour(floor_entry(band, step), mix(f.ground(f.band_rows[band]), f.pattern_colour(f.band_rows[band]),
                                                      step / (FLOOR_STEPS - 1.0)));
    for (int y = f.band_rows[0]; y < 200; ++y) {
        // Finds the pair of bands around the row. k stops at 6 so that k + 1 remains a valid band.
        // With the bands at 70, 76 and 83, row 79 gets k = 1 and lies 3/7 of the way to the next
        // band.
        int k = 0;
        while (k < FLOOR_BANDS - 2 && y >= f.band_rows[k + 1]) ++k;
        double along = (y - f.band_rows[k]) / static_cast<double>(f.band_rows[k + 1] - f.band_rows[k]);
        for (int x = 0; x < 320; ++x) {
            // The threshold is read from a shifted position, so that the choice of band does not
            // follow the same dot pattern as the choice of step further down.
            int band = std::min(FLOOR_BANDS - 1, k + (along > bayer(x + 2, y + 1) ? 1 : 0));
            int hits = 0;
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i) hits += f.pattern(x + (i + 0.5) / 4.0, y + (j + 0.5) / 4.0) ? 1 : 0;
            // The share of the 16 samples on the pattern selects one of six steps. A pixel fully
            // on or off the pattern gets a pure colour, and one on an edge a mixture.
            c.put(x, y, floor_entry(band, dither(0, FLOOR_STEPS, hits / 16.0, x, y)));
        }
    }
}

// t in 0..1 along the ramp of count entries from first, as a colour.
Rgb ramp_colour(const Canvas& c, int first, int count, double t) {
    // Values of t outside 0..1 give the end colours. With 64 entries, t = 0.7 is 44.1 and takes
    // entry 44 of the ramp.
    return c.colour(first + static_cast<int>(std::lround(std::clamp(t, 0.0, 1.0) * (count - 1))));
}

// Smooth 0..1: 1 on the horizon, 0 from rows below it on.
double horizon_haze(int y, int horizon, int rows) {
    double t = std::clamp(1.0 - (y - horizon) / static_cast<double>(rows), 0.0, 1.0);
    // The curve is level at both ends, so the haze begins and ends without a visible line. With
    // rows at 40, ten rows below the horizon give t = 0.75 and a haze of about 0.84.
    return t * t * (3 - 2 * t);
}

void bg_checker(Canvas& c, uint32_t seed) {
    (void)seed;
    c.ramp(BG_A, 64, {{10, 6, 40}, {50, 20, 120}, {120, 60, 200}, {200, 160, 255}});
    // a checkered floor in perspective below a glowing sky, fading into the
    // sky's lowest colour at the horizon
    const int horizon = 70;
    // Used for the lower end of the sky and for horizon_colour, so that the floor meets the sky
    // without a seam.
    const double sky_low = 0.7;
    vertical_gradient(c, 0, 0, 320, horizon, BG_A, 64, 0.05, sky_low);
    // This canvas serves as a palette store: its ramp is blended into the floor table and takes no
    // entries of the picture itself.
    Canvas teal;
    teal.ramp(0, 32, {{6, 30, 40}, {20, 100, 120}, {100, 220, 220}});
    const Rgb horizon_colour = ramp_colour(c, BG_A, 64, sky_low);
    auto fog = [&](int y) { return std::clamp((y - horizon) / 130.0, 0.0, 1.0); };
    Floor f;
    const int rows[FLOOR_BANDS] = {horizon, 76, 83, 91, 100, 112, 135, 199};
    std::copy(rows, rows + FLOOR_BANDS, f.band_rows);
    f.pattern = [&](double x, double y) {
        // Depth of the floor at a row: 150 at the horizon and under 7 at the bottom. The added 6
        // keeps the divisor above zero on the horizon row.
        double z = 900.0 / (y - horizon + 6);
        double u = (x - 160) * z / 160.0;
        // floor instead of plain truncation matters left of column 160, where u is negative:
        // truncating would merge the two squares beside the middle into one of double width. At x
        // = 180, y = 100 the squares are 1 and 8, and the odd sum puts the point on the pattern.
        return ((static_cast<int>(std::floor(u / 3.0)) + static_cast<int>(std::floor(z / 3.0))) & 1) != 0;
    };
    f.ground = [&](int y) {
        return mix(ramp_colour(c, BG_A, 64, 0.6 - 0.5 * fog(y)), horizon_colour, horizon_haze(y, horizon, 40));
    };
    f.pattern_colour = [&](int y) {
        return mix(ramp_colour(teal, 0, 32, 0.15 + 0.7 * fog(y)), horizon_colour, horizon_haze(y, horizon, 40));
    };
    draw_floor(c, f);
}

void bg_hills(Canvas& c, uint32_t seed) {
    c.ramp(BG_A, 64, {{250, 200, 120}, {140, 190, 230}, {60, 120, 200}});  // sky, from the horizon up
    c.ramp(BG_B, 32, {{8, 30, 12}, {30, 90, 30}, {90, 160, 50}, {190, 220, 110}});
    // The ramp starts at the horizon, so the gradient runs backwards from its last entry at the
    // top.
    vertical_gradient(c, 0, 0, 320, 200, BG_A, 64, 1.0, 0.0);
    // three rows of hills, the far ones hazy
    for (int layer = 0; layer < 3; ++layer) {
        // The layers go from back to front, each painting down to the bottom edge and covering the
        // one behind. Base rows are 95, 130 and 165, and the nearer hills are lower and more
        // closely waved.
        double base = 95 + layer * 35, amp = 18 - layer * 3;
        for (int x = 0; x < 320; ++x) {
            double top = base - amp * fractal_noise(x / (70.0 - layer * 15), layer * 3.7, seed + layer, 4) * 2;
            for (int y = static_cast<int>(top); y < 200; ++y) {
                double shade = 0.25 + layer * 0.18 + 0.2 * (1.0 - (y - top) / 60.0);
                double tree = fractal_noise(x / 4.0, y / 4.0, seed + 10 + layer, 2);
                if (layer == 2 && tree > 0.6) shade -= 0.15;
                c.put(x, y, dither(BG_B, 32, shade - (2 - layer) * 0.05, x, y));
            }
        }
    }
}

void bg_circuit(Canvas& c, uint32_t seed) {
    c.ramp(BG_A, 64, {{2, 14, 8}, {6, 50, 26}, {20, 110, 60}});
    c.ramp(BG_B, 32, {{20, 80, 40}, {80, 220, 120}, {220, 255, 220}});
    vertical_gradient(c, 0, 0, 320, 200, BG_A, 64, 0.6, 0.2);
    Random r(seed);
    // traces on an 8-pixel grid, turning at right angles, with pads at their ends
    for (int k = 0; k < 70; ++k) {
        // Starting points are multiples of 8 and each step is 8 pixels long, so turns and ends
        // stay on the grid.
        int x = r.below(40) * 8, y = r.below(25) * 8;
        int dir = r.below(4);
        int length = 3 + r.below(12);
        for (int s = 0; s < length; ++s) {
            int dx = dir == 0 ? 1 : dir == 1 ? -1 : 0, dy = dir == 2 ? 1 : dir == 3 ? -1 : 0;
            for (int i = 0; i < 8; ++i) {
                c.put(x, y, BG_B + 12);
                // dx and dy are swapped to put a dimmer line one pixel beside the trace, at right
                // angles to its direction.
                c.put(x + dy, y + dx, BG_B + 4);
                x += dx;
                y += dy;
            }
            // After a step one trace in four turns. A horizontal one picks down or up and a
            // vertical one right or left, so it does not double back on itself.
            if (r.below(4) == 0) dir = (dir < 2) ? 2 + r.below(2) : r.below(2);
        }
        for (int j = -2; j <= 2; ++j)
            for (int i = -2; i <= 2; ++i) c.put(x + i, y + j, std::abs(i) + std::abs(j) < 2 ? BG_B + 28 : BG_B + 14);
    }
    // chips
    for (int k = 0; k < 6; ++k) {
        int x = r.below(280), y = r.below(170), w = 24 + r.below(20), h = 14 + r.below(10);
        fill_rect(c, x, y, w, h, GREY + 1);
        bevel_frame(c, x, y, w, h, STEEL, 1, true);
        for (int i = x + 3; i < x + w - 2; i += 4) {
            fill_rect(c, i, y - 3, 2, 3, GREY + 10);
            fill_rect(c, i, y + h, 2, 3, GREY + 10);
        }
    }
}

void bg_aurora(Canvas& c, uint32_t seed) {
    c.ramp(BG_A, 64, {{0, 4, 16}, {4, 30, 50}, {20, 160, 110}, {170, 255, 200}});
    c.ramp(BG_B, 32, {{4, 6, 14}, {20, 26, 50}, {60, 70, 110}});
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            double curtain = 60 + 25 * std::sin(x / 45.0 + 1) + 10 * std::sin(x / 13.0);
            double d = (y - curtain) / 40.0;
            // The glow is lopsided: 10 rows above the curtain line it is down to about 0.14, while
            // 40 rows below it still has about 0.27. That gives a sharp upper edge with light
            // trailing downwards.
            double glow = d > 0 ? std::exp(-d * 1.3) : std::exp(d * 8);
            double streak = 0.6 + 0.4 * std::sin(x / 3.0 + 6 * fractal_noise(x / 30.0, 0, seed, 3));
            c.put(x, y, dither(BG_A, 64, 0.06 + 1.1 * glow * streak, x, y));
        }
    stars(c, seed + 2, 120, 0, 150);
    for (int x = 0; x < 320; ++x) {
        int top = 150 + static_cast<int>(20 * fractal_noise(x / 40.0, 1, seed + 3, 4));
        for (int y = top; y < 200; ++y) c.put(x, y, dither(BG_B, 32, 0.5 - (y - top) / 100.0, x, y));
    }
}

// --- the screens ----------------------------------------------------------------------------

void one_player_screen(Canvas& c, uint32_t seed, const Stats& st, int low, int high, int kind, int col, int row,
                       int hue, int flash = -1) {
    // With its frame the well takes columns 103..202 and rows 5..194, between the plaques on the
    // left, which end at column 97, and the panel from column 224.
    Well w = make_well(10, 20, 9, 108, 10);
    Random r(seed);
    fill_stack(w, r, low, high, 3);
    // The row is filled in the well itself, not just painted, so that landing_row takes it as full
    // and the ghost comes to rest above it. -1 means no flash, as row 0 is a valid row.
    if (flash >= 0)
        for (int i = 0; i < w.cols; ++i) w.at(i, flash) = r.below(HUES);
    draw_well_frame(c, w);
    draw_cells(c, w);
    falling_piece(c, w, kind, col, row, hue);
    if (flash >= 0) flash_row(c, w, flash);
    one_player_panel(c, st, "1 PLAYER");
}

// Left side of the one-player screens: the level's name on a plaque.
void level_plaque(Canvas& c, int level, const std::string& name) {
    panel(c, 6, 8, 92, 36);
    draw_text_centred(c, 52, 13, "LEVEL " + std::to_string(level), TEXT_YELLOW, DEEP, 2);
    draw_text_centred(c, 52, 32, name, GREY + 13, DEEP);
}

void tips_plaque(Canvas& c, int y, const std::vector<std::string>& lines) {
    // Ten pixels a line plus 8 for the borders: five lines make a plaque 58 high. The first line
    // is treated as a heading.
    int h = 8 + static_cast<int>(lines.size()) * 10;
    panel(c, 8, y, 88, h);
    fill_rect(c, 11, y + 3, 82, h - 6, PANEL_DARK);
    for (size_t i = 0; i < lines.size(); ++i)
        draw_text(c, 14, y + 5 + static_cast<int>(i) * 10, lines[i], i == 0 ? TEXT_CYAN : GREY + 12, DEEP);
}

void popup(Canvas& c, int cx, int y, const std::string& text, int factor, bool red = false) {
    // Redefines EXTRA_B for the whole picture, so a red popup does not go with bg_space or the
    // perspective floors, whose pixels use those entries.
    if (red) c.ramp(EXTRA_B, 16, {{255, 240, 200}, {255, 120, 60}, {200, 20, 20}, {80, 0, 10}});
    BigStyle s{red ? EXTRA_B : GOLD, 16, DEEP, DEEP, 2, WHITE, red ? EXTRA_B + 13 : GOLD + 13, false};
    draw_big_text(c, cx - big_text_width(text, factor) / 2, y, text, factor, s);
}

struct Match {
    long score1, score2;
    int garbage;                 // grey rows pushed up under player two
    int kind1, hue1, kind2, hue2;  // the falling pieces
    int next1, next2;
    const char* wins;
    const char* round;
    const char* news;            // the message of the moment
};

void two_player_screen(Canvas& c, uint32_t seed, const Match& m) {
    // One generator feeds both stacks and then the gaps, in this order. Changing the limits of the
    // first stack therefore changes the second one as well.
    Random r(seed);
    Well a = make_well(10, 20, 8, 16, 8), b = make_well(10, 20, 8, 224, 8);
    fill_stack(a, r, 5, 10, 4);
    fill_stack(b, r, 7, 13, 4);
    // Overwrites the lowest rows of the second well, starting at row 19, without moving the stack
    // up. It runs before the falling pieces are drawn, because their ghosts depend on the final
    // contents.
    for (int g = 0; g < m.garbage; ++g) {
        int gap = r.below(10);
        for (int col = 0; col < 10; ++col) b.at(col, 19 - g) = col == gap ? -1 : GREY_HUE;
    }
    for (Well* w : {&a, &b}) {
        draw_well_frame(c, *w);
        draw_cells(c, *w);
    }
    falling_piece(c, a, m.kind1, 4, 2, m.hue1);
    falling_piece(c, b, m.kind2, 3, 1, m.hue2);
    // centre column: both scores, both next pieces, the match
    panel(c, 110, 6, 100, 168);
    mini_logo(c, 118, 11);
    draw_text_centred(c, 160, 29, "2 PLAYERS", TEXT_CYAN, DEEP);
    readout(c, 116, 40, 88, "1UP", digits(m.score1, 6), 2);
    readout(c, 116, 70, 88, "2UP", digits(m.score2, 6), 2);
    // Shifting the hue by 3 or 5 of the HUES makes the next piece differ in colour from the one
    // that is falling.
    next_box(c, 116, 100, 42, 34, m.next1, (m.hue1 + 3) % HUES, 7, "NEXT");
    next_box(c, 162, 100, 42, 34, m.next2, (m.hue2 + 5) % HUES, 7, "NEXT");
    inset_box(c, 116, 147, 88, 23, PANEL_DARK);
    draw_text_centred(c, 160, 150, m.wins, TEXT_YELLOW, -1);
    draw_text_centred(c, 160, 160, m.round, GREY + 11, -1);
    // the message of the moment, on a strip along the bottom
    panel(c, 16, 178, 200, 20);
    fill_rect(c, 19, 181, 194, 14, PANEL_DARK);
    draw_text_centred(c, 116, 184, m.news, TEXT_RED, DEEP);
    caption_plaque(c);
}

// The sliding puzzle board: every block may slide in a row until it meets
// another; the block being slid moves along row slide_row from slide_from
// to slide_to.
struct Puzzle {
    int number, moves;
    const char* goal;
    // Eleven rows of eight characters, as puzzle_screen reads exactly that many. The block being
    // slid is not part of the layout, so its row should be free between slide_from and slide_to.
    const char* layout[11];  // digits are hues, '.' empty
    int slide_row, slide_from, slide_to, slide_hue;
    bool ice;
};

void puzzle_screen(Canvas& c, const Puzzle& p) {
    // The 14 here is the cell size; the frost, ghost and arrow code below repeats it as a plain
    // number and has to change with it.
    Well w = make_well(8, 11, 14, 40, 20);
    for (int row = 0; row < 11; ++row)
        for (int col = 0; col < 8; ++col)
            if (p.layout[row][col] != '.') w.at(col, row) = p.layout[row][col] - '0';
    draw_well_frame(c, w);
    draw_cells(c, w);
    if (p.ice) {
        // frozen blocks: a frosty sheen over some of them
        for (int row = 0; row < 11; ++row)
            for (int col = 0; col < 8; ++col)
                if (w.at(col, row) >= 0 && ((col * 3 + row) % 4 == 0)) {
                    int x = w.x + col * 14, y = w.y + row * 14;
                    // The sheen takes its pale colour from BG_B, so ice needs a background whose
                    // BG_B ramp ends in a light tone, as bg_ice does.
                    for (int j = 1; j < 13; ++j)
                        for (int i = 1; i < 13; ++i)
                            if ((i + j) % 5 == 0 || i == 1 || j == 1) c.put(x + i, y + j, BG_B + 30);
                }
    }
    // the block being slid: ghosts where it was, then the block, then an arrow
    int y = w.y + p.slide_row * 14;
    int step = p.slide_to > p.slide_from ? 1 : -1;
    // Stops before slide_to, where the solid block goes. A slide from 1 to 4 leaves ghosts in
    // columns 1, 2 and 3; one from 7 to 2 leaves them in 7 down to 3.
    for (int col = p.slide_from; col != p.slide_to; col += step) draw_ghost_block(c, w.x + col * 14, y, 14, p.slide_hue);
    int bx = w.x + p.slide_to * 14;
    draw_block(c, bx, y, 14, p.slide_hue);
    // The tip lies ten pixels beyond the block on the side it moves to. Shaft and head are drawn
    // backwards from it with step, so the same code serves both directions.
    int tip = step > 0 ? bx + 14 + 10 : bx - 10;
    for (int i = 0; i < 8; ++i) {
        int x = tip - step * (i + 2);
        c.put(x, y + 6, WHITE);
        c.put(x, y + 7, WHITE);
    }
    for (int k = 0; k < 5; ++k) {
        c.put(tip - step * k, y + 6 - k, WHITE);
        c.put(tip - step * k, y + 7 + k, WHITE);
        c.put(tip - step * k - step, y + 6 - k, GREY + 8);
        c.put(tip - step * k - step, y + 7 + k, GREY + 8);
    }
    const int number = p.number, moves = p.moves;
    const char* goal = p.goal;
    // the right side: puzzle number, moves, goal, a preview of the solution
    panel(c, 176, 8, 138, 165);
    mini_logo(c, 186, 13);
    draw_text(c, 236, 32, "PUZZLE", TEXT_CYAN, DEEP);
    readout(c, 186, 44, 56, "STAGE", digits(number, 2), 2);
    readout(c, 250, 44, 56, "MOVES", std::to_string(moves), 2);
    inset_box(c, 186, 78, 120, 40, PANEL_DARK);
    draw_text(c, 191, 82, "GOAL:", TEXT_YELLOW, -1);
    draw_text(c, 191, 93, goal, GREY + 13, -1);
    draw_text(c, 191, 104, "in " + std::to_string(moves) + " moves or less", GREY + 10, -1);
    draw_text(c, 186, 124, "SLIDE", GOLD + 3, DEEP);
    draw_text(c, 186, 134, "Left/Right moves", GREY + 11, DEEP);
    draw_text(c, 186, 144, "Space drops", GREY + 11, DEEP);
    draw_text(c, 186, 154, "U undoes a move", GREY + 11, DEEP);
    caption_plaque(c);
}

void menu_screen(Canvas& c) {
    bg_checker(c, 91);
    // the logo across the top
    c.ramp(EXTRA_A, 16, {{255, 255, 255}, {140, 220, 255}, {30, 90, 200}, {10, 20, 70}});
    // The logo uses EXTRA_A because the floor of bg_checker occupies BG_B and EXTRA_B.
    BigStyle logo{EXTRA_A, 16, DEEP, DEEP, 3, WHITE, EXTRA_A + 14, false};
    draw_big_text(c, 160 - big_text_width("HUEBLOX", 6) / 2, 8, "HUEBLOX", 6, logo);
    const char* items[4] = {"1 PLAYER", "2 PLAYERS", "PUZZLE", "OPTIONS"};
    panel(c, 80, 68, 160, 104);
    fill_rect(c, 84, 72, 152, 96, PANEL_DARK);
    for (int i = 0; i < 4; ++i) {
        int y = 78 + i * 22;
        if (i == 2) {
            // the chosen entry on a lit bar with a block for a cursor
            vertical_gradient(c, 88, y - 3, 144, 20, HUE + 5 * 8 + 1, 6, 0.9, 0.1);
            draw_block(c, 94, y + 1, 10, 2);
            draw_block(c, 216, y + 1, 10, 2);
        }
        draw_text_centred(c, 160, y, items[i], i == 2 ? WHITE : GREY + 11, DEEP, 2);
    }
    // the help and the copyright on a dark strip: over the bright floor they
    // would be hard to read
    panel(c, 6, 174, 212, 24);
    fill_rect(c, 9, 177, 206, 18, PANEL_DARK);
    draw_text_centred(c, 112, 178, "Arrows choose, Enter starts", GREY + 13, DEEP);
    draw_text_centred(c, 112, 187, "(C) 1994 Fennick Software", GREY + 10, DEEP);
    caption_plaque(c);
}

void high_scores(Canvas& c) {
    // A small planet at the right edge, it and its ring clear of the darkened
    // table, so that the table's edge cuts through neither.
    bg_space(c, 111, Planet{310, 100, 22, 33, 7, -0.35}, Rect{40, 38, 232, 150});
    // Darkens what is already there, so it has to follow the background and come before the
    // lettering. It ends at column 273, short of the ring, which reaches left to about column 277.
    shade_rect(c, 38, 6, 236, 170, 3);
    panel(c, 36, 6, 248, 28);
    BigStyle s{GOLD, 16, DEEP, DEEP, 2, WHITE, GOLD + 13, false};
    draw_big_text(c, 160 - big_text_width("BEST HUEBLOXERS", 2) / 2, 13, "BEST HUEBLOXERS", 2, s);
    struct Entry {
        const char* name;
        long score;
        int level;
    };
    // The first edition has ten levels: the best players have finished them all.
    const Entry table[10] = {{"MARTIN", 98420, 10}, {"KIRSTEN", 91130, 10}, {"ZAP", 77710, 10},
                             {"JOJO", 70050, 10},   {"THE HUE", 64200, 9}, {"ANNA B", 51875, 8},
                             {"DR. BLOX", 45500, 7}, {"PAT", 33310, 5},   {"LUKE", 21090, 3},
                             {"YOU?", 10000, 2}};
    c.ramp(EXTRA_A, 16, {{255, 200, 255}, {240, 110, 220}, {120, 30, 120}});
    draw_text(c, 52, 42, "RANK", EXTRA_A + 4, DEEP);
    draw_text(c, 92, 42, "NAME", EXTRA_A + 4, DEEP);
    draw_text(c, 180, 42, "SCORE", EXTRA_A + 4, DEEP);
    draw_text(c, 240, 42, "LEVEL", EXTRA_A + 4, DEEP);
    // The rank is the position in the array: nothing is sorted, so entries must be listed from the
    // highest score down. Scores and levels are aligned at their right ends.
    for (int i = 0; i < 10; ++i) {
        int y = 56 + i * 12;
        int colour = i == 0 ? TEXT_YELLOW : i < 3 ? TEXT_CYAN : GREY + 12;
        draw_block(c, 44, y - 1, 9, i % HUES);
        draw_text(c, 60, y, std::to_string(i + 1) + ".", colour, DEEP);
        draw_text(c, 92, y, table[i].name, colour, DEEP);
        std::string score = digits(table[i].score, 6);
        draw_text(c, 212 - text_width(score, 1), y, score, colour, DEEP);
        std::string level = std::to_string(table[i].level);
        draw_text(c, 262 - text_width(level, 1), y, level, colour, DEEP);
    }
    draw_text_centred(c, 160, 180, "Can you beat MARTIN?", TEXT_YELLOW, DEEP);
    caption_plaque(c);
}

void level_clear_screen(Canvas& c) {
    bg_aurora(c, 131);
    Well w = make_well(10, 20, 9, 108, 10);
    Random r(131);
    fill_stack(w, r, 2, 4, 1);
    draw_well_frame(c, w);
    draw_cells(c, w, -1);
    one_player_panel(c, Stats{64210, 10, 120, 3, 6}, "1 PLAYER");
    level_plaque(c, 10, "AURORA");
    // the tally over the well
    panel(c, 34, 58, 178, 92);
    fill_rect(c, 38, 62, 170, 84, PANEL_DARK);
    popup(c, 123, 66, "LEVEL CLEAR!", 2);
    const char* labels[4] = {"LINES", "CHAINS", "HUE BONUS", "TIME BONUS"};
    // Fixed texts that add up by hand: 6000 + 3500 + 4000 + 2750 = 16250, the total printed below.
    // The 120 lines also match the panel's LINES readout.
    const char* values[4] = {"120 x 50", "7 x 500", "4 x 1000", "2750"};
    for (int i = 0; i < 4; ++i) {
        draw_text(c, 46, 88 + i * 11, labels[i], GREY + 12, DEEP);
        draw_text(c, 200 - text_width(values[i], 1), 88 + i * 11, values[i], LCD, -1);
    }
    draw_text(c, 46, 134, "TOTAL", TEXT_YELLOW, DEEP);
    draw_text(c, 200 - text_width("016250", 1), 134, "016250", TEXT_YELLOW, DEEP);
}

// --- the title pictures --------------------------------------------------------------------------

void title_maker(Canvas& c) {
    // a night sky over a glowing grid
    c.ramp(BG_A, 64, {{0, 0, 8}, {10, 4, 40}, {60, 10, 90}, {180, 40, 120}, {255, 120, 110}});
    c.ramp(EXTRA_A, 16, {{255, 250, 160}, {255, 170, 60}, {240, 60, 120}, {150, 20, 140}});  // sun
    const int horizon = 132;
    vertical_gradient(c, 0, 0, 320, horizon, BG_A, 64, 0.0, 0.92);
    stars(c, 7, 140, 0, 90);
    for (int y = 50; y < horizon; ++y)
        for (int x = 90; x < 230; ++x) {
            double d = std::hypot(x - 160, (y - 120) * 1.0);
            if (d > 62) continue;
            int band = y - 92;
            // The gaps between the sun's stripes widen downwards: two rows from row 100, three
            // from 108, four from 116.
            if (band > 0 && (band % 8) < 1 + band / 8) continue;
            c.put(x, y, dither(EXTRA_A, 16, (y - 58) / 74.0, x, y));
        }
    // the grid on the floor, its lines fading into the sky's colour at the horizon
    Canvas grid;
    grid.ramp(0, 32, {{4, 0, 20}, {30, 0, 60}, {90, 10, 120}});
    grid.ramp(32, 16, {{40, 0, 80}, {200, 40, 220}, {255, 170, 255}});
    const Rgb horizon_colour = ramp_colour(c, BG_A, 64, 0.92);
    auto glow = [&](int y) { return 1.0 - (y - horizon) / 90.0; };
    Floor f;
    const int rows[FLOOR_BANDS] = {horizon, 136, 140, 145, 151, 158, 170, 199};
    std::copy(rows, rows + FLOOR_BANDS, f.band_rows);
    f.pattern = [&](double x, double y) {
        double z = 700.0 / (y - horizon + 4);
        double u = (x - 160) * z / 160.0;
        // Fractions within a grid square, 0 to just under 1. A point is on a line when its
        // fraction is small, and floor keeps the fractions positive left of the middle.
        double fu = u / 4.0 - std::floor(u / 4.0), fz = (z + 0.5) / 5.0 - std::floor((z + 0.5) / 5.0);
        // Lines get thicker towards the viewer, as they would in perspective.
        double width_u = 0.06 * (1.0 + (y - horizon) / 40.0) / (1.0 + z / 60.0);
        return fu < width_u * 1.5 || fz < 0.09 * (y - horizon + 4) / 30.0;
    };
    f.ground = [&](int y) {
        double g = glow(y);
        return mix(ramp_colour(grid, 0, 32, 0.2 + 0.6 * g * g), horizon_colour, horizon_haze(y, horizon, 34));
    };
    f.pattern_colour = [&](int y) {
        return mix(ramp_colour(grid, 32, 16, 0.5 + 0.5 * glow(y)), horizon_colour, horizon_haze(y, horizon, 34));
    };
    draw_floor(c, f);
    // the maker's name in chrome
    c.ramp(GOLD, 16, {{255, 255, 255}, {150, 200, 255}, {40, 80, 180}, {255, 255, 255}, {250, 200, 90},
                      {170, 90, 20}, {255, 230, 140}});
    BigStyle chrome{GOLD, 16, DEEP, DEEP, 3, -1, GOLD + 5, false};
    int w = big_text_width("Fennick", 6);
    draw_big_text(c, 160 - w / 2, 22, "Fennick", 6, chrome);
    int w2 = big_text_width("Software", 4);
    draw_big_text(c, 160 - w2 / 2, 84, "Software", 4, chrome);
    draw_text_centred(c, 160, 168, "presents", GREY + 14, DEEP, 2);
    // a small mark of four blocks beside "presents"
    for (int side = 0; side < 2; ++side) {
        int x = side == 0 ? 86 : 218;
        // Between them the two marks show hues 0 to 7 once each.
        draw_block(c, x, 167, 8, side ? 4 : 0);
        draw_block(c, x + 8, 167, 8, side ? 6 : 2);
        draw_block(c, x, 175, 8, side ? 1 : 3);
        draw_block(c, x + 8, 175, 8, side ? 7 : 5);
    }
}

void title_logo(Canvas& c) {
    c.ramp(BG_A, 64, {{0, 0, 10}, {10, 16, 60}, {30, 50, 130}, {80, 120, 200}});
    c.ramp(BG_B, 32, {{0, 0, 0}, {40, 40, 60}});
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            double r = std::hypot((x - 160) / 1.6, y - 80) / 150.0;
            c.put(x, y, dither(BG_A, 64, 0.75 - r * 0.7, x, y));
        }
    // dim blocks drifting down behind, kept off the lettering
    Random r(21);
    for (int i = 0; i < 160; ++i) {
        int kind = r.below(7), x = r.below(310) - 5, y = r.below(200) - 10, hue = r.below(HUES);
        bool on_text = (y + 28 > 16 && y < 100) || (y + 28 > 100 && y < 196 && x + 28 > 14 && x < 306);
        if (on_text) continue;
        for (auto& p : pieces[kind].cells) draw_block(c, x + p[0] * 7, y + p[1] * 7, 7, hue, -4);
    }
    // heaps of settled blocks in the bottom corners
    for (int side = 0; side < 2; ++side)
        for (int col = 0; col < 7; ++col) {
            // The heaps slope down towards the middle: 4 or 5 blocks in the outermost column, 0 or
            // 1 in the inner ones. The right heap starts at 257, so that seven columns of 9 end at
            // the picture's edge.
            int height = (side == 0 ? std::max(0, 4 - col) : std::max(0, col - 2)) + r.below(2);
            for (int k = 0; k < height; ++k)
                draw_block(c, (side == 0 ? 0 : 257) + col * 9, 191 - k * 9, 9, r.below(HUES), -1);
        }
    draw_piece_at(c, 2, 14, 4, 7, 4);
    draw_piece_at(c, 5, 290, 2, 7, 1);
    // HUEBLOX in blocks, one hue a letter, each glyph pixel a bevelled block
    const std::string word = "HUEBLOX";
    const int cell = 7, gap = 6;
    int width = 0;
    for (char ch : word) {
        int first, w;
        art_glyph_span(ch, &first, &w);
        width += w * cell + gap;
    }
    // The loop adds a gap after the last letter too; without taking it off, the word would stand
    // left of the middle.
    width -= gap;
    int x = 160 - width / 2, y = 30;
    for (size_t k = 0; k < word.size(); ++k) {
        int first, w;
        art_glyph_span(word[k], &first, &w);
        const char* const* rows = art_glyph(word[k]);
        // The shadows of a whole letter go first. Drawn block by block, the shadow of one block
        // would fall on the face of its neighbour. It reaches 4 pixels, less than the gap of 6, so
        // it stays clear of the next letter.
        for (int row = 0; row < 7; ++row)
            for (int i = 0; i < w; ++i)
                if (rows[row][first + i] == '#') fill_rect(c, x + i * cell + 4, y + row * cell + 4, cell, cell, DEEP);
        for (int row = 0; row < 7; ++row)
            for (int i = 0; i < w; ++i)
                if (rows[row][first + i] == '#')
                    draw_block(c, x + i * cell, y + row * cell, cell, static_cast<int>(k), row < 2 ? 1 : row > 4 ? -1 : 0);
        x += w * cell + gap;
    }
    // a gold rule under the logo
    for (int i = 40; i < 280; ++i) {
        c.put(i, 92, GOLD + 2);
        c.put(i, 93, GOLD + 6);
        c.put(i, 94, GOLD + 11);
    }
    // Set after the rule is drawn and still colours it, since the pixels hold indices into this
    // ramp.
    c.ramp(GOLD, 16, {{255, 255, 230}, {255, 220, 90}, {230, 140, 20}, {120, 50, 0}});
    draw_text_centred(c, 160, 104, "The Colour Block Challenge", TEXT_YELLOW, DEEP, 2);
    draw_text_centred(c, 160, 128, "Falling blocks.  Sliding blocks.  Every hue there is.", TEXT_CYAN, DEEP);
    draw_text_centred(c, 160, 158, "Coming soon to your PC", GREY + 13, DEEP);
    draw_text_centred(c, 160, 168, "VGA  -  Sound Blaster  -  Gravis Ultrasound", GREY + 10, DEEP);
    draw_text_centred(c, 160, 186, "(C) 1994 Fennick Software", GREY + 8, DEEP);
}

// --- the pictures in order ---------------------------------------------------------------------

struct PictureDef {
    const char* name;
    bool numbered;
    std::function<void(Canvas&)> draw;
};

// Entries are made in this order. In the inline ones the background comes first, as it covers the
// canvas, then the screen, then plaques and popups on top.
std::vector<PictureDef> pictures() {
    return {
        {"TITLE1.DAT", false, title_maker},
        {"TITLE2.DAT", false, title_logo},
        {"00000001.DAT", true,
         [](Canvas& c) {
             bg_sky(c, 1);
             one_player_screen(c, 1, Stats{2450, 1, 6, 1, 2}, 1, 4, 2, 4, 3, 6);
             level_plaque(c, 1, "BLUE SKIES");
             tips_plaque(c, 60, {"HOW TO PLAY", "Line up blocks", "of one hue or", "fill a row to", "clear them."});
         }},
        {"00000002.DAT", true,
         [](Canvas& c) {
             bg_brick(c, 2);
             one_player_screen(c, 2, Stats{13980, 2, 18, 0, 4}, 4, 8, 6, 7, 5, 1, 17);
             level_plaque(c, 2, "THE OLD WALL");
             popup(c, 52, 90, "LINE!", 4);
         }},
        {"00000003.DAT", true,
         [](Canvas& c) {
             bg_stone(c, 3);
             two_player_screen(c, 3, Match{18250, 14730, 2, 2, 4, 0, 0, 5, 1, "WINS 1 - 0", "ROUND 2",
                                           "1UP sends 2 rows!  >>>"});
         }},
        {"00000004.DAT", true,
         [](Canvas& c) {
             bg_diamonds(c, 4, 6);
             puzzle_screen(c, Puzzle{7, 3, "Clear every block",
                                     {"........", "........", "........", "........", "...2....", "..25....",
                                      "..55..1.", ".335.11.", ".3046602", "30446722", "70063377"},
                                     3, 1, 4, 6, false});
         }},
        {"00000005.DAT", true,
         [](Canvas& c) {
             bg_space(c, 5, Planet{60, 150, 38, 62, 12, -0.12});
             one_player_screen(c, 5, Stats{27760, 4, 39, 4, 7}, 6, 10, 5, 1, 2, 0);
             level_plaque(c, 4, "DEEP SPACE");
         }},
        {"00000006.DAT", true,
         [](Canvas& c) {
             bg_sunset(c, 6);
             one_player_screen(c, 6, Stats{35105, 6, 57, 2, 5}, 5, 9, 3, 3, 6, 4);
             level_plaque(c, 6, "SUNSET BAY");
             popup(c, 52, 70, "COMBO", 2);
             popup(c, 52, 90, "x3", 4);
         }},
        {"00000007.DAT", true,
         [](Canvas& c) {
             bg_lava(c, 7);
             two_player_screen(c, 7, Match{40810, 52260, 5, 6, 6, 3, 2, 0, 4, "WINS 2 - 2", "FINAL ROUND",
                                           "Sudden death: speed x2"});
         }},
        {"00000008.DAT", true,
         [](Canvas& c) {
             bg_ice(c, 8);
             puzzle_screen(c, Puzzle{12, 2, "Free the frozen hues",
                                     {"........", "........", "........", "........", "........", "4.......",
                                      "41....3.", "117..332", "2177.622", "06615560", "00651556"},
                                     4, 7, 2, 7, true});
         }},
        {"00000009.DAT", true, menu_screen},
        {"00000010.DAT", true,
         [](Canvas& c) {
             bg_hills(c, 10);
             one_player_screen(c, 10, Stats{48990, 8, 84, 6, 3}, 3, 7, 0, 6, 8, 5);
             level_plaque(c, 8, "GREEN HILLS");
             tips_plaque(c, 60, {"CHAIN BONUS", "Clear hues in", "a row to make", "a chain: each", "link scores x2"});
         }},
        {"00000011.DAT", true, high_scores},
        {"00000012.DAT", true,
         [](Canvas& c) {
             bg_circuit(c, 12);
             one_player_screen(c, 12, Stats{57340, 9, 101, 5, 0}, 11, 15, 4, 3, 1, 7);
             level_plaque(c, 9, "MAINFRAME");
             popup(c, 52, 100, "DANGER!", 2, true);
         }},
        {"00000013.DAT", true, level_clear_screen},
    };
}

double luminance(const Canvas& c, int index) {
    Rgb v = c.colour(index);
    // Weighted for the eye, with green counting most, and scaled to 0..1.
    return (0.299 * v.r + 0.587 * v.g + 0.114 * v.b) / 255.0;
}

// The show writes "N of 13" in white at the bottom right of every numbered picture.
bool caption_area_ok(const Canvas& c, std::string* why) {
    if (c.colour(WHITE).r != 255 || c.colour(WHITE).g != 255 || c.colour(WHITE).b != 255) {
        *why = "entry 255 is not white";
        return false;
    }
    for (int y = 180; y < 200; ++y)
        for (int x = 250; x < 320; ++x)
            if (luminance(c, c.px[y * 320 + x]) > 0.3) {
                *why = "caption area too bright at " + std::to_string(x) + "," + std::to_string(y);
                return false;
            }
    return true;
}

// Looks at pixels, not at palette values, so defining a colour for these entries is fine as long
// as nothing is drawn with it.
bool uses_reserved_entries(const Canvas& c) {
    for (uint8_t v : c.px)
        if (v >= 240 && v <= 245) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // Exactly one argument, or three with --png in the middle. A wrong call returns 2, and a
    // failed check or write returns 1.
    if (argc != 2 && !(argc == 4 && std::string(argv[2]) == "--png")) {
        std::fprintf(stderr, "usage: make_pictures OUTPUT_DIR [--png PREVIEW_DIR]\n");
        return 2;
    }
    std::string out = argv[1];
    const char* preview = argc == 4 ? argv[3] : nullptr;
    for (const PictureDef& def : pictures()) {
        static Canvas canvas;
        // One canvas serves the whole run. Clearing it removes the pixels and the redefined ramps
        // of the previous picture before base_palette sets the common colours.
        canvas = Canvas{};
        base_palette(canvas);
        def.draw(canvas);
        std::string why;
        // Both checks run before the file is written, so a rejected picture leaves no new file.
        // Pictures finished earlier in the run stay on disk.
        if (def.numbered && !caption_area_ok(canvas, &why)) {
            std::fprintf(stderr, "make_pictures: %s: %s\n", def.name, why.c_str());
            return 1;
        }
        if (uses_reserved_entries(canvas)) {
            std::fprintf(stderr, "make_pictures: %s: uses palette entries 240..245\n", def.name);
            return 1;
        }
        std::string error;
        if (!write_picture_file(out + "/" + def.name, canvas.px, 320, 200, canvas.pal, &error)) {
            std::fprintf(stderr, "make_pictures: %s\n", error.c_str());
            return 1;
        }
        if (preview != nullptr) {
            std::string png = std::string(preview) + "/" + std::string(def.name, 0, std::string(def.name).find('.')) + ".png";
            if (!write_png(png, canvas, 2, &error)) {
                std::fprintf(stderr, "make_pictures: %s\n", error.c_str());
                return 1;
            }
        }
    }
    return 0;
}
