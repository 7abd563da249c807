// check DIR: every file the show reads, in the order it reads them, through
// the show's own readers on the simulated PC, and what the show does with it.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "graphics/anim.h"
#include "graphics/font.h"
#include "graphics/vga.h"
#include "platform/kit.h"
#include "platform/show_folder.h"
#include "platform/sim/sim.h"
#include "sound/module.h"
#include "sound/sample.h"
#include "sound/settings.h"
#include "tools/teasreel_tool/show_files.h"
#include "tools/teasreel_tool/tool.h"

namespace {

// Takes the show's font, sound settings, effects, music, pictures and animation in a fixed order,
// hands them to the show's own readers and prints what comes of each. check_command picks the
// folder, changes into it and passes one Report through the check functions; these print their
// lines at once and leave refusals, the first stop and the first hang in the Report for the
// closing line and the exit status. They all ask plain_or_missing before anything opens the file.
// Samples and the module are read between kit_start and kit_shutdown, and a failed load leaves its
// cause in the shared kit_error.
const char* usage =
    "usage: teasreel-tool check [DIR]\n"
    "Reads every file the show reads from a show folder (default: the current one, or\n"
    "when this one has none, the installed show's own folder ~/.local/share/teasreel,\n"
    "or the installed data files it is made from on the show's first start) with the\n"
    "show's own readers, and says per file what the show does with it: shown, or\n"
    "refused and why, with the message it prints and its exit status.\n"
    "\n"
    "The last line says whether the show would run to its end and names every file\n"
    "it refuses or cannot use, also when it runs on without them.\n"
    "\n"
    "Exit status: 0 when the show would run to its end, 1 when it would stop (or wait\n"
    "for ever on a FIFO or device named like one of its files), 2 for a bad command\n"
    "line.\n";

// One Report goes through all the checks and outlives them, since the closing line is built from
// it. A refusal and a stop are kept apart: a refused font or picture lands only in refused, while
// a refused sample or module is entered as both.
struct Report {
    bool stops = false;
    std::string stop_reason;
    std::vector<std::string> refused;  // "NAME refused: what the show does", for the last line
    std::string hang;                  // why the show would wait for ever, first cause
    void refuse(const std::string& file, const std::string& consequence) {
        refused.push_back(file + " refused: " + consequence);
    }
    // Fourteen columns hold the longest name with its colon ("TEASREEL.WAV:" has 13), so the texts
    // line up; note pads an empty string to the same width.
    void line(const std::string& file, const std::string& text) {
        std::printf("%-14s %s\n", (file + ":").c_str(), text.c_str());
    }
    void note(const std::string& text) { std::printf("%-14s   %s\n", "", text.c_str()); }
    // Only the first stop keeps its reason, because the show would not get past it. The order of
    // the checks in check_command therefore decides which cause the closing line gives.
    void stop(const std::string& file, const std::string& message) {
        if (!stops) stop_reason = file + ": the show prints \"" + message + "\" and ends with status 1";
        stops = true;
    }
};

// Follows links, so a link that leads nowhere counts as missing, which agrees with what stat finds
// in plain_or_missing.
bool exists(const char* name) { return std::filesystem::exists(name); }

// A FIFO, a device or a folder under a data file's name: the show's open
// and read would wait on it for ever (or fail), so it is never opened here.
// True when name is missing or a plain file (after its links).
bool plain_or_missing(Report& report, const char* name) {
    struct stat info;
    // A failing stat also gives true, so callers still have to deal with an absent file
    // themselves.
    if (stat(name, &info) != 0 || S_ISREG(info.st_mode)) return true;
    const char* kind = S_ISFIFO(info.st_mode) ? "a FIFO" : S_ISDIR(info.st_mode) ? "a folder"
                       : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "a device" : S_ISSOCK(info.st_mode) ? "a socket"
                                                                                             : "not a file";
    report.line(name, std::string("refused: ") + kind + ", not a plain file: the show waits on it or cannot read it");
    report.refuse(name, std::string("it is ") + kind + ", not a file");
    // The first such file is kept, as the show would get no further than that one.
    if (report.hang.empty()) report.hang = std::string(name) + " is " + kind + ", not a file";
    return false;
}

std::string own_program_path() {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
    // An unreadable link gives an empty string through the error code instead of an exception.
    return ec ? std::string() : path.string();
}

// On Linux names are case-sensitive: a file that differs only in case is not found.
void note_other_case(Report& report, const char* name) {
    std::error_code ec;
    // With the error code, a folder that cannot be opened gives an iterator already at its end, so
    // there is just no note. For "ANIM.DAT" the test finds "anim.dat", skips the exact name, and
    // the first match ends the search.
    for (const auto& entry : std::filesystem::directory_iterator(".", ec)) {
        std::string other = entry.path().filename().string();
        if (other != name && strcasecmp(other.c_str(), name) == 0) {
            report.note("(there is a \"" + other + "\": the show looks for \"" + name +
                        "\" exactly, upper and lower case as written)");
            return;
        }
    }
}

// After the plain file test the outcomes are tried in this order: missing, shorter than the
// header, taken by the reader, refused. None of them calls report.stop, because the show runs on
// without text.
void check_font(Report& report) {
    const char* name = "teasreel.fon";
    if (!plain_or_missing(report, name)) return;
    if (!exists(name)) {
        report.line(name, "missing: the show runs without any text (no captions, no info page text)");
        note_other_case(report, name);
        return;
    }
    std::error_code ec;
    auto size = std::filesystem::file_size(name, ec);
    // Comes before the reader's verdict because the show takes such a short file, so the report
    // has to say used and not refused. If the size cannot be found out, this case is passed over.
    if (!ec && size < sizeof(FontHeader)) {
        report.line(name, "used, but shorter than a font's " + std::to_string(sizeof(FontHeader)) +
                              "-byte header: the show draws little or no text");
        read_font_file(name);
        return;
    }
    if (read_font_file(name) == 1) {
        // read_font_file has left its result in the shared font_header, where a width of 0 means
        // there is no glyph for that code. The space has a width field of its own and is not
        // counted.
        int glyphs = 0;
        for (int code = 33; code < 128; ++code)
            if (font_header.widths[code] != 0) ++glyphs;
        report.line(name, "used: " + std::to_string(glyphs) + " glyphs, " + std::to_string(font_header.line_height) +
                              " pixels a line, " + std::to_string(font_header.bitmap_size) + " of " +
                              std::to_string(GLYPH_BITS_SIZE) + " bitmap bytes");
        for (const std::string& problem : font_text_problems(font_header)) report.note(problem);
        return;
    }
    // The reason for a refusal is worked out from the header as it stands in the file, so it is
    // read again here. The count in got tells a cut header from a whole one that breaks a limit.
    FontHeader header{};
    std::FILE* file = std::fopen(name, "rb");
    size_t got = file != nullptr ? std::fread(&header, 1, sizeof header, file) : 0;
    if (file != nullptr) std::fclose(file);
    std::string why = got < sizeof header ? "shorter than the font header" : font_limit_problem(header);
    report.line(name, "refused (" + why + "): the show runs without any text");
    report.refuse(name, "no text at all");
}

// Returns true only when setup has been filled, which tells check_command whether it can start the
// kit with it. A missing and a too short file both end the show, so both record the stop; exists
// only picks the wording.
bool check_setup(Report& report, SoundSetup* setup) {
    const char* name = "SOUND.CFG";
    if (!plain_or_missing(report, name)) return false;
    if (load_sound_setup(setup) != 0) {
        report.line(name, exists(name) ? "refused: shorter than 8 bytes" : "missing");
        report.note("the show prints \"Please run SETUP.EXE to configure sound.\" and ends with status 1");
        note_other_case(report, name);
        report.stop(name, "Please run SETUP.EXE to configure sound.");
        return false;
    }
    std::string text = "used: " + card_name(setup->card);
    // No card, or a card number beyond CARD_ULTRASOUND, gets its name without a rate. For the
    // Ultrasound the text gives 44100 Hz whatever rate the settings hold.
    if (setup->card != CARD_NONE && setup->card <= CARD_ULTRASOUND) {
        if (setup->card == CARD_ULTRASOUND) text += ", 44100 Hz";
        else text += ", " + std::to_string(setup->rate) + " Hz";
    }
    report.line(name, text);
    return true;
}

// Needs a started kit. load_sample gives either a record, which has to go back through
// free_sample, or null with the cause in kit_error, from which the message and the hints below are
// chosen.
void check_sample(Report& report, const char* name) {
    if (!plain_or_missing(report, name)) return;
    SampleRecord* sample = load_sample(name, 0);
    if (sample != nullptr) {
        // The length is a whole-number division: 5512 samples at 11025 Hz give 5512000 / 11025 =
        // 499 ms. A rate of 0 is divided by as 1.
        report.line(name, "played: " + std::to_string(sample->length) + " samples at " +
                              std::to_string(sample->rate) + " Hz (" +
                              std::to_string(sample->length * 1000 / (sample->rate ? sample->rate : 1)) + " ms)");
        // The record keeps 16 bits of the header's rate.
        uint8_t head[28] = {};
        if (std::FILE* file = std::fopen(name, "rb")) {
            size_t got = std::fread(head, 1, sizeof head, file);
            std::fclose(file);
            // The rate stands in bytes 24 to 27, lowest first. 96000 Hz is 0x17700, of which the
            // record keeps 0x7700, so the effect plays at 30464 Hz. The cast keeps the top byte
            // from being shifted into a sign bit.
            uint32_t rate = head[24] | head[25] << 8 | head[26] << 16 | static_cast<uint32_t>(head[27]) << 24;
            if (got == sizeof head && rate > 65535)
                report.note("its header says " + std::to_string(rate) + " Hz; the show keeps 16 bits of that and plays it at " +
                            std::to_string(sample->rate) + " Hz (teasreel-tool sound import makes it 11025 Hz)");
        }
        free_sample(sample);
        return;
    }
    const char* message = kit_error_message(kit_error);
    report.line(name, std::string("refused: \"") + message + "\"");
    report.note("the show fades out, prints the message on a cleared screen and ends with status 1");
    if (kit_error == KIT_ERR_INVALID_FORMAT)
        report.note("(effects are 8-bit mono PCM with a 44-byte header: teasreel-tool sound import makes one)");
    if (kit_error == KIT_ERR_FILE_DAMAGED)
        report.note("(cut short, or 65536 samples or more, which the show cannot read)");
    if (kit_error == KIT_ERR_FILE_NOT_FOUND) note_other_case(report, name);
    // Both calls are needed: refuse puts the file in the list of the closing line, while stop may
    // already hold an earlier cause and then drops this one.
    report.refuse(name, "the show stops");
    report.stop(name, message);
}

void check_module(Report& report) {
    const char* name = "TEASREEL.DSM";
    if (!plain_or_missing(report, name)) return;
    ModuleRecord* module = load_module(name, 0);
    if (module != nullptr) {
        int samples = 0, patterns = 0;
        // Both tables can have empty slots, so only pointers that are not null are counted.
        for (auto* s : module->samples) samples += s != nullptr;
        for (auto* p : module->patterns) patterns += p != nullptr;
        // The song's counts are 16-bit numbers with the low byte first. Bytes 8 and 0 make 8
        // channels, which brings the note that channels 7 and up are not heard.
        int channels = module->song[SONG_CHANNEL_COUNT] | module->song[SONG_CHANNEL_COUNT + 1] << 8;
        int orders = module->song[SONG_ORDER_COUNT] | module->song[SONG_ORDER_COUNT + 1] << 8;
        report.line(name, "played: " + std::to_string(channels) + " channels, " + std::to_string(orders) +
                              " orders, " + std::to_string(patterns) + " patterns, " + std::to_string(samples) +
                              " instruments");
        if (channels > 6)
            report.note("(the show gives the music 6 voices: channels 7 and up are not heard)");
        free_module(module);
        return;
    }
    const char* message = kit_error_message(kit_error);
    report.line(name, std::string("refused: \"") + message + "\"");
    report.note("the show prints the message after \"Loading demo....\" and ends with status 1");
    if (kit_error == KIT_ERR_INVALID_FORMAT)
        report.note("(the show reads its own RIFF \"DSMF\" modules: teasreel-tool module import makes one from a "
                    "MOD, S3M, XM, IT or other tracker module)");
    if (kit_error == KIT_ERR_FILE_NOT_FOUND) note_other_case(report, name);
    report.refuse(name, "the show stops");
    report.stop(name, message);
}

// What a missing or refused picture leaves on the screen.
std::string instead(bool first) {
    // check_command passes true for TITLE1.DAT alone, the first picture, before which there is
    // nothing to show again.
    if (first) return "the show shows a black screen in its place";
    return "the show shows the previous picture again in its place";
}

// Mean colour of an area, in 6-bit levels.
void area_mean(const ShownPicture& shown, int x0, int y0, int x1, int y1, double mean[3]) {
    // x1 and y1 lie just outside the area, and the area must hold at least one pixel because the
    // sums are divided by n. A pixel is an index into the palette, which has three levels for each
    // entry.
    mean[0] = mean[1] = mean[2] = 0;
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x, ++n)
            for (int c = 0; c < 3; ++c) mean[c] += shown.palette[shown.pixels[y * 320 + x] * 3 + c];
    for (int c = 0; c < 3; ++c) mean[c] /= n;
}

// What the show shows in place of a picture it cannot load.
std::string in_its_place(const std::string& name, int kind, bool first) {
    // atoi reads the leading digits, so 00000007.DAT becomes slide 7, and character 4 of INFO3.DAT
    // is the 3. Both rely on the names that check_command builds.
    std::string what = kind == 1   ? "slide " + std::to_string(std::atoi(name.c_str()))
                       : kind == 2 ? "info page " + name.substr(4, 1)
                                   : "the title picture";
    return what + (first ? " stays black" : " shows the picture before it again");
}

// kind chooses the wording and the extra tests: 0 is a title picture, 1 a numbered slide, 2 an
// info page. The show goes on without a picture, so nothing here calls report.stop. A missing one
// is pushed into refused by hand, because refuse would word it as refused.
void check_picture(Report& report, const std::string& name, int kind, bool first) {
    if (!plain_or_missing(report, name.c_str())) return;
    ShownPicture shown = show_picture_file(name);
    if (!shown.loaded) {
        bool missing = !exists(name.c_str());
        report.line(name, (missing ? std::string("missing") : "refused (" + shown.refusal + ")") + ": " +
                              instead(first));
        if (missing) note_other_case(report, name.c_str());
        if (missing) report.refused.push_back(name + " missing: " + in_its_place(name, kind, first));
        else report.refuse(name, in_its_place(name, kind, first));
        return;
    }
    std::string text = "shown";
    // Another size is told but is no refusal. With a width of 160, two rows of the picture end up
    // side by side in each row of the screen.
    if (shown.width != 320 || shown.height != 200)
        text += " (its header says " + std::to_string(shown.width) + "x" + std::to_string(shown.height) +
                "; the show fills the screen row after row regardless)";
    report.line(name, text);
    // 320 by 200 makes 64000 pixels. A file that yields 32000 covers the top 100 rows only.
    if (shown.decoded < 64000)
        report.note("only " + std::to_string(shown.decoded) +
                    " of the 64000 pixels are in the file; the rest of the screen keeps the previous picture");
    if (kind == 1) {
        // The caption "N of 13" in colour 255 at the bottom right.
        double mean[3];
        // Covers columns 250 to 299 and rows 183 to 190, which is 400 pixels.
        area_mean(shown, 250, 183, 300, 191, mean);
        double diff = 0;
        // Adds up the distances of the three channels. A mean of 30, 30, 30 against a caption of
        // 36, 36, 36 gives 18 and so the note; against 40, 40, 40 it gives 30 and no note.
        for (int c = 0; c < 3; ++c) diff += std::abs(mean[c] - shown.palette[255 * 3 + c]);
        if (diff < 24)
            report.note("the caption colour (entry 255) hardly differs from the picture under it: "
                        "\"N of 13\" will be hard to read");
    }
    if (kind == 2) {
        int background = 0;
        for (uint8_t p : shown.pixels) background += p == 0;
        if (background == 0) report.note("no pixel has colour 0, the only colour the stars are drawn over: no stars");
    }
}

void check_animation(Report& report) {
    const char* name = "ANIM.DAT";
    if (!plain_or_missing(report, name)) return;
    if (!exists(name)) {
        report.line(name, "missing: the show shows a black screen, then goes on");
        note_other_case(report, name);
        return;
    }
    // The header is read here for the frame count and to learn whether all 128 bytes are there.
    // The playing is left to play_animation, which gets the file by name.
    std::FILE* file = std::fopen(name, "rb");
    uint8_t header[128] = {};
    size_t got = file != nullptr ? std::fread(header, 1, sizeof header, file) : 0;
    if (file != nullptr) std::fclose(file);
    if (file == nullptr) {
        report.line(name, std::string("cannot be opened (") + std::strerror(errno) + "): a black screen");
        return;
    }
    unsigned frames = header[6] | header[7] << 8;
    // The player paces itself by the BIOS clock: one tick a frame in the show.
    sim_reset();
    // Measured on the simulated PC's clock, so the difference is the time the show would take and
    // not the time this program needs.
    uint64_t start = sim_time_ns();
    play_animation(name, screen, 1);
    double seconds = (sim_time_ns() - start) / 1e9;
    if (got < 128) {
        report.line(name, "played, but shorter than its 128-byte header: nothing is shown");
        return;
    }
    char text[160];
    std::snprintf(text, sizeof text, "played: %u frames, about %.1f s", frames, seconds);
    report.line(name, text);
    // There is one wait fewer than there are frames: 100 frames make 99 ticks, about 5.4 s at some
    // 18.2 ticks a second. Taking 0 for a count below 2 keeps the unsigned 0 - 1 from wrapping
    // round. The half tick below is slack, so that a small rounding difference does not raise the
    // note.
    double expected = frames > 1 ? (frames - 1) / BIOS_TICK_HZ : 0;
    if (seconds + 0.5 / BIOS_TICK_HZ < expected)
        report.note("playback stops early (the file ends, or a chunk the player does not know)");
}

// Pads to eight digits, so 7 becomes 00000007.DAT; with the closing zero byte that takes 13 of the
// 16 bytes.
std::string numbered(int n) {
    char name[16];
    std::snprintf(name, sizeof name, "%08d.DAT", n);
    return name;
}

}  // namespace

int check_command(int argc, char** argv) {
    const std::string command = "check";
    int status = 0;
    if (!take_help_only(command, usage, argc, argv, &status)) return status;
    if (argc - optind > 1) return usage_error(command, "give one show folder");
    std::string dir = argc - optind == 1 ? argv[optind] : ".";
    // Other folders are tried only when none was given. A folder named on the command line is
    // checked even if it holds no show.
    if (argc - optind == 0 && !holds_show_data(".")) {
        // As the installed show does: its per-user folder when this one has no show.
        std::string own = per_user_show_folder();
        // The per-user folder goes first if it holds a show. The installed files come next, and
        // only when the per-user path is known, as the message names it. With neither, dir stays
        // the current folder and the checks report what is missing there.
        if (!own.empty() && holds_show_data(own)) {
            dir = own;
            std::printf("(no show in the current folder: checking the show's own folder %s)\n\n", own.c_str());
        } else if (std::string data = installed_data_folder(own_program_path()); !own.empty() && !data.empty()) {
            // Not made yet: on its first start the show links these files into it.
            dir = data;
            std::printf("(no show in the current folder and no show folder %s yet: checking the installed "
                        "files in %s, which the show uses from there)\n\n",
                        own.c_str(), data.c_str());
        }
    }
    // The checks open bare names such as ANIM.DAT, so the working folder has to change before the
    // first of them runs.
    if (chdir(dir.c_str()) != 0) return tool_error(command, dir + ": " + std::strerror(errno));

    Report report;
    check_font(report);
    SoundSetup setup{};
    bool have_setup = check_setup(report, &setup);
    // The sound files need a started kit, as in the show; without settings
    // they are read as for a Sound Blaster 16.
    SoundSetup used = have_setup ? setup : SoundSetup{CARD_SB_16, 0, 0x220, 5, 1, 22050};
    // When the kit does not start, the sample and module checks are left out, as they depend on
    // it, and the pictures are still checked. A stop already recorded by check_setup keeps its
    // reason.
    if (kit_start(&used) != 0) {
        report.line("", "the sound kit does not start with these settings");
        report.stop("SOUND.CFG", "Error initializing the sound system.");
    } else {
        check_sample(report, "BOOM.WAV");
        check_sample(report, "TEASREEL.WAV");
        check_module(report);
        kit_shutdown();
    }
    check_picture(report, "TITLE1.DAT", 0, true);
    check_picture(report, "TITLE2.DAT", 0, false);
    check_animation(report);
    for (int n = 1; n <= 13; ++n) check_picture(report, numbered(n), 1, false);
    for (int n = 1; n <= 5; ++n) check_picture(report, "INFO" + std::to_string(n) + ".DAT", 2, false);

    // The last line names every file the show refuses, also when it runs on.
    std::string refused;
    // Each entry gets "; " in front, and the messages below cut the first one off with substr(2).
    // That needs a string of at least two characters, which the tests on the size and on
    // refused.empty() ensure.
    for (const std::string& r : report.refused) refused += "; " + r;
    // A hang is reported ahead of a stop, and both give status 1. Refusals that leave the show
    // running give 0.
    if (!report.hang.empty()) {
        std::printf("\nThe show would wait for ever: %s%s.\n", report.hang.c_str(),
                    report.refused.size() > 1 ? (". All refused: " + refused.substr(2)).c_str() : "");
        return 1;
    }
    if (report.stops) {
        std::printf("\nThe show would stop: %s%s.\n", report.stop_reason.c_str(),
                    report.refused.size() > 1 ? (". All refused: " + refused.substr(2)).c_str() : "");
        return 1;
    }
    if (!refused.empty()) {
        std::printf("\nThe show would run to its end, but: %s.\n", refused.substr(2).c_str());
        return 0;
    }
    std::printf("\nThe show would run to its end.\n");
    return 0;
}
