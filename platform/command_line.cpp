#include "platform/command_line.h"

#include <getopt.h>

#include <cstring>

std::string getopt_complaint(int returned, int argc, char* const* argv) {
    const std::string arg = optind - 1 < argc && optind >= 1 ? argv[optind - 1] : "";
    const bool long_option = arg.compare(0, 2, "--") == 0;
    const std::string name = arg.substr(0, arg.find('='));
    if (returned == ':')
        return long_option ? "option '" + name + "' requires an argument"
                           : std::string("option requires an argument -- '") + static_cast<char>(optopt) + "'";
    if (long_option)
        return optopt != 0 ? "option '" + name + "' doesn't allow an argument" : "unrecognized option '" + arg + "'";
    return std::string("invalid option -- '") + static_cast<char>(optopt) + "'";
}
