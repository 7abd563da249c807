// The viewer's command line: options of the desktop machine only (the show
// itself takes no arguments).
#pragma once
#include <string>

#include "platform/command_line.h"
#include "platform/sdl/desktop.h"

struct ViewerCommandLine {
    CommandAction action = CommandAction::run;
    DesktopChoices choices;  // screenshot_folder is left empty
    std::string complaint;   // for bad: the line before the usage, "" for none
};

// What argv asks for; prints nothing.
ViewerCommandLine parse_viewer_options(int argc, char** argv);

// Screenshot n (teasreel-NNNN.png) in the folder the viewer was started in:
// a bare name while that is the current folder, else the whole path.
std::string screenshot_path(const std::string& start_folder, const std::string& current_folder, int n);

// Sets desktop_choices (screenshots go to the current folder); --help and
// --version print and exit 0, a bad command line exits 2 with the usage on
// stderr.
void take_viewer_options(int argc, char** argv);
