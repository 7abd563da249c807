// The PC in a browser: mode 13h and its DAC, or the text screen, to the page
// (which draws them through the display unit, web_display.cpp), the
// keyboard as the DOS console, and the BIOS, retrace and sound timer clocks
// from the page's one clock.
//
// The system polls (key test, clock read) in tight loops as it did on the PC.
// The program has one thread: each poll runs the sound kit's timer calls that
// fell due and shows a frame when a retrace boundary has passed, and where
// poll_rule.h lets it sleep it sleeps until the next thing that can change
// what the program sees. Built in two ways:
//  - on the page's own thread (teasreel.js): a sleep gives the browser its
//    turn (emscripten_sleep, with ASYNCIFY), and keys come as the window's
//    key events;
//  - in a worker of its own (teasreel-blocking.js, TEASREEL_WEB_WORKER): a
//    sleep blocks the worker (teasreel-worker.js, Atomics.wait) until its end
//    or until the page hands over a key, which it queues in shared memory.
#include <emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/dac_store.h"
#include "platform/display/dos_console.h"
#include "platform/exit_hooks.h"
#include "platform/pc.h"
#include "platform/pc_clocks.h"
#include "platform/poll_rule.h"
#include "platform/real_machine.h"
#include "platform/trace.h"
#include "platform/type_ahead.h"
#include "platform/web/web_keys.h"
#include "platform/web/web_machine.h"

// --- the page's side (teasreel-page.js keeps the canvas and the text screen) ---
EM_JS(void, page_show_frame, (const uint8_t* video, const uint8_t* dac), { teasreelPage.showFrame(HEAPU8, video, dac); });
EM_JS(void, page_show_text, (const uint16_t* cells), { teasreelPage.showText(HEAPU8, cells); });
EM_JS(void, page_set_mode, (int mode), { teasreelPage.setMode(mode); });
EM_JS(void, page_machine_event, (const char* what), { teasreelPage.machineEvent(UTF8ToString(what)); });
EM_JS(void, page_program_ended, (int status), { teasreelPage.programEnded(status); });
EM_JS(int, page_trace_wanted, (), { return teasreelPage.traceWanted() ? 1 : 0; });
EM_JS(void, page_trace_text, (const char* text, int size), { teasreelPage.traceText(UTF8ToString(text, size)); });
#ifdef TEASREEL_WEB_WORKER
// The page's clock (its performance.now()), read in the worker.
EM_JS(double, page_now_ms, (), { return teasreelPage.now(); });
// Blocks the worker for up to ms, less when the page hands over a key.
EM_JS(void, page_wait_ms, (double ms), { teasreelPage.wait(ms); });
// The next key the page handed over: KeyboardEvent.code and .key into the
// buffers, and Shift, Ctrl, Alt as bits 0-2; -1 when there is none.
EM_JS(int, page_next_key, (char* code, int code_size, char* key, int key_size), {
    const k = teasreelPage.nextKey();
    if (!k) return -1;
    stringToUTF8(k.code, code, code_size);
    stringToUTF8(k.key, key, key_size);
    return k.flags;
});
#endif

namespace {

// --- clocks -------------------------------------------------------------------
// The PC's retrace and BIOS tick (pc_clocks.h) are both counted from the
// start of the program on the page's one clock, so they never drift.
constexpr double POLL_YIELD_MS = 10;  // at most, when nothing falls due sooner

double start_ms = 0;

double now_ms() { return web_now_ms() - start_ms; }
uint64_t now_ns() { return static_cast<uint64_t>(now_ms() * 1e6); }
uint64_t ns_of(double ms) { return ms <= 0 ? 0 : static_cast<uint64_t>(ms * 1e6); }
uint64_t frame_at(double ms) { return retraces_by_ns(ns_of(ms)); }
double frame_start(uint64_t k) { return static_cast<double>(retrace_boundary_ns(k)) / 1e6; }
uint64_t ticks_at(double ms) { return bios_ticks_by_ns(ns_of(ms)); }
double tick_start(uint64_t k) { return static_cast<double>(bios_tick_ns(k)) / 1e6; }

// --- the screen -----------------------------------------------------------------
constexpr int WIDTH = 320;
constexpr int HEIGHT = 200;

uint8_t video_memory[WIDTH * HEIGHT];
uint16_t text_cells[80 * 25];
int video_mode = PC_MODE_TEXT;

// What the page was last given, to skip frames that would show the same.
uint8_t shown_video[WIDTH * HEIGHT];
uint8_t shown_dac[DAC_BYTES];
uint16_t shown_cells[80 * 25];
bool repaint = true;
uint64_t last_frame = 0;
// Frame boundaries the program's polls have seen pass since it last waited
// for a retrace: counted in its own steps, so a stall of the browser (which
// lets many pass in one poll) does not make a retrace-driven program look
// like one that draws without waiting.
int frames_polled_since_wait = 3;
bool entry_0_written = false;  // the flash: the page notes the first write of entry 0

// Gives the page the screen as it is now: video memory and the DAC, or the
// text cells (which standard output writes, web_console_write).
void present() {
    if (video_mode == PC_MODE_TEXT) {
        if (!repaint && std::memcmp(shown_cells, text_cells, sizeof text_cells) == 0) return;
        std::memcpy(shown_cells, text_cells, sizeof text_cells);
        repaint = false;
        page_show_text(shown_cells);
        return;
    }
    if (!repaint && std::memcmp(shown_dac, dac_entries(), DAC_BYTES) == 0 &&
        std::memcmp(shown_video, video_memory, sizeof video_memory) == 0)
        return;
    std::memcpy(shown_video, video_memory, sizeof video_memory);
    std::memcpy(shown_dac, dac_entries(), DAC_BYTES);
    repaint = false;
    page_show_frame(shown_video, shown_dac);
}

#ifdef TEASREEL_WEB_WORKER
// The keys the page handed over since the last look, into the type-ahead
// buffer (the page keeps the browser's own keys for itself).
void take_page_keys() {
    char code[32], key[32];
    for (int flags; (flags = page_next_key(code, sizeof code, key, sizeof key)) >= 0;) {
        const WebKeyState state = web_key_state(code, key, flags & 1, flags & 2, flags & 4);
        const uint16_t bios_key = web_bios_key(code, state);
        if (bios_key != 0) type_ahead_store(bios_key);
    }
}
#else
void take_page_keys() {}

// Keys with Ctrl or Meta, and F5, F11 and F12, still reach the browser too
// (reload, full screen, its own tools); every other key the show takes.
EM_BOOL on_key_down(int, const EmscriptenKeyboardEvent* event, void*) {
    const WebKeyState state = web_key_state(event->code, event->key, event->shiftKey, event->ctrlKey, event->altKey);
    const uint16_t bios_key = web_bios_key(event->code, state);
    if (bios_key != 0) type_ahead_store(bios_key);
    if (event->ctrlKey || event->metaKey) return EM_FALSE;
    if (std::strcmp(event->code, "F5") == 0 || std::strcmp(event->code, "F11") == 0 ||
        std::strcmp(event->code, "F12") == 0)
        return EM_FALSE;
    return bios_key != 0 ? EM_TRUE : EM_FALSE;
}
#endif

// --- ending ---------------------------------------------------------------------
bool ctrl_break = false;

// After the browser's turn: the timer calls that fell due, then the frame of
// a retrace that has passed since the last one shown. A program that waits
// for the retraces draws just after each (on the PC, within the beam's
// return): its frames are shown where it waits, never one drawn halfway.
// One that has polled through more than two boundaries without waiting
// draws without the retrace, and has its frames shown at the boundaries.
void catch_up() {
    take_page_keys();
    const double now = now_ms();
    web_run_due_timer_calls(web_now_ms());
    const uint64_t frame = frame_at(now);
    if (frame != last_frame) {
        last_frame = frame;
        if (++frames_polled_since_wait > 2) present();
    }
}

// Gives the browser its turn for about ms milliseconds (at least one turn);
// in the worker, blocks for ms or until a key comes.
void yield_ms(double ms) {
#ifdef TEASREEL_WEB_WORKER
    page_wait_ms(std::max(0.0, ms));
#else
    emscripten_sleep(static_cast<unsigned>(std::max(0.0, std::ceil(ms))));
#endif
    catch_up();
}

// A poll that found nothing: the browser's turn until something can change
// for the program: the next timer call, retrace boundary or BIOS tick, or a
// key (which the turn's end sees); at most POLL_YIELD_MS.
void yield_poll() {
    const double now = now_ms();
    const double next_tick = tick_start(ticks_at(now) + 1);
    double until = std::min(frame_start(frame_at(now) + 1), web_next_timer_call_ms() - start_ms);
    until = std::min(until, next_tick);
    until = std::min(until, now + POLL_YIELD_MS);
    yield_ms(until - now);
}

// The page's trace hook (?trace): the event log, a line at a time, to the page.
ssize_t trace_to_page(void*, const char* text, size_t size) {
    page_trace_text(text, static_cast<int>(size));
    return static_cast<ssize_t>(size);
}

void start_trace() {
    if (!page_trace_wanted()) return;
    std::FILE* file = fopencookie(nullptr, "w", cookie_io_functions_t{nullptr, trace_to_page, nullptr, nullptr});
    char zero[64];
    std::snprintf(zero, sizeof zero, "performance.now() %.3f ms", start_ms);
    trace_start(file, "web", zero);
}

}  // namespace

#ifdef TEASREEL_WEB_WORKER
double web_now_ms() { return page_now_ms(); }
#else
double web_now_ms() { return emscripten_get_now(); }
#endif

// Standard output, a byte at a time as the page receives it: onto the text
// screen at the cursor, as DOS's console wrote it.
extern "C" EMSCRIPTEN_KEEPALIVE void web_console_write(int byte) {
    const char c = static_cast<char>(byte);
    dos_console_write(&c, 1);
}

// --- the PC layer -----------------------------------------------------------------

void pc_start() {
    start_ms = web_now_ms();
    start_trace();
    for (uint16_t& cell : text_cells) cell = 0x0720;
    dac_load_bios_colours();
#ifndef TEASREEL_WEB_WORKER
    emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_TRUE, on_key_down);
#endif
}

void pc_exit(int status) {
    if (trace_on()) trace_end(now_ns(), status);
    exit_hooks_run();
    std::fflush(stdout);
    std::fflush(stderr);
#ifndef TEASREEL_WEB_WORKER
    emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_TRUE, nullptr);
#endif
    present();  // what it wrote last
    page_program_ended(status);
    std::exit(status);
}

void pc_set_video_mode(int mode) {
    poll_rule_step();
    if (trace_on()) trace_mode(now_ns(), mode);
    std::fflush(stdout);  // what was written before the switch belongs to the old screen
    present();
    video_mode = mode == PC_MODE_GRAPHICS ? PC_MODE_GRAPHICS : PC_MODE_TEXT;
    dos_console_mode(video_mode);
    if (video_mode == PC_MODE_GRAPHICS) {
        std::memset(video_memory, 0, sizeof video_memory);
        dac_load_bios_colours();
    } else {
        for (uint16_t& cell : text_cells) cell = 0x0720;
    }
    page_set_mode(video_mode);
    repaint = true;
    present();
    yield_ms(0);
}

uint8_t* pc_video_memory() { return video_memory; }
uint16_t* pc_text_cells() { return text_cells; }

void pc_wait_retrace() {
    poll_rule_step();
    const uint64_t next = frame_at(now_ms()) + 1;
    const double when = frame_start(next);
    do {
        yield_ms(when - now_ms());
    } while (now_ms() < when);
    last_frame = frame_at(now_ms());
    frames_polled_since_wait = 0;
    if (trace_on()) trace_retrace();
    present();
}

void pc_load_dac_block(int first, int count, const uint8_t* rgb) { real_load_dac_block(now_ns, first, count, rgb); }

void pc_write_dac_entry(int index, uint8_t red, uint8_t green, uint8_t blue) {
    if (real_write_dac_entry(now_ns, index, red, green, blue) == 0 && !entry_0_written) {
        entry_0_written = true;
        page_machine_event("dac entry 0");
    }
}

bool pc_key_waiting() {
    catch_up();
    if (type_ahead_console_has_char()) return true;
    if (poll_may_sleep(Poll::key_test, 0)) yield_poll();
    return type_ahead_console_has_char();
}

int pc_read_char() {
    poll_rule_step();
    while (!type_ahead_console_has_char()) yield_poll();
    const int c = type_ahead_take_console_char();
    if (trace_on()) trace_key(now_ns(), false, static_cast<uint16_t>(c));
    return c;
}

uint16_t pc_bios_read_key() {
    poll_rule_step();
    while (!type_ahead_has_key()) yield_poll();
    const uint16_t key = type_ahead_take_bios_key();
    if (trace_on()) trace_key(now_ns(), true, key);
    return key;
}

uint32_t pc_bios_ticks() {
    catch_up();
    uint64_t ticks = ticks_at(now_ms());
    if (poll_may_sleep(Poll::clock_read, ticks)) {  // a busy wait on the clock: the browser's turn meanwhile
        yield_poll();
        ticks = ticks_at(now_ms());
    }
    return static_cast<uint32_t>(ticks);
}

// The page notes it: the simulated PC given the same time draws the same starfield.
uint32_t pc_calendar_time() {
    const auto now = static_cast<uint32_t>(std::time(nullptr));
    char note[32];
    std::snprintf(note, sizeof note, "calendar %u", static_cast<unsigned>(now));
    page_machine_event(note);
    return now;
}

void pc_delay_ms(uint32_t ms) {
    poll_rule_step();
    const double until = static_cast<double>(delay_end_ns(static_cast<uint64_t>(now_ms() * 1e6), ms)) / 1e6;
    do {
        yield_ms(until - now_ms());
    } while (now_ms() < until);
}

bool pc_get_ctrl_break() {
    if (trace_on()) trace_ctrl_break(now_ns(), false, ctrl_break);
    return ctrl_break;
}

void pc_set_ctrl_break(bool on) {
    if (trace_on()) trace_ctrl_break(now_ns(), true, on);
    ctrl_break = on;
}
