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
