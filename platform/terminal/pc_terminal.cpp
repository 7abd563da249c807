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
#include <deque>

#include "platform/bios_palette.h"
#include "platform/cp437.h"
#include "platform/pc.h"

namespace {

constexpr int COLUMNS = 80;
constexpr int ROWS = 25;
constexpr uint64_t NS = 1000000000ull;
constexpr double RETRACE_HZ = 70.086;
constexpr int KEY_POLL_MS = 50;  // a key wait looks at signals this often
constexpr int ESC_DELAY_MS = 25;

uint16_t cells[COLUMNS * ROWS];
uint16_t shown[COLUMNS * ROWS];  // what the terminal shows, to skip unchanged frames
bool shown_valid = false;
bool small_message_shown = false;
uint8_t video[64000];
uint8_t dac[768];
bool ctrl_break = false;
int video_mode = PC_MODE_TEXT;
timespec start_time;

enum CursesState { CURSES_NEVER, CURSES_RUNNING, CURSES_LEFT };
CursesState curses_state = CURSES_NEVER;
bool unicode_glyphs = true;   // the locale is UTF-8; otherwise line characters come from the ACS
bool sixteen_colours = false;
short pair_of[128];            // attribute without the blink bit -> colour pair, 0 = none yet
short next_pair = 1;

std::deque<uint16_t> typed;   // keystrokes read ahead by pc_key_waiting
int console_scan = -1;        // scan code still owed to pc_read_char
int input_fd = -1;            // the terminal the keys come from
int empty_ready_reads = 0;    // reads in a row that found input ready, yet no key

volatile sig_atomic_t caught_signal = 0;
bool exiting = false;
constexpr int MAX_EXIT_HOOKS = 16;
void (*exit_hooks[MAX_EXIT_HOOKS])();
int exit_hook_count = 0;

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

uint16_t bios_key_for_ascii(int ascii) {
    // Scan codes of the keys that give these characters on a US keyboard.
    static const char* const rows[] = {"1234567890", "qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static const int first_scan[] = {0x02, 0x10, 0x1E, 0x2C};
    int scan = 0;
    switch (ascii) {
        case 13: scan = 0x1C; break;
        case 27: scan = 0x01; break;
        case 8: scan = 0x0E; break;
        case 9: scan = 0x0F; break;
        case ' ': scan = 0x39; break;
        default: {
            int lower = ascii >= 'A' && ascii <= 'Z' ? ascii - 'A' + 'a' : ascii;
            for (int r = 0; r < 4 && scan == 0; ++r) {
                const char* at = lower != 0 ? std::strchr(rows[r], lower) : nullptr;
                if (at != nullptr) scan = first_scan[r] + static_cast<int>(at - rows[r]);
            }
        }
    }
    return static_cast<uint16_t>(scan << 8 | ascii);
}

// The BIOS keystroke for a curses key, or 0 for one the PC has no key for.
uint16_t bios_key_for_curses(int code) {
    switch (code) {
        case KEY_UP: return 0x4800;
        case KEY_DOWN: return 0x5000;
        case KEY_LEFT: return 0x4B00;
        case KEY_RIGHT: return 0x4D00;
        case KEY_HOME: return 0x4700;
        case KEY_END: return 0x4F00;
        case KEY_PPAGE: return 0x4900;
        case KEY_NPAGE: return 0x5100;
        case KEY_IC: return 0x5200;
        case KEY_DC: return 0x5300;
        case KEY_ENTER: return 0x1C0D;
        case KEY_BACKSPACE: return 0x0E08;
        case KEY_F(11): return 0x8500;
        case KEY_F(12): return 0x8600;
        default:
            if (code >= KEY_F(1) && code <= KEY_F(10)) return static_cast<uint16_t>((0x3B + code - KEY_F(1)) << 8);
            return 0;
    }
}

uint16_t bios_key_for_char(wint_t ch) {
    if (ch < 0x80) return bios_key_for_ascii(static_cast<int>(ch));
    for (int code = 0x80; code < 0x100; ++code)  // a letter the PC's character set has
        if (cp437_to_unicode(static_cast<uint8_t>(code)) == static_cast<char32_t>(ch))
            return static_cast<uint16_t>(code);
    return 0;
}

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

// One keystroke from the terminal, or 0 when none came within the poll time.
// Keys typed while the terminal is too small to show the menus are dropped:
// they would move through menus the user cannot see.
uint16_t poll_terminal_key() {
    wint_t ch;
    int kind = get_wch(&ch);
    if (kind == ERR) {
        check_input_ended();
        return 0;
    }
    empty_ready_reads = 0;
    if (terminal_too_small() && !(kind == KEY_CODE_YES && ch == KEY_RESIZE)) return 0;
    if (kind == KEY_CODE_YES) {
        if (ch == KEY_RESIZE) {
            shown_valid = false;
            small_message_shown = false;
            draw();
            return 0;
        }
        return bios_key_for_curses(static_cast<int>(ch));
    }
    if (ch == 27) {
        // Esc with more input right behind it is Alt with a key, or a key
        // sequence the terminal's description lacks: no key of the PC's Esc.
        // Esc right behind Esc is two presses of Esc, though: the first is
        // the key and the second is looked at on its own by the next read.
        wtimeout(stdscr, 0);
        wint_t after;
        int kind_after = get_wch(&after);
        bool followed = kind_after != ERR;
        if (kind_after == OK && after == 27) {
            unget_wch(27);
            followed = false;
        } else {
            for (; kind_after != ERR; kind_after = get_wch(&after))
                if (kind_after == KEY_CODE_YES && after == KEY_RESIZE) shown_valid = small_message_shown = false;
        }
        wtimeout(stdscr, KEY_POLL_MS);
        if (followed) return 0;
        return bios_key_for_ascii(27);
    }
    return bios_key_for_char(ch);
}

}  // namespace

// --- video ---------------------------------------------------------------------------

void pc_set_video_mode(int mode) {
    video_mode = mode;
    if (mode == PC_MODE_GRAPHICS) {
        std::memset(video, 0, sizeof video);
        std::memcpy(dac, bios_default_dac, sizeof dac);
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
    const uint64_t now = now_ns();
    uint64_t frame = static_cast<uint64_t>(static_cast<double>(now) * RETRACE_HZ / 1e9) + 1;
    uint64_t boundary = static_cast<uint64_t>(static_cast<double>(frame) * 1e9 / RETRACE_HZ);
    while (boundary <= now) boundary = static_cast<uint64_t>(static_cast<double>(++frame) * 1e9 / RETRACE_HZ);
    sleep_until_ns(boundary);
    draw();
}

void pc_load_dac_block(int first, int count, const uint8_t* rgb) {
    for (int i = 0; i < count && first + i < 256; ++i)
        if (first + i >= 0)
            for (int c = 0; c < 3; ++c) dac[(first + i) * 3 + c] = rgb[i * 3 + c] & 0x3F;
}

void pc_write_dac_entry(int index, uint8_t red, uint8_t green, uint8_t blue) {
    uint8_t* entry = dac + (index & 0xFF) * 3;
    entry[0] = red & 0x3F;
    entry[1] = green & 0x3F;
    entry[2] = blue & 0x3F;
}

// --- keyboard ---------------------------------------------------------------------

bool pc_key_waiting() {
    check_signal();
    if (console_scan >= 0 || !typed.empty()) return true;
    if (curses_state != CURSES_RUNNING) return false;
    draw();
    wtimeout(stdscr, 1);  // a poll that finds nothing gives the processor away for a moment
    uint16_t key = poll_terminal_key();
    wtimeout(stdscr, KEY_POLL_MS);
    if (key != 0) typed.push_back(key);
    return key != 0;
}

uint16_t pc_bios_read_key() {
    console_scan = -1;
    if (!typed.empty()) {
        uint16_t key = typed.front();
        typed.pop_front();
        return key;
    }
    ensure_curses();
    for (;;) {
        check_signal();
        draw();
        uint16_t key = poll_terminal_key();
        if (key != 0) return key;
    }
}

int pc_read_char() {
    if (console_scan >= 0) {
        int scan = console_scan;
        console_scan = -1;
        return scan;
    }
    uint16_t key = pc_bios_read_key();
    if ((key & 0xFF) == 0) console_scan = key >> 8;
    return key & 0xFF;
}

// --- clocks --------------------------------------------------------------------------

uint32_t pc_bios_ticks() {
    return static_cast<uint32_t>(static_cast<unsigned __int128>(now_ns()) * 1193182u / (65536ull * NS));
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
    std::memcpy(dac, bios_default_dac, sizeof dac);
}

void pc_at_exit(void (*fn)()) {
    if (fn == nullptr) return;
    for (int i = 0; i < exit_hook_count; ++i)
        if (exit_hooks[i] == fn) return;
    if (exit_hook_count < MAX_EXIT_HOOKS) exit_hooks[exit_hook_count++] = fn;
}

void pc_exit(int status) {
    if (!exiting) {
        exiting = true;
        while (exit_hook_count > 0) exit_hooks[--exit_hook_count]();
    }
    leave_curses();
    std::fflush(stdout);
    std::exit(status);
}
