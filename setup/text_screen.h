// The setup program's text screen: primitives over the 80x25 cells at B800h,
// the fixed backdrop and the menu box with its highlight.
#pragma once
#include <cstdint>

constexpr uint8_t ATTR_BACKDROP = 0x07;  // light grey on black
constexpr uint8_t ATTR_NORMAL = 0x1F;    // bright white on blue
constexpr uint8_t ATTR_SELECTED = 0x71;  // blue on light grey
constexpr uint8_t BACKDROP_CHAR = 0xB2;  // dense shade

// Code page 437 line characters.
struct FrameChars {
    uint8_t top_left, top_right, bottom_left, bottom_right, horizontal, vertical;
};
constexpr FrameChars SINGLE_FRAME = {0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3};
constexpr FrameChars DOUBLE_FRAME = {0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA};

constexpr int MENU_SLOTS = 8;
struct Menu {
    const char* title;
    int16_t selected;                // index of the highlighted item; kept between runs
    const char* items[MENU_SLOTS];   // the items are the slots before the first empty one
};

// Values of read_key.
constexpr uint16_t KEY_UP = 0x4800;
constexpr uint16_t KEY_DOWN = 0x5000;
constexpr uint16_t KEY_ENTER = 13;
constexpr uint16_t KEY_ESC = 27;

constexpr int16_t SCREEN_COLUMNS = 80;
constexpr int16_t SCREEN_ROWS = 25;

void reset_text_screen();
void wait_vsync();
void fill_cells(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t ch, uint8_t attr);
void draw_frame(int16_t x1, int16_t y1, int16_t x2, int16_t y2, const FrameChars* frame, uint8_t attr);
void write_string(int16_t x, int16_t y, const char* text, uint8_t attr);
uint16_t read_key();

// The bottom bar's notice, written from column BACKDROP_NOTICE_COLUMN of row 24.
extern const char backdrop_notice[];
constexpr int16_t BACKDROP_NOTICE_COLUMN = 21;

void draw_backdrop();
void draw_menu(const Menu* menu);
// 0 for Enter (selected holds the choice), 1 for Esc (selected as on entry).
int run_menu(Menu* menu);
