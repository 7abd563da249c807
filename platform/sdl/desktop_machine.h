// Inside the desktop machine: what its service files (video, surface,
// screenshot, input, time, exit) share. Not for the system's own code.
#pragma once
#include <SDL.h>

#include <csignal>
#include <cstdint>

#include "platform/display/display.h"

namespace desktop {

constexpr int WIDTH = SOURCE_WIDTH;
constexpr int HEIGHT = SOURCE_HEIGHT;

// --- video (video_sdl.cpp) ------------------------------------------------------
extern uint8_t video_memory[WIDTH * HEIGHT];
extern uint16_t text_cells[TEXT_COLUMNS * TEXT_ROWS];
// The window shows the text screen (the show has ended in text mode) rather than mode 13h.
extern bool showing_text;
extern int video_mode;  // the last mode set: PC_MODE_TEXT or PC_MODE_GRAPHICS
// What the window shows now, to skip frames that would show the same.
extern uint8_t shown_video[WIDTH * HEIGHT];
extern SDL_Window* window;
extern bool window_shown;
extern bool full_screen;
extern bool repaint;          // the window needs drawing whatever it shows (exposed, resized)
extern uint64_t last_frame;   // the retrace whose frame was shown last

[[noreturn]] void fail(const char* what);
void open_window();
void close_window();
bool frame_waiting();  // video memory or the DAC differ from what the window shows
void present();        // shows video memory through the DAC (or the text screen)
DisplayState shown_state();  // what the window shows: mode 13h or the text screen

// --- screenshots (screenshot_sdl.cpp) ---------------------------------------------
// The picture as the card puts it out (320x200 or the 720x400 text screen),
// or with as_shown the window's pixels with its look.
void save_screenshot(bool as_shown);
// When the show has ended in text mode with its standard output not on a
// terminal: the window shows the text screen until a key, a click or closing it.
void hold_text_screen();

// --- input (input_sdl.cpp) ----------------------------------------------------------
void register_wake_event();
void watch_display_connection();  // once the window is open
// Takes the window's events, ends the program when asked to, and shows the
// frame of a retrace that has passed since the last one shown.
void pump();
// Sleeps until an event of the window, a timer tick (when timer_ticks) or
// the instant until (since the start); true when an event or a tick ended it.
bool wait_for_window(uint64_t until, bool timer_ticks);

// --- time (time_sdl.cpp) -------------------------------------------------------------
constexpr uint64_t NEVER = ~0ull;
void start_clock();
uint64_t now_ns();  // since the start
uint64_t since_start(uint64_t monotonic_ns);  // a CLOCK_MONOTONIC time as one since the start
uint64_t frame_at(uint64_t ns);
void sleep_until_ns(uint64_t ns);
// What can end a wait besides an event of the window and a frame to show:
// nothing else; or (a key test's sleep) the kit's next timer call, which
// changes the program's counters; or (a clock read's sleep) that and the
// next BIOS tick. A loop of key tests alone does not read the clock, so a
// BIOS tick changes nothing it can see.
enum class Until { event, timer_call, change };
void wait_for_change(uint64_t until, Until what);

// --- ending (exit_sdl.cpp) -------------------------------------------------------------
extern volatile sig_atomic_t caught_signal;
extern int quit_status;  // set when the window was closed
void end_if_asked();     // ends the program when a signal or the window asked for it

}  // namespace desktop
