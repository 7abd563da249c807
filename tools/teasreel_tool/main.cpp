// teasreel-tool: imports and exports every data file of the show, and checks
// a show folder the way the show itself would read it.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/pc.h"
#include "tools/teasreel_tool/tool.h"

namespace {

// The command line's entry point and the helpers its commands share. main handles the options
// ahead of the command name, then passes the remaining arguments to that command's function, whose
// result is the exit status. A command made of several verbs goes on through run_verbs, which
// shifts the arguments once more. Files are replaced through a temporary one in the same folder:
// make_temp_beside creates it, and move_temp_over or discard_temp ends its life.
const char* usage_text =
    "usage: teasreel-tool [--help] [--version] COMMAND [ARGS]\n"
    "Makes and reads the data files of the HUEBLOX slideshow, so you can make a show\n"
    "of your own. Each command has its own --help.\n"
    "\n"
    "  picture import IN OUT.DAT    a PNG or JPEG as a show picture (title, slide, info page)\n"
    "  picture export IN.DAT OUT.png  a show picture as an indexed PNG\n"
    "  anim import FRAME... OUT.DAT  pictures, a GIF or a video as the title animation (FLI)\n"
    "  anim export IN.DAT DIR       every frame of an animation as PNG, with its timing\n"
    "  font import FONT OUT.fon     a BDF or PCF bitmap font as the show's font\n"
    "  font export IN.fon OUT.png   a sheet of every glyph of a show font\n"
    "  sound import IN OUT.WAV      any WAV, FLAC or Ogg file as a sound effect\n"
    "  module import IN OUT.DSM     a MOD, S3M, XM, IT... module as the show's music\n"
    "  module info IN.DSM           channels, orders, patterns, instruments, length\n"
    "  module render IN.DSM OUT.wav  the music as the show plays it\n"
    "  check [DIR]                  what the show does with every file of a show folder\n"
    "  web DIR OUT                  a show folder as a web page: a folder, or one file\n"
    "\n"
    "Exit status: 0 on success, 1 when the work failed (for check: when the show would\n"
    "stop), 2 for a bad command line.\n";

}  // namespace

// Hands status back unchanged, so a command can report and leave in a single return statement.
int tool_error(const std::string& command, const std::string& message, int status) {
    std::fprintf(stderr, "%s %s: %s\n", TOOL_NAME, command.c_str(), message.c_str());
    return status;
}

int usage_error(const std::string& command, const std::string& message) {
    std::fprintf(stderr, "%s %s: %s\n(%s %s --help shows the usage)\n", TOOL_NAME, command.c_str(),
                 message.c_str(), TOOL_NAME, command.c_str());
    return 2;
}

// Returns true when the command should go on, with optind at its first operand. On false the help
// or the complaint is already printed and the caller must return *status.
bool take_help_only(const std::string& command, const char* usage, int argc, char** argv, int* status) {
    static const option options[] = {{"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
    // With glibc's getopt, 0 restarts the scan and clears what an earlier scan left behind.
    optind = 0;
    int c = getopt_long(argc, argv, "h", options, nullptr);
    if (c == -1) return true;
    if (c == 'h') {
        std::fputs(usage, stdout);
        *status = 0;
    } else {
        *status = usage_error(command, "bad option");
    }
    return false;
}

// Leaves an empty file that the caller must pass to move_temp_over or discard_temp. It sits in the
// target's folder because rename does not work across file systems.
bool make_temp_beside(const std::string& path, std::string* temp) {
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // For show/TITLE.DAT this is show/.TITLE.DAT.XXXXXX; mkstemp replaces the six X in place,
    // which is why a writable copy is made.
    const std::string pattern = folder + "." + name + ".XXXXXX";
    std::vector<char> temp_name(pattern.begin(), pattern.end());
    temp_name.push_back('\0');
    int fd = mkstemp(temp_name.data());
    if (fd < 0) return false;
    close(fd);
    *temp = temp_name.data();
    return true;
}

bool move_temp_over(const std::string& temp, const std::string& path) {
    // mkstemp makes the file for its owner alone; a data file is for everyone to read.
    mode_t mask = umask(0);
    // The mask can only be read by setting it, so it is put straight back. With a mask of 022 the
    // file gets 0666 & ~022 = 0644.
    umask(mask);
    if (chmod(temp.c_str(), 0666 & ~mask) == 0 && std::rename(temp.c_str(), path.c_str()) == 0) return true;
    // On failure the temporary file is removed here, so callers need no cleanup of their own.
    unlink(temp.c_str());
    return false;
}

void discard_temp(const std::string& temp) { unlink(temp.c_str()); }

// The old file stays whole until the final rename, so a failed write leaves it as it was.
bool replace_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::string temp;
    if (!make_temp_beside(path, &temp)) return false;
    // There is no O_CREAT, since the file already exists, and O_NOFOLLOW makes the open fail if
    // its name has become a symbolic link.
    int fd = open(temp.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW);
    bool ok = fd >= 0;
    for (size_t done = 0; ok && done < bytes.size();) {
        ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        // write may take fewer bytes than asked, so the loop continues from done. A result of 0
        // counts as failure, or the loop could spin forever.
        ok = wrote > 0;
        if (ok) done += static_cast<size_t>(wrote);
    }
    // close comes first in the expression so that it also runs after a failed write; an error it
    // reports fails the whole replacement.
    if (fd >= 0) ok = close(fd) == 0 && ok;
    if (ok && move_temp_over(temp, path)) return true;
    discard_temp(temp);
    return false;
}

// Accepts decimal text that is used up to its end and lies in low..high, both included; *value is
// left alone otherwise.
bool parse_number(const char* text, long low, long high, long* value) {
    // strtol would turn empty text into 0 with nothing left over, which the later test would
    // accept.
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    // errno catches numbers too large for a long, and *end catches leftovers such as the x in 12x.
    if (errno != 0 || *end != '\0' || v < low || v > high) return false;
    *value = v;
    return true;
}

// A total of 0 becomes 1 so that update can divide by it. Nothing is drawn unless stderr is a
// terminal.
Progress::Progress(const std::string& what, uint64_t total)
    : what_(what), total_(total == 0 ? 1 : total), on_(isatty(STDERR_FILENO) != 0) {}

Progress::~Progress() {
    // The bar is drawn without a line end, so one is added if a bar was shown; later messages then
    // start on a fresh line.
    if (on_ && shown_ >= 0) std::fputc('\n', stderr);
}

// 3 of 8 gives 37 percent and 37 * 40 / 100 = 14 filled cells out of 40. An unchanged percentage
// returns early, so frequent calls cost little output.
void Progress::update(uint64_t done) {
    if (!on_) return;
    int percent = static_cast<int>(done * 100 / total_);
    if (percent > 100) percent = 100;
    if (percent == shown_) return;
    shown_ = percent;
    char bar[41];
    int filled = percent * 40 / 100;
    for (int i = 0; i < 40; ++i) bar[i] = i < filled ? '#' : '.';
    bar[40] = '\0';
    std::fprintf(stderr, "\r%s [%s] %3d%%", what_.c_str(), bar, percent);
    std::fflush(stderr);
}

int run_verbs(const char* group, const char* usage, int argc, char** argv, const Verb* verbs, int count) {
    if (argc < 2) {
        std::string names;
        // Three verbs named import, info and render give "import, info or render".
        for (int i = 0; i < count; ++i) names += std::string(i == 0 ? "" : i + 1 == count ? " or " : ", ") + verbs[i].name;
        return usage_error(group, "give a command: " + names);
    }
    std::string verb = argv[1];
    if (verb == "--help" || verb == "-h") {
        std::fputs(usage, stdout);
        return 0;
    }
    // The verb becomes argv[0] of the function it names, the place where getopt expects a program
    // name.
    for (int i = 0; i < count; ++i)
        if (verb == verbs[i].name) return verbs[i].run(argc - 1, argv + 1);
    return usage_error(group, "unknown command '" + verb + "'");
}

int main(int argc, char** argv) {
    pc_start();
    static const option options[] = {{"help", no_argument, nullptr, 'h'},
                                     {"version", no_argument, nullptr, 'V'},
                                     {nullptr, 0, nullptr, 0}};
    // Options before the command only; the command parses its own.
    int c;
    // The leading + stops the scan at the first word that is not an option, so in "picture --help"
    // the option is left for the command.
    while ((c = getopt_long(argc, argv, "+hV", options, nullptr)) != -1) {
        switch (c) {
        case 'h': std::fputs(usage_text, stdout); return 0;
        case 'V': std::printf("%s %s\n", TOOL_NAME, TOOL_VERSION); return 0;
        default: std::fprintf(stderr, "(%s --help shows the usage)\n", TOOL_NAME); return 2;
        }
    }
    if (optind >= argc) {
        std::fputs(usage_text, stderr);
        return 2;
    }
    std::string command = argv[optind];
    // For "teasreel-tool picture import A B" optind is 1 and argc 5, so the command gets 4
    // arguments, starting with its own name.
    int sub_argc = argc - optind;
    char** sub_argv = argv + optind;
    optind = 0;  // each command parses its own options from the start
    if (command == "picture") return picture_command(sub_argc, sub_argv);
    if (command == "anim") return anim_command(sub_argc, sub_argv);
    if (command == "font") return font_command(sub_argc, sub_argv);
    if (command == "sound") return sound_command(sub_argc, sub_argv);
    if (command == "module") return module_command(sub_argc, sub_argv);
    if (command == "check") return check_command(sub_argc, sub_argv);
    if (command == "web") return web_command(sub_argc, sub_argv);
    if (command == "help") {
        std::fputs(usage_text, stdout);
        return 0;
    }
    std::fprintf(stderr, "%s: unknown command '%s'\n(%s --help lists the commands)\n", TOOL_NAME,
                 command.c_str(), TOOL_NAME);
    return 2;
}
