#include "platform/terminal/setup_options.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/version.h"


namespace {

// The name the program was started by: setup in the build, teasreel-setup installed.
const char* program_name(const char* argv0) {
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

void take_setup_options(int argc, char** argv) {
    static const option options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    const char* name = program_name(argc > 0 ? argv[0] : nullptr);
    int c;
    while ((c = getopt_long(argc, argv, "hV", options, nullptr)) != -1) {
        switch (c) {
        case 'h':
            usage(stdout, name);
            std::exit(0);
        case 'V':
            std::printf("%s %s\n", name, PROGRAM_VERSION);
            std::exit(0);
        default:  // getopt_long has named the bad option
            usage(stderr, name);
            std::exit(2);
        }
    }
    if (optind < argc) {
        std::fprintf(stderr, "%s: takes no arguments: '%s'\n", name, argv[optind]);
        usage(stderr, name);
        std::exit(2);
    }
}
