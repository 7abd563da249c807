// The VGA mode 13h layer over the PC layer: mode switches, retrace, the
// drawing primitives, the palette buffers and the fades.
//
// Pixels that fall outside the 320x200 screen are neither drawn nor read:
// on this machine a stray coordinate must not reach memory beyond the frame
// buffer (a glyph box may reach above row 0, for instance). Inside the
// screen every primitive behaves as if it did not clip at all.
#include "graphics/vga.h"

#include <cstring>

#include "platform/pc.h"

namespace {
// Draws into the buffer that draw_target names, at first the screen itself, and sends colours to
// the DAC through the PC layer. Rectangle operations pass through clip, which gives a Span, and
// then walk its rows at a stride of 320 bytes. With an off-screen draw_target, nothing drawn shows
// until a copy call moves it to the same offsets on the screen. Fades and black_palette use the
// work palette as scratch space, so what it held before is lost.
constexpr int16_t SCREEN_WIDTH = 320;
constexpr int16_t SCREEN_HEIGHT = 200;
constexpr uint32_t SCREEN_BYTES = PC_VIDEO_BYTES;

struct PaletteBlock {
    Palette picture;
    Palette work;
};
PaletteBlock palette_block;  // one 1536-byte block, picture palette first
// Two palettes of 256 entries at three bytes each. The casts from PaletteEntry to plain bytes
// depend on this: padding in an entry would shift the colours.
static_assert(sizeof(PaletteBlock) == 1536);
}  // namespace

// Must stay above draw_target, whose initialiser reads it: definitions in one file are initialised
// in order.
uint8_t* const screen = pc_video_memory();
uint8_t* draw_target = screen;
Palette& picture_palette = palette_block.picture;
Palette& work_palette = palette_block.work;

// The largest entry, 199 * 320 = 63680, still fits 16 bits. There is no bounds check on the index,
// so callers clip or test y first.
const uint16_t row_offsets[200] = {
#define ROW8(n) (n) * 320, (n + 1) * 320, (n + 2) * 320, (n + 3) * 320, (n + 4) * 320, \
                (n + 5) * 320, (n + 6) * 320, (n + 7) * 320
    ROW8(0),   ROW8(8),   ROW8(16),  ROW8(24),  ROW8(32),  ROW8(40),  ROW8(48),
    ROW8(56),  ROW8(64),  ROW8(72),  ROW8(80),  ROW8(88),  ROW8(96),  ROW8(104),
    ROW8(112), ROW8(120), ROW8(128), ROW8(136), ROW8(144), ROW8(152), ROW8(160),
    ROW8(168), ROW8(176), ROW8(184), ROW8(192),
#undef ROW8
};

namespace {
// A rectangle cut down to the screen; empty when nothing of it is on screen.
struct Span {
    int16_t x, y, w, h;  // the visible part
    int16_t skip_x, skip_y;  // how far it starts into the caller's rectangle
};

// Works in 32 bits so that x + w cannot overflow. With x = -5 and w = 20 the edges are 0 and 15,
// giving x = 0, w = 15 and skip_x = 5. When it returns false, span is left unset and must not be
// used.
bool clip(int16_t x, int16_t y, int16_t w, int16_t h, Span* span) {
    if (w <= 0 || h <= 0) return false;
    int32_t left = x, top = y, right = int32_t{x} + w, bottom = int32_t{y} + h;
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    if (right > SCREEN_WIDTH) right = SCREEN_WIDTH;
    if (bottom > SCREEN_HEIGHT) bottom = SCREEN_HEIGHT;
    if (left >= right || top >= bottom) return false;
    span->x = static_cast<int16_t>(left);
    span->y = static_cast<int16_t>(top);
    span->w = static_cast<int16_t>(right - left);
    span->h = static_cast<int16_t>(bottom - top);
    span->skip_x = static_cast<int16_t>(left - x);
    span->skip_y = static_cast<int16_t>(top - y);
    return true;
}

// One row: w div 4 four-byte stores, then the last w mod 4 bytes singly.
inline void fill_bytes(uint8_t* target, int16_t w, uint8_t colour) {
    // Repeats the colour in all four bytes: 0x12 becomes 0x12121212. The stores go through memcpy
    // because target may be unaligned.
    uint32_t quad = colour * 0x01010101u;
    int16_t quads = w >> 2;
    for (int16_t i = 0; i < quads; ++i, target += 4) std::memcpy(target, &quad, 4);
    for (int16_t i = 0; i < (w & 3); ++i) *target++ = colour;
}

inline void move_bytes(uint8_t* target, const uint8_t* source, int16_t w) {
    int16_t quads = w >> 2;
    for (int16_t i = 0; i < quads; ++i, target += 4, source += 4) {
        uint32_t quad;
        std::memcpy(&quad, source, 4);
        std::memcpy(target, &quad, 4);
    }
    for (int16_t i = 0; i < (w & 3); ++i) *target++ = *source++;
}

// Expects a span that clip accepted; nothing is checked here.
void fill_span(const Span& s, uint8_t colour) {
    uint8_t* target = draw_target + row_offsets[s.y] + s.x;
    for (int16_t row = 0; row < s.h; ++row, target += SCREEN_WIDTH) fill_bytes(target, s.w, colour);
}

void copy_span_to_screen(const Span& s) {
    if (draw_target == screen) return;  // already there
    // One offset serves both buffers, so an off-screen draw_target must have the screen's layout
    // of 320 bytes a row.
    uint32_t offset = row_offsets[s.y] + s.x;
    for (int16_t row = 0; row < s.h; ++row, offset += SCREEN_WIDTH)
        move_bytes(screen + offset, draw_target + offset, s.w);
}

// Scales by multiplier / 32, rounding down: 63 at multiplier 31 gives 1953 >> 5 = 61. The result
// goes into work_palette, so a fade whose source is work_palette itself would scale values already
// scaled.
void fade_step(const PaletteEntry* source, uint8_t multiplier) {
    const auto* from = reinterpret_cast<const uint8_t*>(source);
    auto* to = reinterpret_cast<uint8_t*>(work_palette);
    for (int i = 0; i < PC_DAC_BYTES; ++i) to[i] = static_cast<uint8_t>((from[i] * multiplier) >> 5);
    set_palette(work_palette);
}
}  // namespace

// --- mode and retrace --------------------------------------------------------

void set_graphics_mode() {
    pc_set_video_mode(PC_MODE_GRAPHICS);
    // Drops a buffer chosen earlier with set_draw_target; drawing goes to the screen again.
    draw_target = screen;
}

void set_text_mode() { pc_set_video_mode(PC_MODE_TEXT); }

void wait_retrace() { pc_wait_retrace(); }

// --- primitives used by the show ----------------------------------------------

void clear_screen(uint8_t colour) {
    // Fills 16000 * 4 = 64000 bytes without clipping, so draw_target must have room for a full
    // screen.
    uint32_t quad = colour * 0x01010101u;
    uint8_t* target = draw_target;
    for (int i = 0; i < 16000; ++i, target += 4) std::memcpy(target, &quad, 4);
}

void put_pixel(int16_t x, int16_t y, uint8_t colour) {
    if (x < 0 || x >= SCREEN_WIDTH || y < 0 || y >= SCREEN_HEIGHT) return;
    draw_target[row_offsets[y] + x] = colour;
}

uint8_t get_pixel(int16_t x, int16_t y) {
    // Outside the screen the answer is 0, which a caller cannot tell from a pixel of colour 0.
    if (x < 0 || x >= SCREEN_WIDTH || y < 0 || y >= SCREEN_HEIGHT) return 0;
    return draw_target[row_offsets[y] + x];
}

void blit_transparent(int16_t x, int16_t y, int16_t w, int16_t h, const uint8_t* source) {
    Span s;
    if (!clip(x, y, w, h, &s)) return;
    // Skips the hidden rows and columns by the caller's full width w, not the visible s.w. A box
    // 10 wide at x = -3, y = -2 starts at byte 2 * 10 + 3 = 23.
    const uint8_t* from = source + int32_t{s.skip_y} * w + s.skip_x;
    uint8_t* target = draw_target + row_offsets[s.y] + s.x;
    for (int16_t row = 0; row < s.h; ++row, from += w, target += SCREEN_WIDTH)
        for (int16_t i = 0; i < s.w; ++i)
            if (from[i] != 0) target[i] = from[i];
}

// --- palette ----------------------------------------------------------------------

void set_palette(const PaletteEntry* source) {
    // The fades have no delay of their own; this wait, once a step, sets their pace.
    wait_retrace();
    pc_load_dac_block(0, 256, reinterpret_cast<const uint8_t*>(source));
}

void black_palette() {
    // Clears the buffer as well as the DAC, so a loader that later fills just some entries leaves
    // the others black.
    std::memset(work_palette, 0, sizeof(Palette));
    set_palette(work_palette);
}

void set_dac_entry(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
    // Bypasses both palette buffers, so the next full set_palette replaces this colour.
    wait_retrace();
    pc_write_dac_entry(index, red, green, blue);
}

void fade_in(PaletteEntry* source) {
    static const uint8_t multipliers[9] = {0, 4, 8, 12, 16, 20, 24, 28, 31};
    for (uint8_t m : multipliers) fade_step(source, m);
    // The last multiplier, 31, still falls short of full brightness, so the source is loaded
    // unscaled to finish.
    set_palette(source);
}

void fade_out(PaletteEntry* source) {
    // Ends on 0, which leaves work_palette black along with the display.
    static const uint8_t multipliers[9] = {31, 27, 23, 19, 15, 11, 7, 3, 0};
    for (uint8_t m : multipliers) fade_step(source, m);
}

void set_picture_grey(uint8_t index, uint8_t level) {
    // Changes the buffer alone; the display follows when picture_palette is next loaded.
    picture_palette[index] = PaletteEntry{level, level, level};
}

// --- operations the show does not call ----------------------------------------------

void set_draw_target(uint8_t* buffer) { draw_target = buffer; }

void fill_rows(int16_t n, uint8_t colour) {
    Span s;
    // A count above 200 is cut to the screen, and zero or less draws nothing.
    if (clip(0, 0, SCREEN_WIDTH, n, &s)) fill_span(s, colour);
}

void copy_to_screen() {
    // The test also keeps memcpy from being given the same memory as source and target, which it
    // does not allow.
    if (draw_target != screen) std::memcpy(screen, draw_target, SCREEN_BYTES);
}

void copy_to_screen_synced() {
    wait_retrace();
    copy_to_screen();
}

void copy_rows_to_screen(int16_t n) {
    Span s;
    if (clip(0, 0, SCREEN_WIDTH, n, &s)) copy_span_to_screen(s);
}

void copy_rows_to_screen_synced(int16_t n) {
    wait_retrace();
    copy_rows_to_screen(n);
}

void fill_rect(int16_t x, int16_t y, int16_t w, int16_t h, uint8_t colour) {
    Span s;
    if (clip(x, y, w, h, &s)) fill_span(s, colour);
}

// Takes y before x, unlike the other primitives.
void fill_run(int16_t y, int16_t x, int16_t length, uint8_t colour) {
    Span s;
    if (clip(x, y, length, 1, &s)) fill_span(s, colour);
}

void copy_rect_to_screen(int16_t x, int16_t y, int16_t w, int16_t h) {
    Span s;
    if (clip(x, y, w, h, &s)) copy_span_to_screen(s);
}

void copy_rect_to_screen_synced(int16_t x, int16_t y, int16_t w, int16_t h) {
    wait_retrace();
    copy_rect_to_screen(x, y, w, h);
}

// Unlike blit_transparent, copies zero bytes too, so the source covers what was there.
void blit(int16_t x, int16_t y, int16_t w, int16_t h, const uint8_t* source) {
    Span s;
    if (!clip(x, y, w, h, &s)) return;
    const uint8_t* from = source + int32_t{s.skip_y} * w + s.skip_x;
    uint8_t* target = draw_target + row_offsets[s.y] + s.x;
    for (int16_t row = 0; row < s.h; ++row, from += w, target += SCREEN_WIDTH)
        move_bytes(target, from, s.w);
}

void set_palette_range(int16_t first, int16_t count, const PaletteEntry* source) {
    wait_retrace();
    // Only entries 0..255 exist; a range reaching beyond them loads the part inside.
    int32_t begin = first, end = int32_t{first} + count;
    const PaletteEntry* from = source;
    if (begin < 0) {
        // begin is negative, so this moves forward past the entries that have no place. With first
        // = -2 and count = 5, source entries 2 to 4 load into 0 to 2.
        from -= begin;
        begin = 0;
    }
    if (end > 256) end = 256;
    if (begin >= end) return;
    pc_load_dac_block(begin, end - begin, reinterpret_cast<const uint8_t*>(from));
}
