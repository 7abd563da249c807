#include "platform/display/dos_console.h"

#include <cstdio>
#include <cstring>

#include "platform/pc.h"

namespace {

constexpr int COLUMNS = 80, ROWS = 25;
constexpr uint16_t BLANK = 0x0720;  // a space in light grey on black

bool text_mode = true;
int cursor_x = 0, cursor_y = 0;
#ifdef __GLIBC__
std::FILE* real_stdout = nullptr;
#endif

void new_line(uint16_t* cells) {
    cursor_x = 0;
    if (++cursor_y < ROWS) return;
    std::memmove(cells, cells + COLUMNS, sizeof(uint16_t) * COLUMNS * (ROWS - 1));
    for (int x = 0; x < COLUMNS; ++x) cells[(ROWS - 1) * COLUMNS + x] = BLANK;
    cursor_y = ROWS - 1;
}

// The character keeps the attribute its cell has, as the BIOS teletype does.
void put(uint16_t* cells, uint8_t c) {
    uint16_t& cell = cells[cursor_y * COLUMNS + cursor_x];
    const uint16_t attribute = (cell >> 8) != 0 ? static_cast<uint16_t>(cell & 0xFF00) : 0x0700;
    cell = static_cast<uint16_t>(attribute | c);
    if (++cursor_x == COLUMNS) new_line(cells);
}

#ifdef __GLIBC__
ssize_t write_through(void*, const char* bytes, size_t size) {
    const size_t written = std::fwrite(bytes, 1, size, real_stdout);
    std::fflush(real_stdout);  // a flush of stdout is a flush of where it goes
    dos_console_write(bytes, size);
    return static_cast<ssize_t>(written);
}
#endif

}  // namespace

void dos_console_write(const char* bytes, unsigned long size) {
    if (!text_mode) return;
    uint16_t* cells = pc_text_cells();
    if (cells == nullptr) return;
    for (unsigned long i = 0; i < size; ++i) {
        const auto c = static_cast<uint8_t>(bytes[i]);
        switch (c) {
            case '\n': new_line(cells); break;  // the C library writes CR LF in text mode
            case '\r': cursor_x = 0; break;
            case '\t':
                do put(cells, ' ');
                while (cursor_x % 8 != 0);
                break;
            case '\b':
                if (cursor_x > 0) --cursor_x;
                break;
            case '\a': break;
            default: put(cells, c); break;
        }
    }
}

void dos_console_mode(int mode) {
    text_mode = mode == PC_MODE_TEXT;
    cursor_x = cursor_y = 0;
}

void dos_console_start() {
#ifdef __GLIBC__
    if (real_stdout != nullptr) return;
    cookie_io_functions_t functions{};
    functions.write = write_through;
    std::fflush(stdout);
    std::FILE* console = fopencookie(nullptr, "w", functions);
    if (console == nullptr) return;
    setvbuf(console, nullptr, _IONBF, 0);
    real_stdout = stdout;
    stdout = console;  // glibc's stdout is a variable that may be set
#endif
}
