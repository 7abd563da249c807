// The viewer's and setup's command lines, as what each asks for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sdl/viewer_options.h"
#include "platform/terminal/setup_options.h"
#include "record/record_options.h"

// Runs tables of command lines through the viewer's, setup's and the recorder's parsers and
// compares what comes back with what each row expects. A row's words become an Argv, the parser is
// called once with its argc and argv, and the returned action, complaint and choices are checked.
// The rows run one after another in one process, so a parser must start afresh at each call and
// carry nothing over from the row before. The path built for a screenshot is checked the same way,
// with no parser involved.
DesktopChoices desktop_choices;  // the viewer's machine keeps it; unused here

namespace {

// argv as getopt wants it: writable, ending in a null.
struct Argv {
    // Owns the characters that pointers leads into, so words must not change once the constructor
    // has run, and an Argv is used where it was built.
    std::vector<std::string> words;
    std::vector<char*> pointers;
    // The pointers are taken from the member after the move, not from w, whose strings are gone by
    // then. A non-const data() gives writable text ending in a null character, which is what a
    // char* argument has to be.
    explicit Argv(std::vector<std::string> w) : words(std::move(w)) {
        for (std::string& word : words) pointers.push_back(word.data());
        pointers.push_back(nullptr);
    }
    // Counts the words without the ending null: for teasreel -f it is 2, while pointers holds 3
    // entries.
    int argc() const { return static_cast<int>(words.size()); }
    // Hands out the vector's own array, so a parser that reorders its arguments moves these
    // pointers and leaves words in order.
    char** argv() { return pointers.data(); }
};

// One viewer command line without the program's name, which the loop puts in front. The fields
// after complaint count only where action is run; in other rows they are fillers.
struct ViewerCase {
    std::vector<std::string> args;
    CommandAction action;
    const char* complaint;  // the start of it, for bad
    bool full_screen;
    // 0 and 0 stand for no window size asked for, as in the rows without a window option.
    int width, height;
    Scaling scaling;
};

TEST(ViewerOptions, WhatEachCommandLineAsksFor) {
    using A = CommandAction;
    const Scaling sharp = Scaling::sharp, nearest = Scaling::nearest, integer = Scaling::integer, crt = Scaling::crt;
    // The sizes sit on both sides of the limits: 320x240 and 16384x16384 are taken, while 319x240,
    // 320x200 and 16385x240 are refused. Long options appear with their value after = and as a
    // word of its own, and the x between the numbers may be a capital.
    const ViewerCase cases[] = {
        {{}, A::run, "", false, 0, 0, sharp},
        {{"--fullscreen"}, A::run, "", true, 0, 0, sharp},
        {{"-f"}, A::run, "", true, 0, 0, sharp},
        {{"--window", "800x600"}, A::run, "", false, 800, 600, sharp},
        {{"--window=640X480"}, A::run, "", false, 640, 480, sharp},
        {{"-w", "320x240"}, A::run, "", false, 320, 240, sharp},
        {{"-w", "16384x16384"}, A::run, "", false, 16384, 16384, sharp},
        {{"-s", "nearest"}, A::run, "", false, 0, 0, nearest},
        {{"--scaling=integer", "-f", "-w", "1024x768"}, A::run, "", true, 1024, 768, integer},
        {{"--scaling", "crt"}, A::run, "", false, 0, 0, crt},
        {{"--help"}, A::help, "", false, 0, 0, sharp},
        {{"-V"}, A::version, "", false, 0, 0, sharp},
        {{"--window", "320x200"}, A::bad, "window size must be WIDTHxHEIGHT, at least 320x240: '320x200'", false, 0, 0, sharp},
        {{"--window", "319x240"}, A::bad, "window size must be", false, 0, 0, sharp},
        {{"--window", "16385x240"}, A::bad, "window size must be", false, 0, 0, sharp},
        {{"--window", "960x"}, A::bad, "window size must be", false, 0, 0, sharp},
        {{"--window", "960x720x3"}, A::bad, "window size must be", false, 0, 0, sharp},
        {{"--window=800"}, A::bad, "window size must be", false, 0, 0, sharp},
        {{"--scaling", "smooth"}, A::bad, "scaling must be sharp, nearest, integer or crt, not 'smooth'", false, 0, 0, sharp},
        {{"--text-window", "maybe"}, A::bad, "text-window must be auto, always or never, not 'maybe'", false, 0, 0, sharp},
        {{"--scaling"}, A::bad, "option '--scaling' requires an argument", false, 0, 0, sharp},
        {{"-s"}, A::bad, "option requires an argument -- 's'", false, 0, 0, sharp},
        {{"--bogus"}, A::bad, "unrecognized option '--bogus'", false, 0, 0, sharp},
        {{"-x"}, A::bad, "invalid option -- 'x'", false, 0, 0, sharp},
        {{"--fullscreen=yes"}, A::bad, "option '--fullscreen' doesn't allow an argument", false, 0, 0, sharp},
        {{"SOUND.CFG"}, A::bad, "takes no arguments: 'SOUND.CFG'", false, 0, 0, sharp},
    };
    for (const ViewerCase& c : cases) {
        // Option parsing begins at the second word, so without a name in front the first option of
        // the row would be skipped.
        std::vector<std::string> words = {"teasreel"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        Argv argv(words);
        const ViewerCommandLine line = parse_viewer_options(argv.argc(), argv.argv());
        std::string what;
        for (const std::string& w : c.args) what += " " + w;
        EXPECT_EQ(line.action, c.action) << what;
        // Compares only as many characters as the row gives: for "window size must be" the first
        // 19, so the quoted size that follows may vary. An empty expected text compares no
        // characters and matches whatever the complaint is; those rows rest on the action.
        EXPECT_EQ(line.complaint.compare(0, std::string(c.complaint).size(), c.complaint), 0)
            << what << ": " << line.complaint;
        // Help, version and bad lines promise nothing about the choices, so those are left
        // unchecked.
        if (c.action != A::run) continue;
        EXPECT_EQ(line.choices.full_screen, c.full_screen) << what;
        EXPECT_EQ(line.choices.window_width, c.width) << what;
        EXPECT_EQ(line.choices.window_height, c.height) << what;
        EXPECT_EQ(line.choices.scaling, c.scaling) << what;
    }
}

// With no option the choice is automatic, and of two options the later one wins: never followed by
// auto ends as automatic.
TEST(ViewerOptions, TextWindowWhen) {
    using W = DesktopChoices::TextWindow;
    const struct {
        std::vector<std::string> args;
        W when;
    } cases[] = {{{}, W::automatic}, {{"--text-window=never"}, W::never}, {{"--text-window", "always"}, W::always},
                 {{"--text-window=never", "--text-window=auto"}, W::automatic}};
    for (const auto& c : cases) {
        std::vector<std::string> words = {"teasreel"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        Argv argv(words);
        const ViewerCommandLine line = parse_viewer_options(argv.argc(), argv.argv());
        EXPECT_EQ(line.action, CommandAction::run);
        EXPECT_EQ(line.choices.text_window, c.when) << words.size();
    }
}

// Here the rows carry the program's name themselves, because the name is part of the result: the
// folders are cut off /usr/games/teasreel-setup, and an empty name falls back to setup.
TEST(SetupOptions, WhatEachCommandLineAsksFor) {
    using A = CommandAction;
    struct Case {
        std::vector<std::string> words;
        CommandAction action;
        const char* name;
        const char* complaint;
    };
    const Case cases[] = {
        {{"setup"}, A::run, "setup", ""},
        {{"/usr/games/teasreel-setup"}, A::run, "teasreel-setup", ""},
        {{"setup", "--help"}, A::help, "setup", ""},
        {{"setup", "-V"}, A::version, "setup", ""},
        {{"setup", "extra"}, A::bad, "setup", "takes no arguments: 'extra'"},
        {{"setup", "--bogus"}, A::bad, "setup", "unrecognized option '--bogus'"},
        {{"setup", "-q"}, A::bad, "setup", "invalid option -- 'q'"},
        {{""}, A::run, "setup", ""},
    };
    for (const Case& c : cases) {
        Argv argv(c.words);
        const SetupCommandLine line = parse_setup_options(argv.argc(), argv.argv());
        EXPECT_EQ(line.action, c.action) << c.words.back();
        EXPECT_EQ(line.name, c.name) << c.words.back();
        // The whole complaint is compared here, not just its start, so a line that runs must also
        // come back with an empty one.
        EXPECT_EQ(line.complaint, c.complaint) << c.words.back();
    }
}

// Screenshots go to the folder the viewer was started in, which the per-user
// show folder may have replaced as the current one.
TEST(ViewerOptions, ScreenshotsGoToTheStartFolder) {
    struct Case {
        const char *start, *current;
        int n;
        const char* path;
    };
    // The path is the bare file name when the start folder is the current one or is empty;
    // otherwise the start folder goes in front with exactly one slash, whether or not it ended in
    // one. The number is padded to four digits, so 12 becomes 0012 and 9999 fills them.
    const Case cases[] = {
        {"/home/ann", "/home/ann/.local/share/teasreel", 1, "/home/ann/teasreel-0001.png"},
        {"/home/ann/", "/home/ann/.local/share/teasreel", 12, "/home/ann/teasreel-0012.png"},
        {"/home/ann/show", "/home/ann/show", 3, "teasreel-0003.png"},
        {"/", "/home", 9999, "/teasreel-9999.png"},
        {"", "/home/ann", 1, "teasreel-0001.png"},  // a start folder that could not be read
    };
    for (const Case& c : cases) EXPECT_EQ(screenshot_path(c.start, c.current, c.n), c.path) << c.start;
}

TEST(RecordOptions, WhatEachCommandLineAsksFor) {
    using A = RecordCommandLine::Action;
    const VideoKind mkv = VideoKind::LOSSLESS_MKV, mp4 = VideoKind::H264_MP4;
    // One recorder command line without the program's name. In rows that run, the output file must
    // be the last of args, since the path is checked against that word.
    struct Case {
        std::vector<std::string> args;
        A action;
        const char* complaint;
        VideoKind kind;
        // 0 frames a second and a crf of -1 mean not given. A crf of 0 is a value one may ask for,
        // as --crf=0 does, so it cannot also mean unset; 0 frames a second is refused as an option
        // and can.
        int fps, crf;
        // Without options the limit is 3600 seconds and the duration 0.
        double max_seconds, duration;
        bool quiet;
        const char* keys;
    };
    // The kind of video comes from the ending of the output name, and some options depend on it:
    // --crf 20 is refused for show.mkv though 20 is within 0 to 51, and so is --look crt. A name
    // ending in .avi gives no kind and is refused.
    const Case cases[] = {
        {{"show.mkv"}, A::run, "", mkv, 0, -1, 3600, 0, false, ""},
        {{"-q", "--fps", "30", "show.mp4"}, A::run, "", mp4, 30, -1, 3600, 0, true, ""},
        {{"--crf=0", "show.mp4"}, A::run, "", mp4, 0, 0, 3600, 0, false, ""},
        {{"--keys", "k.txt", "--max-seconds", "90.5", "--duration", "12", "a/b.mkv"}, A::run, "", mkv, 0, -1, 90.5,
         12, false, "k.txt"},
        {{"--help"}, A::help, "", mkv, 0, -1, 3600, 0, false, ""},
        {{"--version"}, A::version, "", mkv, 0, -1, 3600, 0, false, ""},
        {{"--default-keys"}, A::default_keys, "", mkv, 0, -1, 3600, 0, false, ""},
        {{"--fps", "0", "show.mkv"}, A::bad, "--fps 0: frames a second, 1 to 240", mkv, 0, -1, 3600, 0, false, ""},
        {{"--fps", "241", "show.mkv"}, A::bad, "--fps 241", mkv, 0, -1, 3600, 0, false, ""},
        {{"--crf", "52", "show.mp4"}, A::bad, "--crf 52: a quality from 0 to 51", mkv, 0, -1, 3600, 0, false, ""},
        {{"--crf", "20", "show.mkv"}, A::bad, "--crf is for .mp4", mkv, 0, -1, 3600, 0, false, ""},
        {{"--look", "crt", "show.mkv"}, A::bad, "--look is for .mp4", mkv, 0, -1, 3600, 0, false, ""},
        {{"--look", "nearest", "show.mp4"}, A::bad, "--look nearest: sharp or crt", mkv, 0, -1, 3600, 0, false, ""},
        {{"--max-seconds", "-1", "show.mkv"}, A::bad, "--max-seconds -1: a number of virtual seconds", mkv, 0, -1,
         3600, 0, false, ""},
        {{"--duration", "x", "show.mkv"}, A::bad, "--duration x:", mkv, 0, -1, 3600, 0, false, ""},
        {{"--keys"}, A::bad, "--keys needs a value", mkv, 0, -1, 3600, 0, false, ""},
        {{"--bogus", "show.mkv"}, A::bad, "unknown option --bogus", mkv, 0, -1, 3600, 0, false, ""},
        {{}, A::bad, "no output file given", mkv, 0, -1, 3600, 0, false, ""},
        {{"a.mkv", "b.mkv"}, A::bad, "one output file only", mkv, 0, -1, 3600, 0, false, ""},
        {{"show.avi"}, A::bad, "cannot tell the kind of video from the name show.avi", mkv, 0, -1, 3600, 0, false, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = {"teasreel-record"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        Argv argv(words);
        const RecordCommandLine line = parse_record_options(argv.argc(), argv.argv());
        std::string what;
        for (const std::string& w : c.args) what += " " + w;
        EXPECT_EQ(line.action, c.action) << what;
        EXPECT_EQ(line.complaint.compare(0, std::string(c.complaint).size(), c.complaint), 0)
            << what << ": " << line.complaint;
        // Also keeps the row with no arguments away from args.back() below, which needs at least
        // one word.
        if (c.action != A::run) continue;
        EXPECT_EQ(line.kind, c.kind) << what;
        EXPECT_EQ(line.fps, c.fps) << what;
        EXPECT_EQ(line.crf, c.crf) << what;
        // Exact comparison of doubles holds here because 90.5, 12 and 3600 have exact binary
        // forms.
        EXPECT_EQ(line.max_seconds, c.max_seconds) << what;
        EXPECT_EQ(line.duration_seconds, c.duration) << what;
        EXPECT_EQ(line.quiet, c.quiet) << what;
        EXPECT_EQ(line.keys_path, c.keys) << what;
        EXPECT_EQ(line.path, c.args.back()) << what;
    }
    // The .mp4's look: sharp unless asked.
    for (const auto& [args, look] : std::vector<std::pair<std::vector<std::string>, Scaling>>{
             {{"show.mp4"}, Scaling::sharp}, {{"--look=crt", "show.mp4"}, Scaling::crt},
             {{"--look", "sharp", "show.mp4"}, Scaling::sharp}}) {
        std::vector<std::string> words = {"teasreel-record"};
        words.insert(words.end(), args.begin(), args.end());
        Argv argv(words);
        const RecordCommandLine line = parse_record_options(argv.argc(), argv.argv());
        EXPECT_EQ(line.action, A::run) << line.complaint;
        // The three rows have 1, 2 and 3 words, so the count tells which one failed.
        EXPECT_EQ(line.look, look) << args.size();
    }
    // Parts side by side: one a core unless asked (0), 1 to 64.
    for (const auto& [args, jobs] : std::vector<std::pair<std::vector<std::string>, int>>{
             {{"show.mp4"}, 0}, {{"-j", "3", "show.mp4"}, 3}, {{"--jobs=1", "show.mkv"}, 1},
             {{"-j0", "show.mp4"}, -1}, {{"--jobs", "65", "show.mp4"}, -1}, {{"-j", "x", "show.mp4"}, -1}}) {
        std::vector<std::string> words = {"teasreel-record"};
        words.insert(words.end(), args.begin(), args.end());
        Argv argv(words);
        const RecordCommandLine line = parse_record_options(argv.argc(), argv.argv());
        // A negative count in the table marks a line that must be refused; it is not a number the
        // parser is expected to return. So 0 passes as the value when nothing was asked, yet -j0
        // is an error.
        EXPECT_EQ(line.action, jobs < 0 ? A::bad : A::run) << args[0];
        // Looked for anywhere in the complaint, so the words before it are left open.
        if (jobs < 0) EXPECT_NE(line.complaint.find("a number of parts, 1 to 64"), std::string::npos) << line.complaint;
        else EXPECT_EQ(line.jobs, jobs) << args[0];
    }
}

}  // namespace
