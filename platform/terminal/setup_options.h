// The terminal machine's command line for setup: --help and --version, as a
// Linux program has them. The setup program itself takes no arguments.
#pragma once
#include <string>

#include "platform/command_line.h"

struct SetupCommandLine {
    CommandAction action = CommandAction::run;
    std::string name;       // the name the program was started by, for its messages
    std::string complaint;  // for bad: the line before the usage, "" for none
};

// What argv asks for; prints nothing.
SetupCommandLine parse_setup_options(int argc, char** argv);

// Prints the help or the version and exits with 0, or the usage on standard
// error and exits with 2 for anything else on the command line.
void take_setup_options(int argc, char** argv);
