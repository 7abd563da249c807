// The PC layer on a terminal, for setup: the 80x25 text cells drawn with
// ncursesw, keys read from the terminal as BIOS keystrokes, clocks from the
// monotonic clock. Mode 13h has nothing to show here; its memory and the DAC
// are kept so that every PC-layer operation exists.
#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <term.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/cp437.h"
#include "platform/dac_store.h"
#include "platform/exit_hooks.h"
#include "platform/pc.h"
#include "platform/pc_clocks.h"
#include "platform/terminal/terminal_keys.h"
#include "platform/type_ahead.h"

namespace {

constexpr int COLUMNS = 80;
constexpr int ROWS = 25;
constexpr uint64_t NS = 1000000000ull;
constexpr int KEY_POLL_MS = 50;  // a key wait looks at signals this often
constexpr int ESC_DELAY_MS = 25;

uint16_t cells[COLUMNS * ROWS];
uint16_t shown[COLUMNS * ROWS];  // what the terminal shows, to skip unchanged frames
bool shown_valid = false;
bool small_message_shown = false;
uint8_t video[PC_VIDEO_BYTES];
bool ctrl_break = false;
int video_mode = PC_MODE_TEXT;
timespec start_time;

enum CursesState { CURSES_NEVER, CURSES_RUNNING, CURSES_LEFT };
CursesState curses_state = CURSES_NEVER;
bool unicode_glyphs = true;   // the locale is UTF-8; otherwise line characters come from the ACS
bool sixteen_colours = false;
short pair_of[128];            // attribute without the blink bit -> colour pair, 0 = none yet
short next_pair = 1;

int input_fd = -1;            // the terminal the keys come from
int empty_ready_reads = 0;    // reads in a row that found input ready, yet no key

volatile sig_atomic_t caught_signal = 0;

extern "C" void on_signal(int number) { caught_signal = number; }

uint64_t now_ns() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec - start_time.tv_sec) * NS + static_cast<uint64_t>(now.tv_nsec) -
           static_cast<uint64_t>(start_time.tv_nsec);
}

// A signal ends the program from the next wait, where the terminal can be
// given back safely.
void check_signal() {
    if (caught_signal != 0) pc_exit(128 + caught_signal);
}

void sleep_until_ns(uint64_t ns) {
    timespec until = start_time;
    until.tv_sec += static_cast<time_t>(ns / NS);
    until.tv_nsec += static_cast<long>(ns % NS);
    if (until.tv_nsec >= static_cast<long>(NS)) {
        until.tv_nsec -= static_cast<long>(NS);
        ++until.tv_sec;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) check_signal();
}

// --- curses ---------------------------------------------------------------------

bool locale_is_utf8() {
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

// The screen goes to standard output when that is the terminal; with the
// result lines sent elsewhere (setup > file) it goes to the controlling terminal.
void start_curses() {
    FILE* screen_out = stdout;
    FILE* screen_in = stdin;
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        FILE* tty = std::fopen("/dev/tty", "r+");
        if (tty == nullptr) {
            std::fprintf(stderr, "setup: needs a terminal to show its menus\n");
            std::fflush(stdout);
            std::exit(1);
        }
        if (!isatty(STDOUT_FILENO)) screen_out = tty;
        if (!isatty(STDIN_FILENO)) screen_in = tty;
    }
    std::setlocale(LC_ALL, "");
    unicode_glyphs = locale_is_utf8();
    std::fflush(stdout);
    SCREEN* terminal = newterm(nullptr, screen_out, screen_in);
    input_fd = fileno(screen_in);
    // A terminal that cannot place the cursor (TERM=dumb) would show the cells as a jumble.
    const char* move_cursor = terminal != nullptr ? tigetstr(const_cast<char*>("cup")) : nullptr;
    if (move_cursor == nullptr || move_cursor == reinterpret_cast<char*>(-1)) {
        if (terminal != nullptr) {
            endwin();
            delscreen(terminal);
        }
        const char* term = std::getenv("TERM");
        std::fprintf(stderr, "setup: cannot use the terminal type \"%s\"\n", term != nullptr ? term : "");
        std::exit(1);
    }
    set_escdelay(ESC_DELAY_MS);  // Esc on its own is a key here, not the start of a sequence
    cbreak();                    // Ctrl+C still interrupts, and ends the program cleanly
    noecho();
    nonl();                      // Enter and Ctrl+M arrive as 13
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    // Arrow keys in both cursor-key modes, for terminals that do not switch
    // to the one their description names.
    define_key("\033[A", KEY_UP);
    define_key("\033[B", KEY_DOWN);
    define_key("\033OA", KEY_UP);
    define_key("\033OB", KEY_DOWN);
    wtimeout(stdscr, KEY_POLL_MS);
    if (has_colors()) {
        start_color();
        sixteen_colours = COLORS >= 16;
    }
    std::memset(pair_of, 0, sizeof pair_of);
    next_pair = 1;
    curses_state = CURSES_RUNNING;
    shown_valid = false;
}

void leave_curses() {
    if (curses_state != CURSES_RUNNING) return;
    endwin();
    curses_state = CURSES_LEFT;
}

// Whatever shows on the terminal is cleared, as the PC's mode set clears its
// screen, when the program's next lines go to that terminal.
void clear_terminal() {
    if (!isatty(STDOUT_FILENO)) return;
    const char* clear = tigetstr(const_cast<char*>("clear"));
    std::fflush(stdout);
    if (clear != nullptr && clear != reinterpret_cast<char*>(-1)) putp(clear);
    else std::fputs("\033[H\033[2J", stdout);
    std::fflush(stdout);
}

void ensure_curses() {
    if (curses_state == CURSES_NEVER) start_curses();
    else if (curses_state == CURSES_LEFT) {
        refresh();  // back into the program's screen mode
        curses_state = CURSES_RUNNING;
        shown_valid = false;
    }
}

// PC colour numbers (blue is 1, red 4) in curses' order (red is 1, blue 4).
constexpr short CURSES_COLOUR[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// The colour pair and attributes for a PC attribute: foreground in the low
// nibble (8..15 bright), background in bits 4..6, bit 7 blinking.
void cell_style(uint8_t attribute, attr_t* attrs, short* pair) {
    const int fg = attribute & 0x0F;
    const int bg = (attribute >> 4) & 0x07;
    *attrs = (attribute & 0x80) != 0 ? A_BLINK : A_NORMAL;
    *pair = 0;
    if (!has_colors()) {
        // Light backgrounds show reversed, bright letters bold.
        if (bg == 7) *attrs |= A_REVERSE;
        if (fg >= 8) *attrs |= A_BOLD;
        return;
    }
    if (!sixteen_colours && fg >= 8) *attrs |= A_BOLD;
    const int key = attribute & 0x7F;
    if (pair_of[key] == 0 && next_pair < COLOR_PAIRS) {
        short foreground = CURSES_COLOUR[fg & 7];
        if (sixteen_colours && fg >= 8) foreground = static_cast<short>(foreground + 8);
        init_pair(next_pair, foreground, CURSES_COLOUR[bg]);
        pair_of[key] = next_pair++;
    }
    *pair = pair_of[key];
}

// Line and shade characters where the terminal cannot show Unicode.
chtype acs_glyph(uint8_t code) {
    switch (code) {
        case 0xDA: case 0xC9: case 0xD5: case 0xD6: return ACS_ULCORNER;
        case 0xBF: case 0xBB: case 0xB8: case 0xB7: return ACS_URCORNER;
        case 0xC0: case 0xC8: case 0xD4: case 0xD3: return ACS_LLCORNER;
        case 0xD9: case 0xBC: case 0xBE: case 0xBD: return ACS_LRCORNER;
        case 0xC4: case 0xCD: return ACS_HLINE;
        case 0xB3: case 0xBA: return ACS_VLINE;
        case 0xB0: case 0xB1: case 0xB2: return ACS_CKBOARD;
        case 0xDB: return ACS_BLOCK;
        default: return code >= 0x20 && code < 0x7F ? code : (code == 0 ? ' ' : '?');
    }
}

void draw_cell(int x, int y, uint16_t cell) {
    attr_t attrs;
    short pair;
    cell_style(static_cast<uint8_t>(cell >> 8), &attrs, &pair);
    const uint8_t code = cell & 0xFF;
    if (unicode_glyphs) {
        wchar_t text[2] = {static_cast<wchar_t>(cp437_to_unicode(code)), L'\0'};
        cchar_t glyph;
        setcchar(&glyph, text, attrs, pair, nullptr);
        mvadd_wch(y, x, &glyph);  // the bottom-right cell reports an error, yet is drawn
    } else {
        mvaddch(y, x, acs_glyph(code) | attrs | COLOR_PAIR(pair));
    }
}

bool terminal_too_small() { return LINES < ROWS || COLS < COLUMNS; }

// Shows the cells as they are now, with the cursor in the top-left cell
// where the mode set left it. A terminal too small for them shows one line
// saying so until it is made larger.
void draw() {
    if (curses_state != CURSES_RUNNING) return;
    if (terminal_too_small()) {
        if (small_message_shown) return;
        erase();
        char message[128];
        std::snprintf(message, sizeof message, "setup needs a terminal of at least %dx%d; this one is %dx%d.",
                      COLUMNS, ROWS, COLS, LINES);
        mvaddnstr(0, 0, message, COLS);
        mvaddnstr(1, 0, "Enlarge it to go on, or press Ctrl+C to quit.", COLS);
        move(0, 0);
        refresh();
        small_message_shown = true;
        shown_valid = false;
        return;
    }
    small_message_shown = false;
    if (shown_valid && std::memcmp(shown, cells, sizeof cells) == 0) return;
    if (!shown_valid) erase();
    for (int y = 0; y < ROWS; ++y)
        for (int x = 0; x < COLUMNS; ++x) {
            const uint16_t cell = cells[y * COLUMNS + x];
            if (!shown_valid || shown[y * COLUMNS + x] != cell) draw_cell(x, y, cell);
        }
    std::memcpy(shown, cells, sizeof cells);
    shown_valid = true;
    curs_set(1);
    move(0, 0);
    refresh();
}

// --- keys -------------------------------------------------------------------------

// A read that gave no key: when the terminal has hung up (its other side
// closed, with no SIGHUP sent to us) or its input has ended, every further
// read returns at once with nothing, and nobody is left to answer the menus.
// That ends the program as SIGHUP does, from the next wait.
void check_input_ended() {
    pollfd input = {input_fd, POLLIN, 0};
    if (poll(&input, 1, 0) < 0) return;  // a signal: its own check follows
    if ((input.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        caught_signal = SIGHUP;
    } else if ((input.revents & POLLIN) != 0) {
        // Ready, yet the read gave nothing: the end of the input, unless a
        // key arrived just after the read gave up (or its bytes made no
        // character), which the next read takes. At the end of the input
        // every read returns at once, so many in a row cost no time.
        if (++empty_ready_reads >= 100) caught_signal = SIGHUP;
    } else {
        empty_ready_reads = 0;
    }
}

// The keystrokes of one read of the terminal into the type-ahead buffer;
// false when none came within the poll time. Keys typed while the terminal is
// too small to show the menus are dropped: they would move through menus the
// user cannot see.
bool read_terminal_keys() {
    wint_t ch;
    int kind = get_wch(&ch);
    if (kind == ERR) {
        check_input_ended();
        return false;
    }
    empty_ready_reads = 0;
    if (kind == KEY_CODE_YES && ch == KEY_RESIZE) {
        shown_valid = false;
        small_message_shown = false;
        draw();
        return false;
    }
    if (terminal_too_small()) return false;
    std::vector<TerminalInput> read = {{kind == KEY_CODE_YES, static_cast<uint32_t>(ch)}};
    if (!read[0].key_code && ch == 27) {
        // What came with the Esc tells what it was: all that waits right behind it.
        wtimeout(stdscr, 0);
        for (kind = get_wch(&ch); kind != ERR; kind = get_wch(&ch)) {
            if (kind == KEY_CODE_YES && ch == KEY_RESIZE) shown_valid = small_message_shown = false;
            else read.push_back({kind == KEY_CODE_YES, static_cast<uint32_t>(ch)});
        }
        wtimeout(stdscr, KEY_POLL_MS);
    }
    bool any = false;
    for (const uint16_t key : terminal_read_keys(read)) {
        type_ahead_store(key);
        any = true;
    }
    return any;
}

}  // namespace

// --- video ---------------------------------------------------------------------------

void pc_set_video_mode(int mode) {
    video_mode = mode;
    if (mode == PC_MODE_GRAPHICS) {
        std::memset(video, 0, sizeof video);
        dac_load_bios_colours();
        return;
    }
    for (uint16_t& cell : cells) cell = 0x0720;
    if (curses_state == CURSES_NEVER) {
        start_curses();
        draw();
    } else {
        // The program is done with its screen: the terminal becomes a plain
        // terminal again, cleared, for the lines the program prints next.
        leave_curses();
        clear_terminal();
    }
}

uint8_t* pc_video_memory() { return video; }
uint16_t* pc_text_cells() { return cells; }

void pc_wait_retrace() {
    check_signal();
    sleep_until_ns(retrace_boundary_ns(retraces_by_ns(now_ns()) + 1));
    draw();
}

void pc_load_dac_block(int first, int count, const uint8_t* rgb) { dac_load_block(first, count, rgb); }

void pc_write_dac_entry(int index, uint8_t red, uint8_t green, uint8_t blue) {
    dac_write_entry(index, red, green, blue);
}

// --- keyboard ---------------------------------------------------------------------

bool pc_key_waiting() {
    check_signal();
    if (type_ahead_console_has_char()) return true;
    if (curses_state != CURSES_RUNNING) return false;
    draw();
    wtimeout(stdscr, 1);  // a poll that finds nothing gives the processor away for a moment
    read_terminal_keys();
    wtimeout(stdscr, KEY_POLL_MS);
    return type_ahead_console_has_char();
}

uint16_t pc_bios_read_key() {
    if (!type_ahead_has_key()) ensure_curses();
    while (!type_ahead_has_key()) {
        check_signal();
        draw();
        read_terminal_keys();
    }
    return type_ahead_take_bios_key();
}

int pc_read_char() {
    if (!type_ahead_console_has_char()) ensure_curses();
    while (!type_ahead_console_has_char()) {
        check_signal();
        draw();
        read_terminal_keys();
    }
    return type_ahead_take_console_char();
}

// --- clocks --------------------------------------------------------------------------

uint32_t pc_bios_ticks() {
    return static_cast<uint32_t>(bios_ticks_by_ns(now_ns()));
}

uint32_t pc_calendar_time() { return static_cast<uint32_t>(std::time(nullptr)); }

void pc_delay_ms(uint32_t ms) {
    check_signal();
    sleep_until_ns(now_ns() + uint64_t{ms} * 1000000u);
}

// --- DOS ------------------------------------------------------------------------------

bool pc_get_ctrl_break() { return ctrl_break; }
void pc_set_ctrl_break(bool on) { ctrl_break = on; }

void pc_start() {
    clock_gettime(CLOCK_MONOTONIC, &start_time);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;  // no SA_RESTART: sleeps and key waits wake up to look
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    sigaction(SIGQUIT, &action, nullptr);  // Ctrl+\ is a key the terminal turns into a signal
    // An exit that bypasses pc_exit still gives the terminal back.
    std::atexit([] { leave_curses(); });
    dac_load_bios_colours();
}

void pc_exit(int status) {
    exit_hooks_run();
    leave_curses();
    std::fflush(stdout);
    std::exit(status);
}
