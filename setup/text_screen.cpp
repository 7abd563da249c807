// Everything is written straight into the text cells; the BIOS only sets the
// mode and reads keys.
#include "setup/text_screen.h"

#include <cstring>

#include "platform/pc.h"

const char backdrop_notice[] = "Digital Sound System (C) 1993-1995 Kestrel Byte Audio";
// write_string doesn't clip, and row 24 is the last, so a longer notice would run past the
// screen's cells. There are 80 - 21 = 59 columns for its 53 characters; the - 1 leaves out the
// terminator.
static_assert(sizeof backdrop_notice - 1 <= SCREEN_COLUMNS - BACKDROP_NOTICE_COLUMN);

namespace {

// The attribute goes in the high byte and the character in the low: 0x1F with 0xDA gives 0x1FDA.
// Nothing is clipped, so callers must keep x in 0..79 and y in 0..24.
void put_cell(int16_t x, int16_t y, uint8_t ch, uint8_t attr) {
    pc_text_cells()[y * SCREEN_COLUMNS + x] = static_cast<uint16_t>(attr << 8 | ch);
}

int string_length(const char* text) { return static_cast<int>(std::strlen(text)); }

// The slot limit matters for a full menu such as port_menu, which has no empty slot to end it.
int item_count(const Menu* menu) {
    int n = 0;
    while (n < MENU_SLOTS && menu->items[n] != nullptr && menu->items[n][0] != '\0') ++n;
    return n;
}

}  // namespace

void reset_text_screen() { pc_set_video_mode(PC_MODE_TEXT); }

void wait_vsync() { pc_wait_retrace(); }

// Both corners are included. A range that runs backwards writes nothing, which draw_frame relies
// on when a box is only two cells wide.
void fill_cells(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t ch, uint8_t attr) {
    for (int16_t y = y1; y <= y2; ++y)
        for (int16_t x = x1; x <= x2; ++x) put_cell(x, y, ch, attr);
}

// Needs at least two cells each way, otherwise nothing is drawn. The inside is blanked as well,
// and that is what wipes the old highlight when draw_menu runs again.
void draw_frame(int16_t x1, int16_t y1, int16_t x2, int16_t y2, const FrameChars* frame, uint8_t attr) {
    if (x2 - x1 < 1 || y2 - y1 < 1) return;
    put_cell(x1, y1, frame->top_left, attr);
    fill_cells(x1 + 1, y1, x2 - 1, y1, frame->horizontal, attr);
    put_cell(x2, y1, frame->top_right, attr);
    for (int16_t y = y1 + 1; y < y2; ++y) {
        put_cell(x1, y, frame->vertical, attr);
        fill_cells(x1 + 1, y, x2 - 1, y, ' ', attr);
        put_cell(x2, y, frame->vertical, attr);
    }
    put_cell(x1, y2, frame->bottom_left, attr);
    fill_cells(x1 + 1, y2, x2 - 1, y2, frame->horizontal, attr);
    put_cell(x2, y2, frame->bottom_right, attr);
}

void write_string(int16_t x, int16_t y, const char* text, uint8_t attr) {
    for (; *text != '\0'; ++text, ++x) put_cell(x, y, static_cast<uint8_t>(*text), attr);
}

// Keys with a character return just that, so Enter is 13 whatever its scan code. Keys without one
// return the scan code in the high byte, as in KEY_UP, 0x4800.
uint16_t read_key() {
    uint16_t key = pc_bios_read_key();
    uint8_t ascii = key & 0xFF;
    if (ascii != 0) return ascii;
    return static_cast<uint16_t>((key >> 8) * 256);
}

void draw_backdrop() {
    fill_cells(0, 0, 79, 24, BACKDROP_CHAR, ATTR_BACKDROP);
    draw_frame(0, 0, 79, 2, &DOUBLE_FRAME, ATTR_NORMAL);
    fill_cells(0, 24, 79, 24, ' ', ATTR_NORMAL);
    write_string(22, 1, "Digital Sound System Setup Program", ATTR_NORMAL);
    write_string(BACKDROP_NOTICE_COLUMN, 24, backdrop_notice, ATTR_NORMAL);
}

// The box is sized from the longest of title and items, plus 6 columns, and centred. For the main
// menu the longest text has 16 characters, so w = 22, h = 4, x = 29 and y = 10. Each item is
// centred by its own length.
void draw_menu(const Menu* menu) {
    int n = item_count(menu);
    int longest = string_length(menu->title);
    for (int i = 0; i < n; ++i)
        if (string_length(menu->items[i]) > longest) longest = string_length(menu->items[i]);
    int16_t w = static_cast<int16_t>(longest + 6);
    int16_t h = static_cast<int16_t>(n + 2);
    int16_t x = static_cast<int16_t>((SCREEN_COLUMNS - w) / 2);
    int16_t y = static_cast<int16_t>((SCREEN_ROWS - h) / 2);

    draw_frame(x, y, x + w - 1, y + h - 1, &SINGLE_FRAME, ATTR_NORMAL);
    write_string(x + (w - string_length(menu->title)) / 2, y, menu->title, ATTR_NORMAL);
    for (int i = 0; i < n; ++i) {
        int16_t column = static_cast<int16_t>(x + (w - string_length(menu->items[i])) / 2);
        int16_t row = static_cast<int16_t>(y + 1 + i);
        if (i == menu->selected) {
            fill_cells(x + 1, row, x + w - 2, row, ' ', ATTR_SELECTED);
            write_string(column, row, menu->items[i], ATTR_SELECTED);
        } else {
            write_string(column, row, menu->items[i], ATTR_NORMAL);
        }
    }
}

// Redraws the box before each key, so the highlight follows the selection. The selection stops at
// the first and last item and doesn't wrap.
int run_menu(Menu* menu) {
    const int16_t on_entry = menu->selected;
    uint16_t key;
    do {
        wait_vsync();
        draw_menu(menu);
        key = read_key();
        if (key == KEY_UP) {
            if (menu->selected > 0) --menu->selected;
        } else if (key == KEY_DOWN) {
            // The index test must come first: with the last slot selected, items[selected + 1]
            // would lie outside the array.
            if (menu->selected < MENU_SLOTS - 1 && menu->items[menu->selected + 1] != nullptr &&
                menu->items[menu->selected + 1][0] != '\0')
                ++menu->selected;
        }
    } while (key != KEY_ESC && key != KEY_ENTER);
    if (key == KEY_ESC) {
        menu->selected = on_entry;
        return 1;
    }
    return 0;
}
