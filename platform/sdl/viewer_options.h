// The viewer's command line: options of the desktop machine only (the show
// itself takes no arguments). Sets desktop_choices; --help and --version
// print and exit 0, a bad command line exits 2 with the usage on stderr.
#pragma once

void take_viewer_options(int argc, char** argv);
