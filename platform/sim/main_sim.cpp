// The simulated PC as a program: runs the unchanged program (SIM_PROGRAM,
// named SIM_PROGRAM_NAME) in the current folder on a virtual clock with
// scripted keys, and writes what it showed. Built once for each program.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/pc.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_internal.h"
#include "platform/sim/sim_moments.h"

// Turns the command line into settings of the simulated machine, runs the program on it, and saves
// the results. main checks the options, makes a temporary file for each wanted output and installs
// two hooks, then calls the program. During the run on_frame is called at the end of each retrace
// wait and picks the pictures to write, while the log and the audio grow as things happen. However
// the run ends, it goes through pc_exit, which calls on_end to finish the files and put them in
// place. Both hooks are plain function pointers, so options and file states are shared through the
// globals below.
void SIM_PROGRAM();

namespace {

// Applies only when --max-seconds is absent. It does not count as a given limit: without keys,
// main still refuses to run.
constexpr double DEFAULT_MAX_SECONDS = 600;

// SIM_PROGRAM_NAME must be a macro for a string literal, since it is joined to the neighbouring
// literals at compile time. The text is printed with fputs, so a percent sign in it needs no
// doubling.
const char* usage_text =
    "usage: " SIM_PROGRAM_NAME "-sim [options]\n"
    "Runs " SIM_PROGRAM_NAME " on a simulated PC, in the current folder, on a virtual clock\n"
    "(many times faster than real time), with keys from a script. The program's standard\n"
    "output passes through unchanged; the exit status is the program's.\n"
    "\n"
    "  --keys FILE          key script: one key per line, \"<ms> <key>\", '#' starts a comment\n"
    "  --key \"MS KEY\"       one scripted key (may be repeated; adds to --keys)\n"
    "  --whole-show         the keys of one whole show (the viewer's titles, its thirteen\n"
    "                       slides once, each info page for five seconds), pressed by\n"
    "                       what the show is doing; adds to --keys and --key\n"
    "  --log FILE           write a readable log: mode sets, every DAC load with its frame,\n"
    "                       time and a summary, key reads, Ctrl-Break, exit status and end time\n"
    "  --frames DIR         folder for frame pictures (made if missing; default: current folder)\n"
    "  --frame N            write frame N (the picture when the program's Nth wait for a\n"
    "                       retrace ends: the log's frame count, from 1) as\n"
    "                       DIR/frame_NNNNNN.png (may be repeated)\n"
    "  --every-frame        write every mode 13h frame whose picture or colours changed\n"
    "  --raw                with each PNG also write frame_NNNNNN.raw: 64000 colour indices\n"
    "                       and the 768-byte DAC (6-bit values)\n"
    "  --audio FILE.wav     write the sound the program plays as a WAV file\n"
    "  --text-screen FILE   at the end write the 80x25 text cells as UTF-8 (code page 437),\n"
    "                       25 lines of 80 characters\n"
    "  --text-cells FILE    at the end write the 4000 bytes of the text cells: character,\n"
    "                       then attribute, for each cell row by row\n"
    "  --max-seconds S      end a run longer than S virtual seconds with status 124\n"
    "                       (default 600; 0 for no limit)\n"
    "  --ctrl-break on|off  the Ctrl-Break checking DOS starts the program with (default off)\n"
    "  --calendar SECONDS   calendar time the program reads (default 754974720 = 2D000000h)\n"
    "  --help               print this and exit\n"
    "\n"
    "Keys: Space Enter Esc Tab Backspace Up Down Left Right Home End PgUp PgDn Ins Del F1..F12,\n"
    "Ctrl+A..Ctrl+Z, Ctrl+[, a single printable character, or 0xHHHH (scan code << 8 | ASCII).\n"
    "Times are virtual milliseconds from the start; a key arrives at its time into the PC's\n"
    "15-key type-ahead buffer. A line may instead name a moment of the viewer's show,\n"
    "\"<moment> [+<ms>] <key>\": the key comes that long after the moment. Moments: title 1,\n"
    "title 2 (each title picture faded in), flash (after the animation's flash), slide N\n"
    "(slide N faded in; 14 is the first of the second pass), info 1..info 5 (each info\n"
    "page faded in).\n"
    "\n"
    "A run needs keys (--keys, --key or --whole-show) or a --max-seconds: without either\n"
    "the program is not run.\n"
    "\n"
    "Files are written under a temporary name beside them and put in place when the run\n"
    "ends; one that cannot be written is left out (an old file of that name stays).\n"
    "\n"
    "Exit status: the program's; 124 when --max-seconds ended the run; 125 when the program\n"
    "waited for a key after the script's last key; 1 when a file cannot be written; 2 for a\n"
    "bad command line.\n";

std::string frames_dir = ".";
std::set<uint64_t> wanted_frames;
bool every_frame = false, raw_frames = false;
// Hash of the picture written last, not of the one shown last: on_frame compares against it to
// leave out frames that repeat.
uint64_t last_written_hash = 0;
// Needed beside the hash because 0 could itself be a real hash; until the first write nothing
// counts as a repeat.
bool wrote_any = false;
// Set at the first picture that cannot be written. It silences later messages of that kind and
// makes on_end finish with status 1.
bool frames_failed = false;
// Open from just before the run until on_end closes it; null when no log was asked for.
std::FILE* log_file = nullptr;

void drop_outputs();

// Leaves through std::exit and not pc_exit, so on_end does not run; that is why the temporary
// files are dropped here first. Use it only before the program starts.
[[noreturn]] void bad_usage(const std::string& message) {
    drop_outputs();
    std::fprintf(stderr, "%s-sim: %s\n(%s-sim --help shows the options)\n", SIM_PROGRAM_NAME, message.c_str(),
                 SIM_PROGRAM_NAME);
    std::exit(2);
}

// Messages go to standard error, because standard output belongs to the program and must pass
// through unchanged.
void say(const std::string& message) { std::fprintf(stderr, "%s-sim: %s\n", SIM_PROGRAM_NAME, message.c_str()); }

// An output file, written under a temporary name beside it and put in place
// when the run ends, so that a run that cannot write it leaves no half file
// and an old file stays until the new one is whole. A device or pipe
// (/dev/stdout) is written directly.
struct Output {
    explicit Output(const char* name) : what(name) {}
    const char* what;       // for messages: "the log"
    std::string path;       // as given
    std::string temp;       // written; the path itself for a device
    // True when temp is the device or pipe itself. It must then be neither renamed nor unlinked,
    // which finish and drop_outputs both check.
    bool in_place = false;
    bool failed = false;
    int error = 0;

    // An empty path stands for an option that was not given.
    bool wanted() const { return !path.empty(); }
    // Makes the temporary file; false (errno set) when it cannot be made.
    bool start() {
        struct stat info;
        // stat follows links, so a link to a device is treated as the device. When nothing exists
        // at the path, stat fails and the code goes on to make a temporary file.
        if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
            if (S_ISDIR(info.st_mode)) {
                errno = EISDIR;
                return false;
            }
            in_place = true;
            temp = path;
            return true;
        }
        // A link is replaced where it points.
        std::error_code ec;
        std::string target = std::filesystem::is_symlink(path, ec) ? std::filesystem::weakly_canonical(path, ec).string() : path;
        if (ec) target = path;
        auto slash = target.find_last_of('/');
        std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
        std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
        // The temporary file lies in the target's own folder, so the rename in finish stays within
        // one file system. For example "out/run.log" gives the pattern "out/.run.log.XXXXXX", and
        // mkstemp replaces the six X's with a unique ending.
        std::string pattern = folder + "." + name + ".XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        int fd = mkstemp(buffer.data());
        if (fd < 0) return false;
        // mkstemp makes the file readable by its owner only. The mask can be read only by setting
        // it, so it is set to 0 and put back at once; the file then gets the mode an ordinary new
        // file would have, for example 0644 with a mask of 022.
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        // Only the name is kept; whoever writes the output opens the file again by temp.
        close(fd);
        temp = buffer.data();
        final_target = target;
        return true;
    }
    // Keeps the first error, since later ones are often just its consequences.
    void fail(int code) {
        if (failed) return;
        failed = true;
        error = code;
    }
    // At the end: in place when whole, else removed; false when it failed.
    bool finish() {
        // An empty temp means that start has not run or that the file is already settled, so a
        // second call does nothing and returns true.
        if (!wanted() || temp.empty()) return true;
        // The rename replaces an old file in one step. If it fails, that error is recorded and the
        // branch below removes the temporary file, leaving the old file as it was.
        if (!failed && !in_place && std::rename(temp.c_str(), final_target.c_str()) != 0) fail(errno);
        if (failed) {
            if (!in_place) unlink(temp.c_str());
            say(std::string("cannot write ") + what + " " + path + ": " + std::strerror(error));
        }
        temp.clear();
        return !failed;
    }
    // Where finish renames temp to. It differs from path when path is a link, and stays empty for
    // a device.
    std::string final_target;
};
// A further output file has to be added here, in the list in drop_outputs, in the start loop in
// main, and in on_end.
Output log_out("the log"), audio_out("the audio file"), screen_out("the text screen"), cells_out("the text cells");

// A run that does not start leaves none of its temporary files.
void drop_outputs() {
    // Clearing temp also turns a later finish into a no-op for that output.
    for (Output* out : {&log_out, &audio_out, &screen_out, &cells_out}) {
        if (!out->temp.empty() && !out->in_place) unlink(out->temp.c_str());
        out->temp.clear();
    }
}

void write_frame(uint64_t frame) {
    char name[32];
    // Six digits are the least, not the most: frame 42 gives frame_000042, and frame 1234567 keeps
    // all seven.
    std::snprintf(name, sizeof name, "frame_%06llu", static_cast<unsigned long long>(frame));
    std::string base = (std::filesystem::path(frames_dir) / name).string();
    for (const char* ext : {".png", ".raw"}) {
        if (std::string(ext) == ".raw" && !raw_frames) break;
        std::string path = base + ext;
        bool ok = std::string(ext) == ".png" ? sim_write_png(path) : sim_write_raw(path);
        if (ok) continue;
        // Saved before unlink, which may change errno.
        int error = errno;
        unlink(path.c_str());  // no half picture
        if (!frames_failed) say("cannot write " + path + ": " + std::strerror(error));
        frames_failed = true;
    }
}

// The program's wait for retrace `frame` has ended: the picture it shows.
void on_frame(uint64_t frame) {
    bool wanted = wanted_frames.count(frame) != 0;
    // Only --every-frame is limited to graphics mode; a frame asked for by number is written in
    // either mode. The hash takes in the DAC as well as video memory, so a fade that changes no
    // pixel still counts as a new picture.
    if (every_frame && sim_video_mode() == PC_MODE_GRAPHICS) {
        uint64_t hash = sim_frame_hash();
        if (!wrote_any || hash != last_written_hash) wanted = true;
    }
    if (!wanted) return;
    write_frame(frame);
    // Also updated after a frame asked for by number, so that --every-frame does not write the
    // same picture again at the next retrace.
    last_written_hash = sim_frame_hash();
    wrote_any = true;
}

// Opens the file by its temporary name and returns false with errno describing the failure where
// one is known. Callers set errno to 0 first and take EIO if it is still 0 afterwards.
bool write_text(Output& out, const std::string& text) {
    std::FILE* file = std::fopen(out.temp.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // The call stands before "&& ok" so that it runs even after a short write; the fclose below
    // does the same, so the file is always closed.
    ok = std::fflush(file) == 0 && ok;
    int error = errno;
    ok = std::fclose(file) == 0 && ok;
    if (!ok && errno == 0) errno = error;
    return ok;
}

// The end hook, called by pc_exit after the exit hooks. It may replace the program's status: if an
// output failed it exits with 1 itself, otherwise it returns and pc_exit ends with the status
// given.
void on_end(int status) {
    bool ok = true;
    if (log_file != nullptr) {
        // The closing line must be written while the log is still the stream, and the stream
        // detached before fclose, so that no record goes to a closed file.
        sim_end_log(status);
        sim_stream_log(nullptr);
        errno = 0;
        // ferror catches a write that failed earlier in the run. Its errno is long gone, so with
        // errno still 0 the error becomes EIO.
        bool good = std::fflush(log_file) == 0 && std::ferror(log_file) == 0;
        int error = errno != 0 ? errno : EIO;
        if (std::fclose(log_file) != 0 && good) {
            good = false;
            error = errno;
        }
        if (!good) log_out.fail(error);
        log_file = nullptr;
    }
    // finish comes first in the expression, so an earlier failure does not keep the later files
    // from being put in place.
    ok = log_out.finish() && ok;
    if (audio_out.wanted()) {
        int error = 0;
        if (sim_audio_failed(&error)) audio_out.fail(error != 0 ? error : EIO);
        // A program that never started its sound leaves the file empty.
        ok = audio_out.finish() && ok;
    }
    if (screen_out.wanted()) {
        errno = 0;
        if (!write_text(screen_out, sim_text_screen())) screen_out.fail(errno != 0 ? errno : EIO);
        ok = screen_out.finish() && ok;
    }
    if (cells_out.wanted()) {
        std::string cells;
        for (int i = 0; i < 80 * 25; ++i) {
            // Low byte first: a blank cell 0x0720 becomes 20h, the character, then 07h, the
            // attribute. 80 x 25 cells give 4000 bytes.
            cells += static_cast<char>(pc_text_cells()[i] & 0xFF);
            cells += static_cast<char>(pc_text_cells()[i] >> 8);
        }
        errno = 0;
        if (!write_text(cells_out, cells)) cells_out.fail(errno != 0 ? errno : EIO);
        ok = cells_out.finish() && ok;
    }
    uint64_t retraces = sim_frame();
    // A wanted frame the run never reached is only reported; it does not change the exit status.
    for (uint64_t frame : wanted_frames)
        if (frame > retraces)
            say("frame " + std::to_string(frame) + " was asked for; the run ended after frame " + std::to_string(retraces));
    if (!ok || frames_failed) {
        // std::exit here means pc_exit never gets to its own flush and exit.
        std::fflush(stdout);
        std::exit(1);
    }
}

bool parse_number(const std::string& text, double* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    // Written as !(v >= 0) so that NaN is refused along with negative numbers. Trailing text such
    // as "5x" stops at the x, and "1e400" sets errno. "inf" passes here, and the upper limit in
    // main refuses it.
    if (*end != '\0' || errno != 0 || !(v >= 0)) return false;
    *value = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    sim_set_program_name(SIM_PROGRAM_NAME);
    double max_seconds = DEFAULT_MAX_SECONDS;
    bool have_frames_dir = false;
    bool have_keys = false, have_max_seconds = false;

    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        std::string value;
        bool has_inline = false;
        // Splits at the first '=', so "--log=a=b" gives the option "--log" and the value "a=b".
        if (option.rfind("--", 0) == 0 && option.find('=') != std::string::npos) {
            value = option.substr(option.find('=') + 1);
            option = option.substr(0, option.find('='));
            has_inline = true;
        }
        // Call it at most once per option: without an inline value it takes the next argument and
        // moves i past it.
        auto takes_value = [&]() -> std::string {
            if (has_inline) return value;
            if (i + 1 >= argc) bad_usage(option + " needs a value");
            return argv[++i];
        };
        if (option == "--help" || option == "-h") {
            std::fputs(usage_text, stdout);
            return 0;
        } else if (option == "--keys") {
            std::string path = takes_value();
            std::ifstream file(path, std::ios::binary);
            if (!file) bad_usage("cannot read the key script " + path + ": " + std::strerror(errno));
            std::stringstream contents;
            contents << file.rdbuf();
            std::string error;
            if (!sim_load_key_script(contents.str(), &error)) bad_usage(path + ": " + error);
            have_keys = true;
        } else if (option == "--whole-show") {
            std::string error;
            if (!sim_load_key_script(SIM_WHOLE_SHOW_KEYS, &error)) bad_usage(error);
            have_keys = true;
        } else if (option == "--key") {
            std::string line = takes_value();
            std::string error;
            // The count must grow by exactly one, which refuses a line that holds only a comment
            // or nothing. Keys waiting for a moment of the show are counted too.
            size_t before = sim_keys_pending();
            if (line.find('\n') != std::string::npos) bad_usage("--key \"" + line + "\": one key");
            if (!sim_load_key_script(line, &error))
                bad_usage("--key \"" + line + "\": " + error.substr(error.find(':') + 2));
            if (sim_keys_pending() != before + 1) bad_usage("--key \"" + line + "\": a time and a key");
            have_keys = true;
        } else if (option == "--log") {
            log_out.path = takes_value();
        } else if (option == "--frames") {
            frames_dir = takes_value();
            have_frames_dir = true;
        } else if (option == "--frame") {
            std::string text = takes_value();
            char* end = nullptr;
            unsigned long long frame = std::strtoull(text.c_str(), &end, 10);
            // strtoull accepts a minus sign and wraps the value round to a huge one, so a leading
            // '-' is refused separately.
            if (text.empty() || *end != '\0' || frame == 0 || text[0] == '-')
                bad_usage("--frame " + text + ": a frame number from 1");
            wanted_frames.insert(frame);
        } else if (option == "--every-frame") {
            every_frame = true;
        } else if (option == "--raw") {
            raw_frames = true;
        } else if (option == "--audio") {
            audio_out.path = takes_value();
        } else if (option == "--text-screen") {
            screen_out.path = takes_value();
        } else if (option == "--text-cells") {
            cells_out.path = takes_value();
        } else if (option == "--max-seconds") {
            std::string text = takes_value();
            if (!parse_number(text, &max_seconds) || max_seconds > 1e9)
                bad_usage("--max-seconds " + text + ": a number of virtual seconds");
            have_max_seconds = true;
        } else if (option == "--ctrl-break") {
            std::string text = takes_value();
            if (text != "on" && text != "off") bad_usage("--ctrl-break " + text + ": on or off");
            sim_set_ctrl_break(text == "on");
        } else if (option == "--calendar") {
            std::string text = takes_value();
            char* end = nullptr;
            // Base 0 takes the prefix into account: 754974720 and 0x2D000000 give the same time,
            // and a leading 0 means octal.
            unsigned long long seconds = std::strtoull(text.c_str(), &end, 0);
            if (text.empty() || *end != '\0' || text[0] == '-' || seconds > 0xFFFFFFFFull)
                bad_usage("--calendar " + text + ": seconds since 1970 (0 to 4294967295)");
            sim_set_calendar_time(static_cast<uint32_t>(seconds));
        } else {
            bad_usage("unknown option " + option);
        }
    }

    // Everything that will be written is checked before the run, so that a
    // long run does not end with nothing to show for it.
    if (!wanted_frames.empty() || every_frame || have_frames_dir) {
        std::error_code error;
        std::filesystem::create_directories(frames_dir, error);
        // The test is whether the folder exists now, so one that was already there is fine.
        if (!std::filesystem::is_directory(frames_dir)) bad_usage("cannot make the frames folder " + frames_dir);
    }
    // The log and the audio are written as the run goes, and nothing else is
    // kept: memory stays the same however long the run.
    sim_keep_records(false);
    for (Output* out : {&log_out, &audio_out, &screen_out, &cells_out})
        if (out->wanted() && !out->start())
            bad_usage(std::string("cannot write ") + out->what + " " + out->path + ": " + std::strerror(errno));
    if (log_out.wanted()) {
        // Opened only after start has made the temporary file; sim_stream_log then writes the
        // heading at once, ahead of any record.
        log_file = std::fopen(log_out.temp.c_str(), log_out.in_place ? "ab" : "wb");
        if (log_file == nullptr) bad_usage("cannot write the log " + log_out.path + ": " + std::strerror(errno));
        sim_stream_log(log_file);
    }
    if (audio_out.wanted()) sim_set_audio_path(audio_out.temp.c_str());

    // With no keys the viewer cycles its slides until the time limit: say
    // what a run needs rather than wait for that.
    if (!have_keys && !have_max_seconds)
        bad_usage("no keys given: --whole-show for one whole show, or --keys FILE or --key \"MS KEY\"\n"
                  "(or --max-seconds S to run without keys)");

    // The 1e9 second cap on the option keeps the product at or below 1e18, which fits in 64 bits.
    // 0 stays 0, meaning no limit.
    sim_set_time_limit_ns(static_cast<uint64_t>(max_seconds * 1e9));
    if (!wanted_frames.empty() || every_frame) sim_set_frame_hook(on_frame);
    // Installed after the last bad_usage, just before the run, so on_end sees only runs that
    // really began.
    sim_set_end_hook(on_end);

    pc_start();
    SIM_PROGRAM();
    // Reached only when the program returns by itself, which counts as status 0; a program that
    // calls pc_exit keeps its own status.
    pc_exit(0);
}
