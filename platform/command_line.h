// The programs' command lines as pure functions: what a command line asks
// for, worked out without printing or exiting, so that each can be tested as
// a table; the program's main then prints and exits as the answer says.
#pragma once
#include <string>

enum class CommandAction { run, help, version, bad };

// After getopt_long (with opterr 0 and ':' first in its option string)
// returned '?' or ':': what GNU getopt would have said, without the program's
// name ("unrecognized option '--bogus'", "invalid option -- 'x'", ...).
std::string getopt_complaint(int returned, int argc, char* const* argv);
