// The bitmap font and text drawing.
#pragma once
#include <cstdint>

#pragma pack(push, 1)
// Holds the font file's header in its exact byte layout, so that the reader can fill it with one
// fread, and declares the font, cursor and colours that loading and drawing share. The tables are
// indexed by character code.
struct FontHeader {
    uint16_t head_bytes;
    uint8_t flags;           // bit 0: a..z drawn with the glyphs of A..Z
    uint8_t space_width;
    uint8_t line_height;
    uint8_t char_spacing;
    uint8_t widths[256];
    uint8_t heights[256];
    int8_t ascents[256];
    uint16_t bitmap_offsets[256];
    uint16_t bitmap_size;
};
#pragma pack(pop)
static_assert(sizeof(FontHeader) == 1288);

constexpr int GLYPH_BITS_SIZE = 875;
// In pixels, a byte apiece, shadow included: a 10x10 glyph at distance 1 takes 11 * 11 = 121.
constexpr int GLYPH_BOX_SIZE = 128;

extern FontHeader font_header;
extern uint8_t glyph_bits[GLYPH_BITS_SIZE];
extern int16_t text_x, text_y, text_colour, shadow_colour, shadow_distance;

int load_font();
int read_font_file(const char* name);
void draw_text(int16_t x, int16_t y, int16_t colour, int16_t shadow, const char* text);
void set_text_cursor(int16_t x, int16_t y);
void set_text_colour(int16_t colour);
void set_shadow_colour(int16_t colour);
void set_shadow_distance(int16_t distance);
void shadow_off();
void draw_string(const char* text);
void draw_char(int8_t code);
