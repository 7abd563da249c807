/*
 * Turns the value getopt_long returned into an action, then carries that action out. For anything
 * but help and version, ending_option has getopt_complaint word the error from getopt's globals
 * optind and optopt, so it must run before getopt_long is called again. act_on_command_line prints
 * and exits, returning to its caller only for run.
 */
#include "platform/command_line.h"

#include <getopt.h>

#include <cstdlib>
#include <cstring>

#include "platform/version.h"

std::string getopt_complaint(int returned, int argc, char* const* argv) {
    const std::string arg = optind - 1 < argc && optind >= 1 ? argv[optind - 1] : "";
    const bool long_option = arg.compare(0, 2, "--") == 0;
    const std::string name = arg.substr(0, arg.find('='));
    if (returned == ':')
        return long_option ? "option '" + name + "' requires an argument"
                           : std::string("option requires an argument -- '") + static_cast<char>(optopt) + "'";
    // For long options getopt_long leaves optopt 0 when the name is unknown, but sets it to the
    // option's value when an unwanted argument was given, as in "--help=x".
    if (long_option)
        return optopt != 0 ? "option '" + name + "' doesn't allow an argument" : "unrecognized option '" + arg + "'";
    return std::string("invalid option -- '") + static_cast<char>(optopt) + "'";
}

CommandAction ending_option(int returned, int argc, char* const* argv, std::string* complaint) {
    if (returned == 'h') return CommandAction::help;
    if (returned == 'V') return CommandAction::version;
    *complaint = getopt_complaint(returned, argc, argv);
    return CommandAction::bad;
}

void act_on_command_line(CommandAction action, const char* name, const std::string& complaint,
                         void (*usage)(std::FILE* to, const char* name)) {
    switch (action) {
    case CommandAction::help:
        usage(stdout, name);
        std::exit(0);
    case CommandAction::version:
        std::printf("%s %s\n", name, PROGRAM_VERSION);
        std::exit(0);
    case CommandAction::bad:
        if (!complaint.empty()) std::fprintf(stderr, "%s: %s\n", name, complaint.c_str());
        usage(stderr, name);
        std::exit(2);
    case CommandAction::run:
        break;
    }
}
