/*
 * Turns argv into a ViewerCommandLine, acts on it and builds the names of screenshots.
 * parse_viewer_options only fills in the struct, so it can run without output or exit;
 * take_viewer_options hands the result to act_on_command_line and then stores the choices in the
 * global desktop_choices. The current folder is recorded there too, so take_viewer_options has to
 * run before the program changes folder.
 */
#include "platform/sdl/viewer_options.h"

#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/sdl/desktop.h"


namespace {

// The second parameter goes unused because the text spells out the program's name; it is there to
// fit the callback act_on_command_line takes.
void usage(std::FILE* to, const char*) {
    std::fputs(
        "Usage: teasreel [OPTION]...\n"
        "Shows the HUEBLOX slideshow in a window. Keys: Space or Enter for the next\n"
        "picture, Esc ends the slides, Alt+Enter full screen, PrintScreen or F12 saves a\n"
        "screenshot (teasreel-NNNN.png in the current folder), Shift+PrintScreen the\n"
        "window as it is shown.\n"
        "\n"
        "  -f, --fullscreen             start in full screen\n"
        "  -w, --window WIDTHxHEIGHT    the window's size (default 960x720, or the\n"
        "                               largest 4:3 multiple of 320x240 that fits)\n"
        "  -s, --scaling MODE           how the 320x200 picture fills the window:\n"
        "                                 sharp    the same size for every pixel, soft\n"
        "                                          edges between them (default)\n"
        "                                 nearest  the nearest pixel, no blending\n"
        "                                 integer  whole-number pixels only, black around\n"
        "                                 crt      as a 1994 VGA monitor showed it: scan\n"
        "                                          lines, beam, tube and aperture grille\n"
        "      --text-window WHEN       when the show ends in text mode, show that\n"
        "                               screen in the window until a key or a click:\n"
        "                               auto (when standard output is not a terminal;\n"
        "                               the default), always or never\n"
        "  -h, --help                   show this help and exit\n"
        "  -V, --version                show the version and exit\n",
        to);
}

// "WIDTHxHEIGHT", each a whole number from the smallest window up to 16384.
bool window_size(const char* text, int* width, int* height) {
    char* end = nullptr;
    const long w = std::strtol(text, &end, 10);
    // end == text means no digits were read. For "960x720" the first number stops at the x, and
    // the second must then run to the end of the string.
    if (end == text || (*end != 'x' && *end != 'X')) return false;
    const char* rest = end + 1;
    const long h = std::strtol(rest, &end, 10);
    if (end == rest || *end != '\0') return false;
    // Numbers too long for a long come back from strtol clamped to its limits, so this range check
    // rejects them too. It also makes the casts to int lossless, and the outputs stay untouched on
    // every failure.
    if (w < 320 || h < 240 || w > 16384 || h > 16384) return false;
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return true;
}

}  // namespace

ViewerCommandLine parse_viewer_options(int argc, char** argv) {
    // With a null flag getopt_long returns the last field, so long options share the cases of the
    // short letters. 't' is missing from the short string, which leaves --text-window without a
    // short form.
    static const option options[] = {
        {"fullscreen", no_argument, nullptr, 'f'},
        {"window", required_argument, nullptr, 'w'},
        {"scaling", required_argument, nullptr, 's'},
        {"text-window", required_argument, nullptr, 't'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    ViewerCommandLine line;
    auto bad = [&](const std::string& complaint) {
        line.action = CommandAction::bad;
        line.complaint = complaint;
        return line;
    };
    optind = 0;  // getopt starts afresh
    // Keeps getopt_long from printing its own messages; the complaint travels in the result
    // instead.
    opterr = 0;
    int c;
    // The leading colon makes a missing argument come back as ':' rather than '?', so the two
    // errors can be told apart.
    while ((c = getopt_long(argc, argv, ":fw:s:hV", options, nullptr)) != -1) {
        switch (c) {
        case 'f':
            line.choices.full_screen = true;
            break;
        case 'w':
            if (!window_size(optarg, &line.choices.window_width, &line.choices.window_height))
                return bad(std::string("window size must be WIDTHxHEIGHT, at least 320x240: '") + optarg + "'");
            break;
        case 's':
            if (!scaling_by_name(optarg, &line.choices.scaling))
                return bad(std::string("scaling must be sharp, nearest, integer or crt, not '") + optarg + "'");
            break;
        case 't':
            if (std::strcmp(optarg, "auto") == 0) line.choices.text_window = DesktopChoices::TextWindow::automatic;
            else if (std::strcmp(optarg, "always") == 0) line.choices.text_window = DesktopChoices::TextWindow::always;
            else if (std::strcmp(optarg, "never") == 0) line.choices.text_window = DesktopChoices::TextWindow::never;
            else return bad(std::string("text-window must be auto, always or never, not '") + optarg + "'");
            break;
        default:  // -h, -V or one getopt_long did not take
            // Parsing stops here, so whatever follows --help is not examined.
            line.action = ending_option(c, argc, argv, &line.complaint);
            return line;
        }
    }
    // getopt_long normally moves plain words behind the options, so in "foo -f" the -f is still
    // taken and optind ends at foo.
    if (optind < argc) return bad(std::string("takes no arguments: '") + argv[optind] + "'");
    return line;
}

void take_viewer_options(int argc, char** argv) {
    const ViewerCommandLine line = parse_viewer_options(argc, argv);
    act_on_command_line(line.action, "teasreel", line.complaint, usage);
    // This copy comes before the folder is set, since line.choices carries an empty
    // screenshot_folder that would overwrite it.
    desktop_choices = line.choices;
    // Given a null buffer, getcwd allocates the string, hence the free. If it fails the folder
    // stays empty, which screenshot_path answers with a bare name.
    if (char* here = getcwd(nullptr, 0)) {
        desktop_choices.screenshot_folder = here;
        std::free(here);
    }
}

std::string screenshot_path(const std::string& start_folder, const std::string& current_folder, int n) {
    char name[32];
    // Four digits are a minimum: 7 gives teasreel-0007.png and 12345 gives teasreel-12345.png. Any
    // int fits in the buffer.
    std::snprintf(name, sizeof name, "teasreel-%04d.png", n);
    if (start_folder.empty() || start_folder == current_folder) return name;
    // A start folder of "/" already ends in a slash and gets no second one.
    return start_folder + (start_folder.back() == '/' ? "" : "/") + name;
}
