// The VGA mode 13h layer: mode switches, retrace, drawing primitives on
// draw_target, the two palette buffers and the fades.
#pragma once
#include <cstdint>

struct PaletteEntry { uint8_t red, green, blue; };  // 0..63 each
using Palette = PaletteEntry[256];                  // 768 bytes, DAC order

extern uint8_t* const screen;        // the 64000-byte mode 13h frame buffer
extern uint8_t* draw_target;         // where the primitives draw
extern const uint16_t row_offsets[200];
extern Palette& picture_palette;     // first half of one 1536-byte block
extern Palette& work_palette;        // second half

void set_graphics_mode();
void set_text_mode();
void wait_retrace();

void clear_screen(uint8_t colour);
void put_pixel(int16_t x, int16_t y, uint8_t colour);
uint8_t get_pixel(int16_t x, int16_t y);
void blit_transparent(int16_t x, int16_t y, int16_t w, int16_t h, const uint8_t* source);

void set_palette(const PaletteEntry* source);
void black_palette();
void set_dac_entry(uint8_t index, uint8_t red, uint8_t green, uint8_t blue);
void fade_in(PaletteEntry* source);
void fade_out(PaletteEntry* source);
void set_picture_grey(uint8_t index, uint8_t level);

// Not used by the show.
void set_draw_target(uint8_t* buffer);
void fill_rows(int16_t n, uint8_t colour);
void copy_to_screen();
void copy_to_screen_synced();
void copy_rows_to_screen(int16_t n);
void copy_rows_to_screen_synced(int16_t n);
void fill_rect(int16_t x, int16_t y, int16_t w, int16_t h, uint8_t colour);
void fill_run(int16_t y, int16_t x, int16_t length, uint8_t colour);
void copy_rect_to_screen(int16_t x, int16_t y, int16_t w, int16_t h);
void copy_rect_to_screen_synced(int16_t x, int16_t y, int16_t w, int16_t h);
void blit(int16_t x, int16_t y, int16_t w, int16_t h, const uint8_t* source);
void set_palette_range(int16_t first, int16_t count, const PaletteEntry* source);
