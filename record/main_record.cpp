// teasreel-record: the show played on the simulated PC, in the current folder
// with its sound settings, recorded to a video file. The virtual clock drives
// both the frames (the screen at every retrace, or at each frame time of
// --fps) and the kit's mixed samples, so picture and sound cannot drift.
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <dirent.h>
#include <sys/file.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/pc.h"
#include "platform/pc_clocks.h"
#include "platform/show_folder.h"
#include "platform/sim/kit_sim.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_internal.h"
#include "platform/version.h"
#include "platform/sim/sim_moments.h"
#include "record/encoder.h"
#include "record/record_options.h"

void teasreel_main();

namespace {

const char* const PROGRAM = "teasreel-record";
const char* const VERSION = PROGRAM_VERSION;

// One whole show as a viewer sees it, keyed to what the show is doing.
const char* const DEFAULT_KEYS = SIM_WHOLE_SHOW_KEYS;

const char* const USAGE =
    "usage: teasreel-record [options] FILE.mkv|FILE.mp4\n"
    "Plays the HUEBLOX slideshow on a simulated PC, in the current folder with its\n"
    "SOUND.CFG, many times faster than real time, and records it to a video file:\n"
    "  .mkv  lossless: H.264 video in RGB at 320x200 (shown 4:3) and FLAC sound;\n"
    "        every frame is the VGA's picture exactly\n"
    "  .mp4  H.264 video at 1600x1200 (each pixel 5x6, sharp) and AAC sound\n"
    "A show that ends in text mode ends its video with that screen, the closing\n"
    "text, for five seconds (in the .mkv, at mode 13h's size, a black screen).\n"
    "\n"
    "  --keys FILE       keys from a script, as teasreel-sim takes it: one key a line,\n"
    "                    \"<ms> <key>\" at a time or \"<moment> [+<ms>] <key>\" after a\n"
    "                    moment of the show ('#' starts a comment); by default one\n"
    "                    whole show, keyed to what it is doing: titles, animation, the\n"
    "                    thirteen pictures, each info page for five seconds, the end\n"
    "  --fps N           N frames a second, each showing the picture on the screen at\n"
    "                    its time (default: the VGA's own 70.086 Hz, 25175000/359200)\n"
    "  --crf N           H.264 quality for .mp4: the quantiser every frame is coded\n"
    "                    at, 0 (lossless) to 51 (default 18; lower is better)\n"
    "  --look LOOK       the .mp4's pictures: sharp (default) or crt, as a 1994 VGA\n"
    "                    monitor showed them (scan lines, beam, tube and grille)\n"
    "  --duration S      record only the first S seconds of the show\n"
    "  -j, --jobs N      encode the video in N parts side by side (default: one a\n"
    "                    core this program may run on, up to 8)\n"
    "  --max-seconds S   a show still running after S virtual seconds is a failure:\n"
    "                    its keys did not end it (default 3600); no video is written\n"
    "  --default-keys    print the default key script (a start for one's own) and exit\n"
    "  -q, --quiet       no progress bar\n"
    "  --help            print this and exit\n"
    "  --version         print the version and exit\n"
    "\n"
    "The file is written under a temporary name beside FILE and renamed when it\n"
    "is complete. Exit status: 0 when the video is written, 1 when it cannot be,\n"
    "2 for a bad command line.\n";

// --- the run's settings and state ------------------------------------------------

VideoSettings settings;
bool native_rate = true;  // one frame per retrace
std::string final_path, temp_path;  // as absolute paths: the show runs in its own folder
std::string given_path;             // as the user gave it, for messages
int temp_fd = -1;                   // the temporary file, locked while the run lives
mode_t temp_mode = 0644;            // what it gets when it is complete
bool quiet = false;
double max_seconds = 3600;
double duration_seconds = 0;  // --duration: the video ends there (0: at the show's end)
bool duration_cut = false;    // the time limit is --duration's, not --max-seconds'
std::string last_moment;      // of the trial run, for the message of a show that did not end

std::unique_ptr<VideoEncoder> encoder;

// The video in parts: each part (a span of frames, cut where the work is
// shared evenly) is encoded by a process of its own, which plays the show
// from its start and encodes only its span; the main process plays it for
// the sound and puts the parts' packets into the file in order.
int jobs = 0;                      // --jobs; 0: one a core
std::vector<uint16_t> frame_costs;  // of the trial run: the work of each retrace's frame
std::vector<uint64_t> part_starts;  // frame numbers; part 0 starts at 0
struct Part {
    pid_t pid;
    int fd;  // its packets, in a file without a name
};
std::vector<Part> parts;
uint64_t* part_progress = nullptr;  // shared: each part's virtual time
// A part runs when it has taken a byte from this pipe and gives it back when
// done: as many run at a time as there are jobs, however many parts.
int turn_pipe[2] = {-1, -1};
int part_index = -1;                // in a part's process: which part
uint64_t part_first = 0, part_end = UINT64_MAX;  // its frames

// Frames made before the kit's output opened: the file's header needs the
// sound's format, so they wait (a second at most) for it.
constexpr uint64_t WAIT_FOR_SOUND_NS = 1000000000;
constexpr uint64_t TEXT_SCREEN_NS = 5000000000;  // the closing text screen at the video's end
struct PendingFrame {
    uint64_t number;
    bool black;
    std::vector<uint8_t> screen;  // 64000 indices and 768 DAC bytes
};
std::vector<PendingFrame> pending;
uint64_t next_frame = 0;  // the next output frame number
uint64_t expected_ns = 0;

std::chrono::steady_clock::time_point started;
std::chrono::steady_clock::time_point last_drawn;
bool bar_shown = false;

void remove_temp() {
    if (!temp_path.empty()) unlink(temp_path.c_str());
}

[[noreturn]] void bad_usage(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n(%s --help shows the options)\n", PROGRAM, message.c_str(), PROGRAM);
    std::exit(2);
}

[[noreturn]] void fail(const std::string& message) {
    if (bar_shown) std::fputc('\n', stderr);
    std::fprintf(stderr, "%s: %s\n", PROGRAM, message.c_str());
    remove_temp();
    std::exit(1);
}

// A signal ends the run at once: nothing is left under either name.
char signal_temp_path[4096];
volatile sig_atomic_t bar_on_screen = 0;
void on_signal(int signal_number) {
    if (signal_temp_path[0] != '\0') unlink(signal_temp_path);
    if (bar_on_screen) {
        ssize_t ignored = write(STDERR_FILENO, "\n", 1);
        (void)ignored;
    }
    _exit(128 + signal_number);
}

double seconds_of(uint64_t ns) { return static_cast<double>(ns) / 1e9; }

// Virtual time encoded by the parts so far: each part's time past its start.
uint64_t frame_time_ns(uint64_t frame);
uint64_t parts_done_ns() {
    uint64_t done = 0;
    for (size_t k = 0; k < parts.size(); ++k) {
        uint64_t from = frame_time_ns(part_starts[k]);
        uint64_t to = k + 1 < parts.size() ? frame_time_ns(part_starts[k + 1]) : expected_ns;
        uint64_t at = __atomic_load_n(&part_progress[k], __ATOMIC_RELAXED);
        done += std::min(std::max(at, from), std::max(to, from)) - from;
    }
    return done;
}

void draw_progress(bool force) {
    if (quiet || !isatty(STDERR_FILENO)) return;
    auto now = std::chrono::steady_clock::now();
    if (!force && now - last_drawn < std::chrono::milliseconds(200)) return;
    last_drawn = now;
    double done = seconds_of(settings.parts_muxed ? parts_done_ns() : sim_time_ns());
    double total = std::max(seconds_of(expected_ns), done);
    double real = std::chrono::duration<double>(now - started).count();
    // The line fits the terminal (one column spare, so that it never wraps):
    // the bar takes what the figures leave, up to 30 columns.
    winsize size{};
    int columns = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
    char figures[96];
    std::snprintf(figures, sizeof figures, " %6.1f / %.1f s  %5.1fx real time ", done, total,
                  real > 0 ? done / real : 0.0);
    std::string line = figures;
    int width = std::min(30, columns - 1 - static_cast<int>(line.size()) - 2);
    if (width >= 5) {
        int filled = total > 0 ? static_cast<int>(width * std::min(done / total, 1.0)) : width;
        std::string bar(static_cast<size_t>(filled), '#');
        bar.resize(static_cast<size_t>(width), '.');
        line = "[" + bar + "]" + line;
    }
    if (static_cast<int>(line.size()) > columns - 1) line.resize(static_cast<size_t>(std::max(columns - 1, 0)));
    std::fprintf(stderr, "\r%s", line.c_str());
    bar_shown = true;
    bar_on_screen = 1;
}

// --- frames and samples -----------------------------------------------------------

bool start_encoder(const SampleFormat* audio) {
    encoder = std::make_unique<VideoEncoder>(temp_path, settings, audio);
    if (!encoder->ok()) return false;
    for (const PendingFrame& f : pending)
        if (!encoder->add_frame(f.number, f.black ? nullptr : f.screen.data(), f.screen.data() + 64000)) return false;
    pending.clear();
    pending.shrink_to_fit();
    return true;
}

void check_encoder() {
    if (encoder != nullptr && !encoder->ok()) fail("cannot write " + given_path + ": " + encoder->error());
}

[[noreturn]] void end_part() {
    char turn = 't';
    while (write(turn_pipe[1], &turn, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
}

void finish_part_and_exit() {
    if (!encoder->finish(0, 0)) check_encoder();
    end_part();
}

void output_frame(uint64_t number) {
    if (part_index >= 0) {
        if (number < part_first) return;
        if (number >= part_end) finish_part_and_exit();
    }
    bool black = sim_video_mode() != PC_MODE_GRAPHICS;
    const uint8_t* indices = black ? nullptr : pc_video_memory();
    if (encoder == nullptr) {
        PendingFrame f{number, black, std::vector<uint8_t>(64768)};
        if (!black) std::memcpy(f.screen.data(), indices, 64000);
        std::memcpy(f.screen.data() + 64000, sim_dac(), 768);
        pending.push_back(std::move(f));
        if (sim_time_ns() >= WAIT_FOR_SOUND_NS && !start_encoder(nullptr)) check_encoder();
        return;
    }
    encoder->add_frame(number, indices, sim_dac());
    check_encoder();
}

// The frame number at or after time ns at --fps.
uint64_t fps_frame_at_or_after(uint64_t ns) {
    unsigned __int128 scaled = static_cast<unsigned __int128>(ns) * static_cast<uint64_t>(settings.fps_num);
    unsigned __int128 per_frame = static_cast<unsigned __int128>(1000000000u) * static_cast<uint64_t>(settings.fps_den);
    return static_cast<uint64_t>((scaled + per_frame - 1) / per_frame);
}

// Retrace `boundary` has come: the screen now is what the monitor shows
// until the next one.
void on_scan(uint64_t boundary) {
    if (part_index >= 0) __atomic_store_n(&part_progress[part_index], sim_time_ns(), __ATOMIC_RELAXED);
    if (settings.parts_muxed) {
        // The parts encode the frames.
    } else if (native_rate) {
        output_frame(boundary);
    } else {
        uint64_t until = fps_frame_at_or_after(sim_retrace_time_ns(boundary + 1));
        while (next_frame < until) output_frame(next_frame++);
    }
    draw_progress(false);
}

void on_samples(const uint8_t* bytes, uint32_t frames, const KitFormat& format) {
    SampleFormat f{format.rate, format.channels, format.bytes_per_sample};
    if (encoder == nullptr) {
        if (!start_encoder(&f)) check_encoder();
    }
    if (!encoder->add_samples(sim_time_ns(), bytes, frames, f)) check_encoder();
}

std::string past_limit_message() {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", max_seconds);
    return std::string("the show was still running after --max-seconds ") + seconds +
           " (virtual seconds): its keys did not bring it to its end" +
           (last_moment.empty() ? std::string() : " (the last moment reached: " + last_moment + ")") +
           "; no video written";
}

// The frames after the show's last retrace, up to the video's end (end_ns):
// at --fps those up to the show's end; in text mode its screen.
void add_closing_frames(uint64_t end_ns) {
    if (!native_rate) {
        // The last frames up to the end, showing the last picture.
        uint64_t until = std::max<uint64_t>(fps_frame_at_or_after(sim_time_ns()), 1);
        while (next_frame < until) output_frame(next_frame++);
    }
    if (sim_video_mode() != PC_MODE_TEXT) return;
    if (native_rate) {
        for (uint64_t b = retraces_by_ns(sim_time_ns()) + 1; b <= retraces_by_ns(end_ns); ++b)
            if (!encoder->add_text_frame(b, pc_text_cells())) check_encoder();
    } else {
        for (uint64_t until = fps_frame_at_or_after(end_ns); next_frame < until; ++next_frame)
            if (!encoder->add_text_frame(next_frame, pc_text_cells())) check_encoder();
    }
}

// Ended in text mode: its screen (the closing text) for a few seconds.
uint64_t video_end_ns() { return sim_time_ns() + (sim_video_mode() == PC_MODE_TEXT ? TEXT_SCREEN_NS : 0); }

// A part's process at the show's end: the last part ends the video.
void part_on_end(int) {
    uint64_t end_ns = video_end_ns();
    if (settings.last_part) add_closing_frames(end_ns);
    if (!encoder->finish(end_ns, native_rate ? retraces_by_ns(end_ns) : 0)) check_encoder();
    end_part();
}

std::string part_failure(size_t k, int wait_status) {
    std::string which = "part " + std::to_string(k + 1) + " of " + std::to_string(parts.size()) + " of the video";
    if (WIFSIGNALED(wait_status))
        return which + " was ended by signal " + std::to_string(WTERMSIG(wait_status)) + " (" +
               strsignal(WTERMSIG(wait_status)) + ")";
    return which + " failed (exit status " + std::to_string(WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1) + ")";
}

// Waits for the parts, drawing the progress, and puts each one's packets
// into the file as soon as it and those before it are done.
void add_parts() {
    std::vector<bool> done(parts.size());
    size_t added = 0;
    while (added < parts.size()) {
        for (size_t k = 0; k < parts.size(); ++k) {
            if (done[k]) continue;
            int wait_status = 0;
            pid_t r = waitpid(parts[k].pid, &wait_status, WNOHANG);
            if (r < 0 && errno != EINTR) fail("cannot write " + given_path + ": " + std::strerror(errno));
            if (r != parts[k].pid) continue;
            done[k] = true;
            if (!WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0)
                fail("cannot write " + given_path + ": " + part_failure(k, wait_status));
        }
        for (; added < parts.size() && done[added]; ++added) {
            if (!encoder->add_part(parts[added].fd)) check_encoder();
            close(parts[added].fd);
        }
        draw_progress(false);
        if (added < parts.size()) usleep(20000);
    }
}

void on_end(int status) {
    if (part_index >= 0) part_on_end(status);
    if (bar_shown && !quiet) draw_progress(true);
    if (status == SIM_STATUS_TIME_LIMIT && !duration_cut) fail(past_limit_message());
    if (status != 0 && status != SIM_STATUS_TIME_LIMIT && status != SIM_STATUS_NO_KEYS)
        fail("the show ended with status " + std::to_string(status) + "; no video written");
    if (encoder == nullptr && !start_encoder(nullptr)) check_encoder();
    uint64_t end_ns = video_end_ns();
    if (settings.parts_muxed) add_parts();
    else add_closing_frames(end_ns);
    // The last retrace at or before the end: the last picture lasts until then.
    uint64_t last_boundary = retraces_by_ns(end_ns);
    if (!encoder->finish(end_ns, native_rate ? last_boundary : 0)) check_encoder();
    encoder.reset();
    if (fchmod(temp_fd, temp_mode) != 0 || std::rename(temp_path.c_str(), final_path.c_str()) != 0)
        fail("cannot write " + given_path + ": " + std::strerror(errno));
    temp_path.clear();
    signal_temp_path[0] = '\0';
    if (bar_shown) draw_progress(true);
    double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (bar_shown) std::fputc('\n', stderr);
    if (status == SIM_STATUS_NO_KEYS)
        std::fprintf(stderr, "%s: the show waited for a key after the script's last; the video ends there\n", PROGRAM);
    if (!quiet)
        std::fprintf(stderr, "%s: wrote %s: %.2f s of show in %.2f s (%.1fx real time)\n", PROGRAM,
                     given_path.c_str(), seconds_of(sim_time_ns()), real, real > 0 ? seconds_of(sim_time_ns()) / real : 0.0);
    std::fflush(stderr);
    std::exit(0);
}

// --- before the run -------------------------------------------------------------------

// The show's length with these keys and settings: the show is run once
// without recording (the simulated PC is exact, so the recorded run is the
// same), in a child so that the show starts afresh for the recording. A show
// that fails, or does not end, ends the program with what went wrong.
struct TrialReport {
    uint64_t end_ns;
    int64_t status;
    char last_moment[56];
    uint64_t costs;  // entries of frame_costs that follow the report
};

// The trial run's measure of each retrace's frame, by which the video is cut
// into parts of even work: nothing for a frame like the one before (it is
// not encoded), else a frame's own cost and each changed row's (a
// whole-screen change takes an encoder about twice a few stars' time).
constexpr uint16_t FRAME_COST = 200;
constexpr size_t MOST_COSTS = size_t{1} << 22;  // 16 hours; the rest falls to the last part
std::vector<uint8_t> trial_screen;             // the screen at the retrace before
bool trial_graphics = false;
void trial_scan(uint64_t boundary) {
    if (boundary >= MOST_COSTS) return;
    const bool graphics = sim_video_mode() == PC_MODE_GRAPHICS;
    uint16_t cost = 0;
    if (trial_screen.empty() || graphics != trial_graphics ||
        (graphics && std::memcmp(trial_screen.data() + 64000, sim_dac(), 768) != 0)) {
        cost = FRAME_COST + 200;
    } else if (graphics) {
        for (int y = 0; y < 200; ++y)
            if (std::memcmp(trial_screen.data() + y * 320, pc_video_memory() + y * 320, 320) != 0) ++cost;
        if (cost > 0) cost += FRAME_COST;
    }
    trial_screen.resize(64768);
    if (graphics) std::memcpy(trial_screen.data(), pc_video_memory(), 64000);
    std::memcpy(trial_screen.data() + 64000, sim_dac(), 768);
    trial_graphics = graphics;
    if (frame_costs.size() <= boundary) frame_costs.resize(boundary + 1);
    frame_costs[boundary] = cost;
}

uint64_t show_length_ns() {
    int result[2], text[2];
    if (pipe(result) != 0 || pipe(text) != 0) fail(std::string("cannot run the show: ") + std::strerror(errno));
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) fail(std::string("cannot run the show: ") + std::strerror(errno));
    if (child == 0) {
        close(result[0]);
        close(text[0]);
        dup2(text[1], STDOUT_FILENO);
        close(text[1]);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        static int out;
        out = result[1];
        sim_set_scan_hook(trial_scan);
        sim_set_end_hook([](int status) {
            // The text ends first: the report may be more than a pipe holds.
            std::fflush(stdout);
            close(STDOUT_FILENO);
            TrialReport report{sim_time_ns(), status, {}, frame_costs.size()};
            std::snprintf(report.last_moment, sizeof report.last_moment, "%s", sim_last_moment().c_str());
            bool written = write_all(out, &report, sizeof report) &&
                           write_all(out, frame_costs.data(), frame_costs.size() * sizeof frame_costs[0]);
            _exit(written ? 0 : 1);
        });
        teasreel_main();
        pc_exit(0);
    }
    close(result[1]);
    close(text[1]);
    std::string said;
    char buffer[4096];
    for (ssize_t n; (n = read(text[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(n));
    close(text[0]);
    TrialReport report{};
    bool reported = read_all(result[0], &report, sizeof report) == 1 && report.costs <= MOST_COSTS;
    if (reported) {
        frame_costs.resize(report.costs);
        reported = read_all(result[0], frame_costs.data(), frame_costs.size() * sizeof frame_costs[0]) == 1;
    }
    close(result[0]);
    int wait_status = 0;
    while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(wait_status))
        fail(std::string("the show's trial run (which measures its length) was ended by signal ") +
             std::to_string(WTERMSIG(wait_status)) + " (" + strsignal(WTERMSIG(wait_status)) + "); no video written");
    if (!reported)
        fail("the show's trial run (which measures its length) ended without its report (exit status " +
             std::to_string(WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1) + "); no video written");
    report.last_moment[sizeof report.last_moment - 1] = '\0';
    last_moment = report.last_moment;
    auto status = static_cast<int>(report.status);
    if (status == SIM_STATUS_TIME_LIMIT && !duration_cut) fail(past_limit_message());
    if (status != 0 && status != SIM_STATUS_TIME_LIMIT && status != SIM_STATUS_NO_KEYS) {
        while (!said.empty() && std::isspace(static_cast<unsigned char>(said.back()))) said.pop_back();
        auto line = said.find_last_of('\n');
        std::string last = line == std::string::npos ? said : said.substr(line + 1);
        fail("the show ended with status " + std::to_string(status) + (last.empty() ? "" : " (\"" + last + "\")") +
             "; no video written");
    }
    return report.end_ns;
}

// Temporary files of runs that were killed (SIGKILL leaves them): a run holds
// a lock on its own for as long as it lives, so one that can be locked has
// no run left behind it.
void remove_leftovers(const std::string& folder, const std::string& name) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return;
    std::string prefix = "." + name + ".";
    while (dirent* entry = readdir(dir)) {
        std::string found = entry->d_name;
        if (found.size() != prefix.size() + 6 || found.compare(0, prefix.size(), prefix) != 0) continue;
        std::string path = folder + found;
        int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat info;
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0)
            unlink(path.c_str());
        close(fd);
    }
    closedir(dir);
}

// A temporary file beside the final one, locked while the run lives, with
// the final file's mode when it is there (else the mode a new file gets).
void make_temp_file() {
    struct stat info;
    bool replacing = stat(final_path.c_str(), &info) == 0;
    if (replacing && S_ISDIR(info.st_mode)) fail("cannot write " + given_path + ": it is a folder");
    std::string folder = "./", name = final_path;
    auto slash = final_path.find_last_of('/');
    if (slash != std::string::npos) {
        folder = final_path.substr(0, slash + 1);
        name = final_path.substr(slash + 1);
    }
    remove_leftovers(folder, name);
    std::string pattern = folder + "." + name + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    int fd = mkstemp(buffer.data());
    if (fd < 0) fail("cannot write " + given_path + ": " + std::strerror(errno));
    temp_path = buffer.data();
    std::snprintf(signal_temp_path, sizeof signal_temp_path, "%s", temp_path.c_str());
    if (flock(fd, LOCK_EX) != 0) fail("cannot write " + given_path + ": cannot lock " + temp_path + ": " + std::strerror(errno));
    mode_t mode;
    if (replacing && S_ISREG(info.st_mode)) {
        mode = info.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    // Kept open (and locked) until the program ends; the mode is given when
    // the file is complete (a read-only one could not be written).
    temp_fd = fd;
    temp_mode = mode;
}

// --- the parts ------------------------------------------------------------------------

uint64_t frame_time_ns(uint64_t frame) {
    if (native_rate) return sim_retrace_time_ns(frame);
    return static_cast<uint64_t>(static_cast<unsigned __int128>(frame) * 1000000000u *
                                 static_cast<uint64_t>(settings.fps_den) / static_cast<uint64_t>(settings.fps_num));
}

// Where the parts start: frame numbers that share the trial run's costs
// evenly among `count` parts (fewer when there are too few frames).
void plan_parts(int count, size_t fewest_frames) {
    uint64_t total = 0, changed = 0;
    for (uint16_t c : frame_costs) {
        total += c;
        changed += c > 0;
    }
    count = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(count), std::max<uint64_t>(changed / fewest_frames, 1)));
    part_starts.assign(1, 0);
    uint64_t sum = 0;
    for (size_t b = 0; b + 1 < frame_costs.size() && static_cast<int>(part_starts.size()) < count; ++b) {
        sum += frame_costs[b];
        if (sum * static_cast<uint64_t>(count) < total * part_starts.size()) continue;
        uint64_t start = native_rate ? b + 1 : fps_frame_at_or_after(sim_retrace_time_ns(b + 1));
        if (start > part_starts.back()) part_starts.push_back(start);
    }
}

// A file without a name beside the video, for a part's packets.
int part_file() {
    std::string folder = final_path.substr(0, final_path.find_last_of('/') + 1);
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string pattern = folder + ".part.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd = mkstemp(name.data());
    if (fd < 0) fail("cannot write " + given_path + ": " + std::strerror(errno));
    unlink(name.data());
    return fd;
}

// This process becomes part k: it plays the show from its start and
// encodes the frames of its span only; it never returns.
[[noreturn]] void run_part(size_t k, int fd) {
    part_index = static_cast<int>(k);
    part_first = part_starts[k];
    part_end = k + 1 < part_starts.size() ? part_starts[k + 1] : UINT64_MAX;
    // The main process owns the file and the terminal.
    temp_path.clear();
    signal_temp_path[0] = '\0';
    quiet = true;
    settings.part_fd = fd;
    settings.last_part = k + 1 == part_starts.size();
    settings.parts_muxed = false;
    settings.sound_fd = -1;
    char turn;
    for (ssize_t n; (n = read(turn_pipe[0], &turn, 1)) != 1;)
        if (n == 0 || errno != EINTR) _exit(1);
    encoder = std::make_unique<VideoEncoder>("", settings, nullptr);
    check_encoder();
    sim_set_scan_hook(on_scan);
    sim_set_end_hook(on_end);
    on_scan(0);
    pc_start();
    teasreel_main();
    pc_exit(0);
    _exit(1);
}

void start_parts() {
    int workers = jobs;
    if (workers == 0) {
        cpu_set_t cpus;
        workers = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? std::min(CPU_COUNT(&cpus), 8) : 1;
    }
    if (workers < 2) return;
    // Three parts a job, so that one that takes longer than its estimate
    // holds up little. Each starts with a key frame and a run of the show up
    // to it: not worth it for a few frames.
    plan_parts(workers * 3, 60);
    if (part_starts.size() < 2 || pipe2(turn_pipe, O_CLOEXEC) != 0) return;
    for (int k = 0; k < workers; ++k) {
        char turn = 't';
        if (write(turn_pipe[1], &turn, 1) != 1) fail(std::string("cannot run the show: ") + std::strerror(errno));
    }
    void* shared = mmap(nullptr, part_starts.size() * sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return;  // then in one piece
    part_progress = static_cast<uint64_t*>(shared);
    settings.parts_muxed = true;
    settings.sound_fd = part_file();
    const pid_t parent = getpid();
    for (size_t k = 0; k < part_starts.size(); ++k) {
        int fd = part_file();
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid < 0) fail(std::string("cannot run the show: ") + std::strerror(errno));
        if (pid == 0) {
            // A part ends with the main process, however that ends.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(1);
            run_part(k, fd);
        }
        parts.push_back(Part{pid, fd});
    }
}

}  // namespace

int main(int argc, char** argv) {
    sim_set_program_name("teasreel");
    const RecordCommandLine line = parse_record_options(argc, argv);
    switch (line.action) {
    case RecordCommandLine::Action::default_keys: std::fputs(DEFAULT_KEYS, stdout); return 0;
    case RecordCommandLine::Action::help: std::fputs(USAGE, stdout); return 0;
    case RecordCommandLine::Action::version: std::printf("%s %s\n", PROGRAM, VERSION); return 0;
    case RecordCommandLine::Action::bad: bad_usage(line.complaint);
    case RecordCommandLine::Action::run: break;
    }
    const std::string keys_path = line.keys_path;
    if (line.fps > 0) {
        settings.fps_num = line.fps;
        settings.fps_den = 1;
        native_rate = false;
    }
    if (line.crf >= 0) settings.crf = line.crf;
    settings.look = line.look;
    max_seconds = line.max_seconds;
    duration_seconds = line.duration_seconds;
    quiet = line.quiet;
    jobs = line.jobs;
    given_path = line.path;
    settings.kind = line.kind;
    final_path = std::filesystem::absolute(given_path).string();
    settings.variable_rate = native_rate;

    std::string script = DEFAULT_KEYS;
    if (!keys_path.empty()) {
        std::ifstream file(keys_path, std::ios::binary);
        if (!file) bad_usage("cannot read the key script " + keys_path + ": " + std::strerror(errno));
        std::stringstream contents;
        contents << file.rdbuf();
        script = contents.str();
    }
    std::string error;
    if (!sim_load_key_script(script, &error)) bad_usage(keys_path + ": " + error);
    sim_keep_records(false);
    duration_cut = duration_seconds > 0 && duration_seconds <= max_seconds;
    sim_set_time_limit_ns(static_cast<uint64_t>((duration_cut ? duration_seconds : max_seconds) * 1e9));
    sim_set_quiet_ends(true);

    make_temp_file();
    // Installed, the show's files are in the show folder (the current folder
    // when it holds them): the video still goes where it was asked to.
    enter_show_folder();
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);

    // The show's own text (its loading messages and closing lines) is not
    // part of the video.
    std::fflush(stdout);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);

    started = std::chrono::steady_clock::now();
    expected_ns = show_length_ns();
    start_parts();

    sim_set_scan_hook(on_scan);
    kit_sim_set_sink(on_samples);
    sim_set_end_hook(on_end);
    on_scan(0);  // the screen at the start
    pc_start();
    teasreel_main();
    pc_exit(0);
}
