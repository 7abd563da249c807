// teasreel-tool: the user's way in to the show's data files. One command,
// subcommands in the style of git: each one is a function taking its own
// argument vector (argv[0] is the subcommand's name) and returning the exit
// status.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/version.h"

constexpr const char* TOOL_NAME = "teasreel-tool";
constexpr const char* TOOL_VERSION = PROGRAM_VERSION;

int picture_command(int argc, char** argv);
int anim_command(int argc, char** argv);
int font_command(int argc, char** argv);
int sound_command(int argc, char** argv);
int module_command(int argc, char** argv);
int check_command(int argc, char** argv);
int web_command(int argc, char** argv);  // from web.cpp
int module_import_command(int argc, char** argv);  // module import, from module_import.cpp

// Puts bytes in place of path: written under a new name made by mkstemp in
// the same folder, then renamed over path, so that a link at path is
// replaced, never followed, and no file is half written. False on failure,
// leaving path as it was.
bool replace_file(const std::string& path, const std::vector<uint8_t>& bytes);
// The same in two steps, for writers that take a file name: a new empty file
// made by mkstemp beside path (its name in *temp), and, once it is written
// and checked, its move over path. discard_temp removes it instead.
bool make_temp_beside(const std::string& path, std::string* temp);
bool move_temp_over(const std::string& temp, const std::string& path);
void discard_temp(const std::string& temp);

// A message on standard error, prefixed with the tool's and the command's
// name ("teasreel-tool picture import: ..."). Returns the status to exit with.
int tool_error(const std::string& command, const std::string& message, int status = 1);
// A bad command line: the message and where --help is, status 2.
int usage_error(const std::string& command, const std::string& message);

// The command line of a command whose only option is --help. False when the
// command is already done: its usage printed (*status 0) or a bad option
// refused (*status 2). Leaves optind at the first operand.
bool take_help_only(const std::string& command, const char* usage, int argc, char** argv, int* status);

// Parses a whole decimal number in [low, high]; false when it is not one.
bool parse_number(const char* text, long low, long high, long* value);

// A progress bar on standard error for long work, shown only on a terminal.
class Progress {
public:
    Progress(const std::string& what, uint64_t total);
    ~Progress();
    void update(uint64_t done);

private:
    std::string what_;
    uint64_t total_;
    int shown_ = -1;
    bool on_;
};

// Commands with verbs ("picture import"): runs the verb named by argv[1]
// with the arguments after it, or prints the group's usage for --help.
struct Verb {
    const char* name;
    int (*run)(int argc, char** argv);
};
int run_verbs(const char* group, const char* usage, int argc, char** argv, const Verb* verbs, int count);
