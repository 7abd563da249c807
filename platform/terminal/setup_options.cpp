/*
 * Reads setup's command line with getopt_long and settles what the program does next.
 * parse_setup_options gathers an action, a name and a complaint without acting on them.
 * take_setup_options then passes all three to act_on_command_line, with usage as the function that
 * prints the help.
 */
#include "platform/terminal/setup_options.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>



namespace {

// The name the program was started by: setup in the build, teasreel-setup installed.
const char* program_name(const char* argv0) {
    // A null or empty argv0 falls back to "setup"; "./build/setup" gives "setup", the part after
    // the last slash.
    const char* slash = argv0 != nullptr ? std::strrchr(argv0, '/') : nullptr;
    return slash != nullptr ? slash + 1 : (argv0 != nullptr && *argv0 != '\0' ? argv0 : "setup");
}

void usage(std::FILE* to, const char* name) {
    std::fprintf(to,
                 "Usage: %s [OPTION]...\n"
                 "Chooses the sound card, port, IRQ, DMA channel and mixing rate for the HUEBLOX\n"
                 "slideshow in a text-mode menu and writes them to SOUND.CFG. It needs a\n"
                 "terminal of at least 80x25. Up and Down move, Enter chooses, Esc goes back;\n"
                 "\"Save and Exit\" writes the file, Esc in the main menu leaves it as it was.\n"
                 "\n"
                 "  -h, --help      show this help and exit\n"
                 "  -V, --version   show the version and exit\n",
                 name);
}

}  // namespace

SetupCommandLine parse_setup_options(int argc, char** argv) {
    static const option options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    SetupCommandLine line;
    line.name = program_name(argc > 0 ? argv[0] : nullptr);
    optind = 0;  // getopt starts afresh
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":hV", options, nullptr)) != -1) {
        // The first option decides, so this body runs at most once: "-V -h" acts on -V alone.
        line.action = ending_option(c, argc, argv, &line.complaint);  // -h, -V or a bad one
        return line;
    }
    // Reached only when getopt found no option; optind then stands at the first plain argument, so
    // "setup foo" complains about 'foo'.
    if (optind < argc) {
        line.action = CommandAction::bad;
        line.complaint = std::string("takes no arguments: '") + argv[optind] + "'";
    }
    return line;
}

void take_setup_options(int argc, char** argv) {
    const SetupCommandLine line = parse_setup_options(argc, argv);
    act_on_command_line(line.action, line.name.c_str(), line.complaint, usage);
}
