// Inside the desktop machine: what its service files (video, surface,
// screenshot, input, time, exit) share. Not for the system's own code.
#pragma once
#include <SDL.h>

#include <csignal>
#include <cstdint>

#include "platform/sdl/scaling.h"

namespace desktop {

constexpr int WIDTH = SOURCE_WIDTH;
constexpr int HEIGHT = SOURCE_HEIGHT;

// --- video (video_sdl.cpp) ------------------------------------------------------
extern uint8_t video_memory[WIDTH * HEIGHT];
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
void present();        // shows video memory through the DAC

// --- the surface path (surface_sdl.cpp) -----------------------------------------
// The window's 32-bit surface laid out for its size and the scaling as they are.
bool surface_laid_out(const SDL_Surface* surface);
// Draws the whole frame (shown_video through colours, mapped for the surface).
void draw_whole_surface(SDL_Surface* surface, const uint32_t* colours);
// Takes the changed pixels of video memory into shown_video and draws them.
void draw_changes_into_surface(SDL_Surface* surface);

// --- screenshots (screenshot_sdl.cpp) ---------------------------------------------
void save_screenshot();

// --- input (input_sdl.cpp) ----------------------------------------------------------
void register_wake_event();
void watch_display_connection();  // once the window is open
// Takes the window's events, ends the program when asked to, and shows the
// frame of a retrace that has passed since the last one shown.
void pump();
// Sleeps until an event of the window, a timer tick (when timer_ticks) or
// ms milliseconds have passed; true when an event or a tick ended it.
bool wait_for_window(int ms, bool timer_ticks);

// --- time (time_sdl.cpp) -------------------------------------------------------------
constexpr uint64_t NEVER = ~0ull;
void start_clock();
uint64_t now_ns();  // since the start
uint64_t frame_at(uint64_t ns);
void sleep_until_ns(uint64_t ns);
// What can end a wait besides an event of the window and a frame to show:
// nothing else, or (a poll's sleep) the next BIOS tick and the kit's next timer tick.
enum class Until { event, change };
void wait_for_change(uint64_t until, Until what);

// --- ending (exit_sdl.cpp) -------------------------------------------------------------
extern volatile sig_atomic_t caught_signal;
extern int quit_status;  // set when the window was closed
void end_if_asked();     // ends the program when a signal or the window asked for it

}  // namespace desktop
