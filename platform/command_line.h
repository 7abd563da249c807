// The programs' command lines as pure functions: what a command line asks
// for, worked out without printing or exiting, so that each can be tested as
// a table; the program's main then prints and exits as the answer says.
#pragma once
#include <cstdio>
#include <string>

enum class CommandAction { run, help, version, bad };

// Every program's -h and -V (help and version) and anything else getopt_long
// did not take: what the command line ends with. With its complaint for bad.
CommandAction ending_option(int returned, int argc, char* const* argv, std::string* complaint);

// After getopt_long (with opterr 0 and ':' first in its option string)
// returned '?' or ':': what GNU getopt would have said, without the program's
// name ("unrecognized option '--bogus'", "invalid option -- 'x'", ...).
std::string getopt_complaint(int returned, int argc, char* const* argv);

// Acts on what a command line asks for as a Linux program does: the help
// (usage on stdout) or "NAME VERSION", status 0; for a bad one the complaint
// ("NAME: ...") and the usage on stderr, status 2. Returns only for run.
void act_on_command_line(CommandAction action, const char* name, const std::string& complaint,
                         void (*usage)(std::FILE* to, const char* name));
