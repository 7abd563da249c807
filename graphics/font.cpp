// The bitmap font: loading "teasreel.fon" and drawing text at a cursor that
// advances glyph by glyph, each glyph composed with its drop shadow in a small
// box and put on the screen transparently.
#include "graphics/font.h"

#include <cstdio>
#include <cstring>

#include "graphics/vga.h"
#include "platform/pc_files.h"

FontHeader font_header;
uint8_t glyph_bits[GLYPH_BITS_SIZE];
int16_t text_x = 0;
int16_t text_y = 0;
int16_t text_colour = 15;
int16_t shadow_colour = 1;
int16_t shadow_distance = 0;

static uint8_t glyph_box[GLYPH_BOX_SIZE];

// Codes 0..32 are controls or the space and the negative codes (bytes
// 128..255) never draw, so only 33..127 can ever reach a glyph; with flag 0
// set, a..z reach the capitals' glyphs instead of their own.
static bool glyph_fits(const FontHeader& header, int code) {
    int w = header.widths[code];
    if (w == 0) return true;
    int h = header.heights[code];
    // The show always draws with a one-pixel shadow: a glyph whose box does
    // not fit glyph_box even then makes the file unusable.
    if ((w + 1) * (h + 1) > GLYPH_BOX_SIZE) return false;
    long end = static_cast<long>(header.bitmap_offsets[code]) + static_cast<long>(h) * ((w + 7) / 8);
    return h == 0 || end <= header.bitmap_size;
}

static bool font_within_limits(const FontHeader& header) {
    if (header.bitmap_size > GLYPH_BITS_SIZE) return false;
    bool capitals = (header.flags & 1) != 0;
    for (int code = 33; code < 128; ++code) {
        if (capitals && code >= 'a' && code <= 'z') continue;
        if (!glyph_fits(header, code)) return false;
    }
    return true;
}

int read_font_file(const char* name) {
    FILE* file = pc_open_read(name);
    if (file == nullptr) return 0;
    // Read over a copy, so that a file breaking the limits leaves the font as
    // it was, exactly like a missing one. Bytes a short read does not reach
    // keep what they held.
    FontHeader header = font_header;
    static uint8_t bits[GLYPH_BITS_SIZE];
    std::memcpy(bits, glyph_bits, sizeof bits);
    size_t got = std::fread(&header, 1, sizeof header, file);
    bool ok = font_within_limits(header);
    if (ok && got == sizeof header) std::fread(bits, 1, header.bitmap_size, file);
    std::fclose(file);
    if (!ok) return 0;
    font_header = header;
    std::memcpy(glyph_bits, bits, sizeof glyph_bits);
    return 1;
}

int load_font() {
    int result = read_font_file("teasreel.fon");
    set_shadow_distance(1);
    return result;
}

void set_text_cursor(int16_t x, int16_t y) {
    text_x = x;
    text_y = y < font_header.line_height ? static_cast<int16_t>(font_header.line_height) : y;
}

void set_text_colour(int16_t colour) { text_colour = colour; }

void set_shadow_colour(int16_t colour) { shadow_colour = colour; }

void set_shadow_distance(int16_t distance) {
    if (distance < 1) distance = 1;
    if (distance > 10) distance = 10;
    shadow_distance = distance;
}

void shadow_off() { shadow_distance = 0; }

void draw_text(int16_t x, int16_t y, int16_t colour, int16_t shadow, const char* text) {
    set_text_colour(colour);
    set_shadow_colour(shadow);
    set_text_cursor(x, y);
    draw_string(text);
}

void draw_string(const char* text) {
    for (const char* p = text; *p != '\0'; ++p) draw_char(static_cast<int8_t>(*p));
}

void draw_char(int8_t code_in) {
    int code = code_in;
    int s = shadow_distance;
    if ((font_header.flags & 1) != 0 && code >= 97 && code <= 122) code -= 32;
    if (code <= 32) {
        if (code == 10) text_y = static_cast<int16_t>(text_y + font_header.line_height);
        else if (code == 13) text_x = 0;
        else if (code == 32) text_x = static_cast<int16_t>(text_x + font_header.space_width);
        return;
    }
    int w = font_header.widths[code];
    if (w == 0) return;
    int h = font_header.heights[code];
    int b = w + s;
    if (text_x + b > 319) {
        text_x = 0;
        text_y = static_cast<int16_t>(text_y + font_header.line_height);
    }
    if (text_y > 199) {
        text_x = 0;
        text_y = font_header.line_height;
    }
    int top = text_y - font_header.ascents[code] + 1;
    int rows = h + s;
    // With a shadow wider than the font allows for, the box would not fit:
    // the glyph is left out, the cursor moves on as usual.
    if (b * rows <= GLYPH_BOX_SIZE && rows > 0) {
        std::memset(glyph_box, 0, sizeof glyph_box);
        // An index, not a pointer: a glyph of height 0 may name any offset,
        // and only the rows it has are looked at (the reader checked those).
        size_t row_at = font_header.bitmap_offsets[code];
        size_t row_bytes = static_cast<size_t>((w + 7) / 8);
        uint8_t glyph = static_cast<uint8_t>(text_colour);
        uint8_t shadow = static_cast<uint8_t>(shadow_colour);
        for (int r = 0; r < h; ++r, row_at += row_bytes) {
            for (int k = 0; k < w; ++k) {
                if ((glyph_bits[row_at + static_cast<size_t>(k >> 3)] >> (k & 7) & 1) == 0) continue;
                glyph_box[r * b + k] = glyph;
                if (s != 0) glyph_box[(r + s) * b + k + s] = shadow;
            }
        }
        // Rows above the screen or below it are clipped by the block copy.
        blit_transparent(text_x, static_cast<int16_t>(top), static_cast<int16_t>(b), static_cast<int16_t>(rows),
                         glyph_box);
    }
    text_x = static_cast<int16_t>(text_x + w + font_header.char_spacing);
}
