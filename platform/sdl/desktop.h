// What the desktop machine takes from its command line, and the kit's timer
// waking the main flow: the two halves of the desktop machine that meet
// outside the PC layer.
#pragma once
#include <string>

#include "platform/display/scaling.h"

struct DesktopChoices {
    Scaling scaling = Scaling::sharp;
    int window_width = 0;  // 0: the default size, 960x720 or the largest 4:3 that fits
    int window_height = 0;
    bool full_screen = false;
    // When the show ends in text mode: show that screen in the window until a
    // key (auto: when standard output is not a terminal), or never.
    enum class TextWindow { automatic, always, never } text_window = TextWindow::automatic;
    // Where screenshots go: the folder the viewer was started in, which the
    // per-user show folder may have replaced as the current one since.
    std::string screenshot_folder;
};

// Set before pc_start; the window is opened with them.
extern DesktopChoices desktop_choices;

// Called by the kit's timer thread after each call of its callback: a wait
// of the main flow that a timer tick can end (the show's tick counter) wakes.
void desktop_timer_ticked();

// The kit's timer calls made by the main flow (kit_sdl.cpp). A wait that
// would end at the next call anyway holds the calls: the timer thread stays
// asleep, and the time of the next call (CLOCK_MONOTONIC, ns) is returned, or
// ~0 when there is no timer. At the end of the wait kit_timer_run_due makes
// the calls due by then and gives the next ones back to the timer thread.
uint64_t kit_timer_hold();
void kit_timer_run_due();

// Called as the machine starts, before the program's clocks: begins the
// connection to the sound server the kit would play through (kit_sdl.cpp),
// so that the kit's start, in the program's time, does not wait for it.
void kit_audio_prepare();
