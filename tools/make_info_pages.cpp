// Makes the info page backgrounds INFO1.DAT..INFO5.DAT: black space for the
// stars with a bevelled frame, the HUEBLOX logo in coloured blocks and piles
// of puzzle blocks, all kept clear of the page's text rows (measured with
// the show's own font, so the art follows the texts). The palette carries
// the text ramps at the indices the rows use; entries 240..245 stay free for
// the star greys the show sets.
//
// usage: make_info_pages FONT OUTPUT_DIR
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "show/info_texts.h"
#include "tools/gif_writer.h"

namespace {

constexpr int W = 320;
constexpr int H = 200;

// --- palette ----------------------------------------------------------------
constexpr int FRAME_FIRST = 1;  // 1..6: steel, light to dark
constexpr int HUE_FIRST = 16;   // 16 + 4*hue + shade
constexpr int HUES = 7;
enum Shade { LIGHT = 0, MID = 1, DARK = 2, SHINE = 3 };

uint8_t palette[768];

void set_colour(int index, int r, int g, int b) {
    palette[index * 3] = static_cast<uint8_t>(r);
    palette[index * 3 + 1] = static_cast<uint8_t>(g);
    palette[index * 3 + 2] = static_cast<uint8_t>(b);
}

// From (r0,g0,b0) at first to (r1,g1,b1) at last.
void ramp(int first, int last, int r0, int g0, int b0, int r1, int g1, int b1) {
    for (int i = first; i <= last; ++i) {
        int n = last - first, k = i - first;
        set_colour(i, r0 + (r1 - r0) * k / n, g0 + (g1 - g0) * k / n, b0 + (b1 - b0) * k / n);
    }
}

void make_palette() {
    std::memset(palette, 0, sizeof palette);
    set_colour(0, 0, 0, 12);  // deep space
    ramp(FRAME_FIRST, FRAME_FIRST + 5, 200, 215, 240, 30, 40, 80);
    static const int hues[HUES][3] = {
        {235, 40, 40}, {250, 140, 20}, {245, 220, 30}, {50, 200, 60},
        {30, 200, 220}, {50, 90, 240}, {180, 60, 220},
    };
    for (int h = 0; h < HUES; ++h) {
        int r = hues[h][0], g = hues[h][1], b = hues[h][2];
        int base = HUE_FIRST + 4 * h;
        set_colour(base + LIGHT, r + (255 - r) / 2, g + (255 - g) / 2, b + (255 - b) / 2);
        set_colour(base + MID, r, g, b);
        set_colour(base + DARK, r * 2 / 5, g * 2 / 5, b * 2 / 5);
        set_colour(base + SHINE, 255, 255, 255);
    }
    // Gold to amber, brown shadow.
    ramp(50, 53, 255, 220, 70, 255, 160, 60);  // INFO1 heading, INFO5 rows
    set_colour(60, 110, 50, 10);
    // INFO2 rows: spring green to pale lime.
    ramp(97, 103, 90, 235, 110, 215, 255, 150);
    set_colour(109, 20, 90, 40);
    // INFO1 rows: sky blue to pale yellow.
    ramp(113, 119, 110, 200, 255, 255, 250, 170);
    set_colour(125, 30, 50, 130);
    // INFO3 rows: orange to light yellow.
    ramp(129, 134, 255, 140, 50, 255, 240, 140);
    set_colour(141, 110, 40, 10);
    // INFO4 rows: violet at the ends, almost white in the middle.
    ramp(177, 181, 200, 120, 255, 255, 225, 255);
    set_colour(189, 70, 20, 110);
}

// --- font metrics, to keep the art off the text ------------------------------
struct Font {
    int space_width = 0, char_spacing = 0;
    uint8_t widths[256] = {};
    uint8_t heights[256] = {};
    int8_t ascents[256] = {};
};

bool read_font(const char* path, Font* font) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    uint8_t header[1288];
    bool ok = std::fread(header, 1, sizeof header, file) == sizeof header;
    std::fclose(file);
    if (!ok) return false;
    font->space_width = header[3];
    font->char_spacing = header[5];
    std::memcpy(font->widths, header + 6, 256);
    std::memcpy(font->heights, header + 262, 256);
    std::memcpy(font->ascents, header + 518, 256);
    return true;
}

// --- the picture --------------------------------------------------------------
uint8_t pixels[W * H];
bool text_mask[W * H];  // text and shadow area of the page, with a margin

void fill(int x, int y, int w, int h, int colour) {
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i)
            if (i >= 0 && i < W && j >= 0 && j < H) pixels[j * W + i] = static_cast<uint8_t>(colour);
}

bool area_free(int x, int y, int w, int h) {
    if (x < 3 || y < 3 || x + w > W - 3 || y + h > H - 3) return false;  // inside the frame
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i)
            if (text_mask[j * W + i] || pixels[j * W + i] != 0) return false;
    return true;
}

void mark_text(const Font& font, const InfoPage& page) {
    std::memset(text_mask, 0, sizeof text_mask);
    constexpr int MARGIN = 2;
    for (int r = 0; r < page.count; ++r) {
        const InfoRow& row = page.rows[r];
        int x = 5, top = row.y, bottom = row.y;
        for (const char* p = row.text; *p != '\0'; ++p) {
            int c = static_cast<unsigned char>(*p);
            if (c == ' ') {
                x += font.space_width;
                continue;
            }
            int t = row.y - font.ascents[c] + 1;
            if (t < top) top = t;
            if (t + font.heights[c] > bottom) bottom = t + font.heights[c];  // one row of shadow below
            x += font.widths[c] + font.char_spacing;
        }
        for (int j = top - MARGIN; j <= bottom + MARGIN; ++j)
            for (int i = 0; i <= x + MARGIN; ++i)
                if (i < W && j >= 0 && j < H) text_mask[j * W + i] = true;
    }
}

// A bevelled square block: light top and left edges, dark bottom and right.
void block(int x, int y, int size, int hue) {
    int base = HUE_FIRST + 4 * hue;
    fill(x, y, size, size, base + MID);
    fill(x, y, size, 1, base + LIGHT);
    fill(x, y, 1, size, base + LIGHT);
    fill(x, y + size - 1, size, 1, base + DARK);
    fill(x + size - 1, y, 1, size, base + DARK);
    if (size >= 6) fill(x + 1, y + 1, 1, 1, base + SHINE);
}

void frame() {
    // Three pixels wide: the rows start five pixels in.
    for (int k = 0; k < 3; ++k) {
        int colour = FRAME_FIRST + (k == 1 ? 0 : k == 0 ? 2 : 4);
        fill(k, k, W - 2 * k, 1, colour);
        fill(k, H - 1 - k, W - 2 * k, 1, colour);
        fill(k, k, 1, H - 2 * k, colour);
        fill(W - 1 - k, k, 1, H - 2 * k, colour);
    }
    // Corner studs.
    for (int cx : {0, W - 7})
        for (int cy : {0, H - 7}) {
            fill(cx, cy, 7, 7, FRAME_FIRST + 1);
            fill(cx + 2, cy + 2, 3, 3, FRAME_FIRST + 4);
        }
}

const char* const logo_letters[7][7] = {
    {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"},  // H
    {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."},  // U
    {"#####", "#....", "#....", "####.", "#....", "#....", "#####"},  // E
    {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."},  // B
    {"#....", "#....", "#....", "#....", "#....", "#....", "#####"},  // L
    {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."},  // O
    {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"},  // X
};

int logo_width(int cell) { return 7 * 5 * cell + 6 * cell; }

int logo_height(int cell) { return 7 * cell + (cell >= 5 ? 2 : 1); }

// Room kept between the logo and the frame, so that it stands clear of it.
constexpr int LOGO_CLEARANCE = 3;

// The first row of the page's text area, with its margin of 2 pixels.
int first_text_row() {
    for (int j = 0; j < H; ++j)
        for (int i = 0; i < W; ++i)
            if (text_mask[j * W + i]) return j;
    return H;
}

// HUEBLOX in solid bevelled letters built from cells of cell pixels, one hue
// per letter, with a dark drop shadow; x < 0 centres it.
bool logo(int x, int y, int cell) {
    if (x < 0) x = (W - logo_width(cell)) / 2;
    int shadow = cell >= 5 ? 2 : 1;
    const int w = logo_width(cell) + shadow, h = logo_height(cell);
    const int edge = 3 + LOGO_CLEARANCE;  // the frame is 3 pixels wide
    if (x < edge || y < edge || x + w > W - edge || y + h > H - edge) return false;
    // one more pixel beyond the text's own margin, and off the other art
    if (!area_free(x - 1, y - 1, w + 2, h + 2)) return false;
    for (int letter = 0; letter < 7; ++letter) {
        int lx = x + letter * 6 * cell;
        auto inside = [&](int px, int py) {
            if (px < 0 || py < 0 || px >= 5 * cell || py >= 7 * cell) return false;
            return logo_letters[letter][py / cell][px / cell] == '#';
        };
        int base = HUE_FIRST + 4 * letter;
        for (int py = 0; py < 7 * cell + shadow; ++py)
            for (int px = 0; px < 5 * cell + shadow; ++px) {
                int colour;
                if (inside(px, py)) {
                    if (!inside(px, py - 1) || !inside(px - 1, py)) colour = base + LIGHT;
                    else if (!inside(px, py + 1) || !inside(px + 1, py)) colour = base + DARK;
                    else colour = base + MID;
                } else if (inside(px - shadow, py - shadow)) {
                    colour = FRAME_FIRST + 5;
                } else {
                    continue;
                }
                fill(lx + px, y + py, 1, 1, colour);
            }
    }
    return true;
}

// A small deterministic generator for the block piles.
uint32_t art_state;
int art_random(int n) {
    art_state = art_state * 1664525u + 1013904223u;
    return static_cast<int>((art_state >> 16) % static_cast<uint32_t>(n));
}

// A pile of blocks standing on row bottom between columns left and right,
// each column as high as it can be (up to max_high blocks) without touching
// the text or other art.
void pile(int left, int right, int bottom, int size, int max_high) {
    for (int x = left; x + size <= right; x += size) {
        int high = 1 + art_random(max_high);
        for (int k = 0; k < high; ++k) {
            int y = bottom - (k + 1) * size;
            if (!area_free(x, y, size, size)) break;
            block(x, y, size, art_random(HUES));
        }
    }
}

// A falling piece: four blocks in one of the classic shapes.
void piece(int x, int y, int size, int shape, int hue) {
    static const int cells[5][4][2] = {
        {{0, 0}, {1, 0}, {2, 0}, {3, 0}},  // I
        {{0, 0}, {1, 0}, {0, 1}, {1, 1}},  // O
        {{0, 0}, {1, 0}, {2, 0}, {1, 1}},  // T
        {{0, 0}, {0, 1}, {0, 2}, {1, 2}},  // L
        {{1, 0}, {2, 0}, {0, 1}, {1, 1}},  // S
    };
    for (const auto& cell : cells[shape])
        if (!area_free(x + cell[0] * size, y + cell[1] * size, size, size)) return;
    for (const auto& cell : cells[shape]) block(x + cell[0] * size, y + cell[1] * size, size, hue);
}

// False when the logo would touch the text.
bool decorate(int page) {
    art_state = 0x1994u + static_cast<uint32_t>(page) * 7919u;
    switch (page) {
    case 0:  // rows from 20 to 180; the last row is short
        // bottom right, beside the short last row, clear of the corner stud
        if (!logo(W - 9 - logo_width(3) - 1, H - 3 - LOGO_CLEARANCE - logo_height(3), 3)) return false;
        pile(244, W - 6, 162, 8, 5);
        piece(262, 106, 8, 2, 4);
        piece(292, 66, 8, 3, 1);
        break;
    case 1:  // the gap between rows 40 and 80 holds the logo
        if (!logo(-1, 48, 3)) return false;
        pile(236, W - 6, 196, 8, 6);
        piece(250, 108, 8, 0, 2);
        piece(284, 10, 8, 1, 5);
        break;
    case 2:  // free above row 40, between rows 80 and 120 and below 160
        // the logo centred in the band between the frame and the first row
        if (!logo(-1, (3 + first_text_row() + 2 - logo_height(3)) / 2, 3)) return false;
        pile(8, W - 6, 196, 8, 3);
        piece(150, 92, 8, 0, 0);
        piece(212, 88, 8, 4, 3);
        piece(264, 86, 8, 2, 6);
        break;
    case 3:  // a row every 20 pixels: only the right side is free
        pile(236, W - 6, 196, 8, 12);
        piece(280, 6, 6, 0, 3);
        break;
    case 4:  // the FTP page: a big logo on top, piles at the foot
        if (!logo(-1, (3 + first_text_row() + 2 - logo_height(4)) / 2, 4)) return false;
        pile(8, W - 6, 196, 8, 2);
        piece(230, 62, 8, 3, 4);
        piece(250, 140, 8, 2, 0);
        piece(284, 96, 8, 1, 2);
        break;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_info_pages FONT OUTPUT_DIR\n");
        return 2;
    }
    Font font;
    if (!read_font(argv[1], &font)) {
        std::fprintf(stderr, "make_info_pages: cannot read the font %s\n", argv[1]);
        return 1;
    }
    make_palette();
    for (int page = 0; page < INFO_PAGES; ++page) {
        std::memset(pixels, 0, sizeof pixels);
        mark_text(font, info_page_rows[page]);
        frame();
        if (!decorate(page)) {
            std::fprintf(stderr, "make_info_pages: the logo of INFO%d.DAT would cover its text\n", page + 1);
            return 1;
        }
        std::string path = std::string(argv[2]) + "/INFO" + std::to_string(page + 1) + ".DAT";
        std::string error;
        if (!write_picture_file(path, pixels, W, H, palette, &error)) {
            std::fprintf(stderr, "make_info_pages: %s: %s\n", path.c_str(), error.c_str());
            return 1;
        }
    }
    return 0;
}
