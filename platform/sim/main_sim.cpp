// The simulated PC as a program: runs the unchanged program (SIM_PROGRAM,
// named SIM_PROGRAM_NAME) in the current folder on a virtual clock with
// scripted keys, and writes what it showed. Built once for each program.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/pc.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_internal.h"
#include "platform/sim/sim_moments.h"

void SIM_PROGRAM();

namespace {

constexpr double DEFAULT_MAX_SECONDS = 600;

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
    "  --frame N            write frame N (the picture shown at retrace N, from 1) as\n"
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
    "Exit status: the program's; 124 when --max-seconds ended the run; 125 when the program\n"
    "waited for a key after the script's last key; 2 for a bad command line.\n";

std::string log_path, frames_dir = ".", text_screen_path, text_cells_path;
std::set<uint64_t> wanted_frames;
bool every_frame = false, raw_frames = false;
uint64_t last_written_hash = 0;
bool wrote_any = false;
bool write_failed = false;
std::FILE* log_file = nullptr;

[[noreturn]] void bad_usage(const std::string& message) {
    std::fprintf(stderr, "%s-sim: %s\n(%s-sim --help shows the options)\n", SIM_PROGRAM_NAME, message.c_str(),
                 SIM_PROGRAM_NAME);
    std::exit(2);
}

void write_frame(uint64_t frame) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%06llu", static_cast<unsigned long long>(frame));
    std::string base = (std::filesystem::path(frames_dir) / name).string();
    bool ok = sim_write_png(base + ".png");
    if (raw_frames) ok = sim_write_raw(base + ".raw") && ok;
    if (!ok && !write_failed) {
        std::fprintf(stderr, "%s-sim: cannot write %s.png: %s\n", SIM_PROGRAM_NAME, base.c_str(), std::strerror(errno));
        write_failed = true;
    }
}

void on_frame(uint64_t frame) {
    bool wanted = wanted_frames.count(frame) != 0;
    if (every_frame && sim_video_mode() == PC_MODE_GRAPHICS) {
        uint64_t hash = sim_frame_hash();
        if (!wrote_any || hash != last_written_hash) wanted = true;
    }
    if (!wanted) return;
    write_frame(frame);
    last_written_hash = sim_frame_hash();
    wrote_any = true;
}

bool write_text(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && ok;
}

void on_end(int status) {
    if (log_file != nullptr) {
        sim_end_log(status);
        sim_stream_log(nullptr);
        bool ok = std::ferror(log_file) == 0;
        if (std::fclose(log_file) != 0 || !ok)
            std::fprintf(stderr, "%s-sim: cannot write the log %s: %s\n", SIM_PROGRAM_NAME, log_path.c_str(),
                         std::strerror(errno));
        log_file = nullptr;
    }
    if (!text_screen_path.empty() && !write_text(text_screen_path, sim_text_screen()))
        std::fprintf(stderr, "%s-sim: cannot write the text screen %s: %s\n", SIM_PROGRAM_NAME,
                     text_screen_path.c_str(), std::strerror(errno));
    if (!text_cells_path.empty()) {
        std::string cells;
        for (int i = 0; i < 80 * 25; ++i) {
            cells += static_cast<char>(pc_text_cells()[i] & 0xFF);
            cells += static_cast<char>(pc_text_cells()[i] >> 8);
        }
        if (!write_text(text_cells_path, cells))
            std::fprintf(stderr, "%s-sim: cannot write the text cells %s: %s\n", SIM_PROGRAM_NAME,
                         text_cells_path.c_str(), std::strerror(errno));
    }
    for (uint64_t frame : wanted_frames)
        if (frame > sim_frame())
            std::fprintf(stderr, "%s-sim: frame %llu was asked for; the run ended after frame %llu\n",
                         SIM_PROGRAM_NAME, static_cast<unsigned long long>(frame),
                         static_cast<unsigned long long>(sim_frame()));
}

bool parse_number(const std::string& text, double* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    if (*end != '\0' || errno != 0 || !(v >= 0)) return false;
    *value = v;
    return true;
}

bool can_create(const std::string& path) {
    // Opens for appending so an existing file is not cut before the run ends.
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr) return false;
    std::fclose(file);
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
        if (option.rfind("--", 0) == 0 && option.find('=') != std::string::npos) {
            value = option.substr(option.find('=') + 1);
            option = option.substr(0, option.find('='));
            has_inline = true;
        }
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
            size_t before = sim_keys_pending();
            if (line.find('\n') != std::string::npos) bad_usage("--key \"" + line + "\": one key");
            if (!sim_load_key_script(line, &error))
                bad_usage("--key \"" + line + "\": " + error.substr(error.find(':') + 2));
            if (sim_keys_pending() != before + 1) bad_usage("--key \"" + line + "\": a time and a key");
            have_keys = true;
        } else if (option == "--log") {
            log_path = takes_value();
        } else if (option == "--frames") {
            frames_dir = takes_value();
            have_frames_dir = true;
        } else if (option == "--frame") {
            std::string text = takes_value();
            char* end = nullptr;
            unsigned long long frame = std::strtoull(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || frame == 0 || text[0] == '-')
                bad_usage("--frame " + text + ": a frame number from 1");
            wanted_frames.insert(frame);
        } else if (option == "--every-frame") {
            every_frame = true;
        } else if (option == "--raw") {
            raw_frames = true;
        } else if (option == "--audio") {
            std::string path = takes_value();
            if (!can_create(path)) bad_usage("cannot write the audio file " + path + ": " + std::strerror(errno));
            sim_set_audio_path(path.c_str());
        } else if (option == "--text-screen") {
            text_screen_path = takes_value();
        } else if (option == "--text-cells") {
            text_cells_path = takes_value();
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
        if (!std::filesystem::is_directory(frames_dir)) bad_usage("cannot make the frames folder " + frames_dir);
    }
    // The log and the audio are written as the run goes, and nothing else is
    // kept: memory stays the same however long the run.
    sim_keep_records(false);
    if (!log_path.empty()) {
        log_file = std::fopen(log_path.c_str(), "wb");
        if (log_file == nullptr) bad_usage("cannot write the log " + log_path + ": " + std::strerror(errno));
        sim_stream_log(log_file);
    }
    if (!text_screen_path.empty() && !can_create(text_screen_path))
        bad_usage("cannot write the text screen " + text_screen_path + ": " + std::strerror(errno));
    if (!text_cells_path.empty() && !can_create(text_cells_path))
        bad_usage("cannot write the text cells " + text_cells_path + ": " + std::strerror(errno));

    // With no keys the viewer cycles its slides until the time limit: say
    // what a run needs rather than wait for that.
    if (!have_keys && !have_max_seconds)
        bad_usage("no keys given: --whole-show for one whole show, or --keys FILE or --key \"MS KEY\"\n"
                  "(or --max-seconds S to run without keys)");

    sim_set_time_limit_ns(static_cast<uint64_t>(max_seconds * 1e9));
    if (!wanted_frames.empty() || every_frame) sim_set_frame_hook(on_frame);
    sim_set_end_hook(on_end);

    pc_start();
    SIM_PROGRAM();
    pc_exit(0);
}
