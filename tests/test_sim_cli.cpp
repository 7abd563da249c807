// The sim program's command line, run on a probe program (test_sim_probe.cpp).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status;
    std::string out, err;
};

std::string read_text(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class SimProgram : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) /
              ("sim_cli_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the probe in dir; args are passed through the shell as written.
    Outcome run(const std::string& args, const std::string& before = "") {
        std::string command = "cd '" + dir.string() + "' && " + before + "'" PROBE_PATH "' " + args + " >out.txt 2>err.txt";
        int raw = std::system(command.c_str());
        Outcome result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_text(dir / "out.txt"), read_text(dir / "err.txt")};
        return result;
    }
};

TEST_F(SimProgram, RunsTheProgramAndWritesWhatItShowed) {
    std::ofstream(dir / "keys.txt") << "# probe keys\n150 Esc\n100 Up\n";
    Outcome r = run("--keys keys.txt --key '50 x' --log run.log --frames shots --frame 3 --every-frame --raw "
                "--text-screen screen.txt --text-cells cells.bin --ctrl-break on --calendar 1000");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ctrl-break on\ncalendar 1000\nkey 120\nkey 0\nkey 72\nkey 27\nticks 2\n");
    EXPECT_EQ(r.err, "");
    // Frames 1 and 2 differ; 3 repeats 2 and is written only because it was asked for.
    for (const char* name : {"frame_000001", "frame_000002", "frame_000003"}) {
        EXPECT_TRUE(fs::exists(dir / "shots" / (std::string(name) + ".png"))) << name;
        EXPECT_EQ(fs::file_size(dir / "shots" / (std::string(name) + ".raw")), 64768u) << name;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "shots"), fs::directory_iterator()), 6);

    std::string log = read_text(dir / "run.log");
    for (const char* line : {"ctrl-break get: on", "mode 13h", "frame      1  dac block 1+1", "key read (console) 78h 'x'",
                             "key read (console) 1Bh", "mode 03h", "exit status 0"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    // What the program printed in text mode is on the screen as DOS shows it.
    std::string screen = read_text(dir / "screen.txt");
    // The probe's last line went onto the text screen at the cursor, as DOS's
    // console wrote it, over the cells it had written, keeping their colours.
    EXPECT_EQ(screen.substr(0, 7), "ticks 2") << screen;
    std::string cells = read_text(dir / "cells.bin");
    ASSERT_EQ(cells.size(), 4000u);
    EXPECT_EQ(cells.substr(0, 10), std::string("t\x1Fi\x1F" "c\x1F" "k\x1Fs\x07"));
    // Frame numbers count the program's waits for a retrace: the probe
    // waits for three, then reads its keys (the last at 150 ms) without one.
    Outcome late = run("--keys keys.txt --key '50 x' --frames late --frame 10");
    EXPECT_EQ(late.status, 0) << late.err;
    EXPECT_NE(late.err.find("frame 10 was asked for; the run ended after frame 3"), std::string::npos) << late.err;
    EXPECT_FALSE(fs::exists(dir / "late" / "frame_000010.png"));
    // No temporary file is left beside the outputs.
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
}

TEST_F(SimProgram, EndsRunsThatCannotGoOnAndRejectsBadCommandLines) {
    std::ofstream(dir / "bad_keys.txt") << "100 Esc\n200 Escc\n";
    struct Case {
        const char* args;
        int status;
        const char* err;  // part of standard error
    };
    const Case cases[] = {
        {"", 2, "no keys given: --whole-show for one whole show, or --keys FILE or --key"},
        {"--max-seconds 5", 125, "waits for a key and the key script has no more"},
        {"--key 'info 6 Space'", 2, "--key \"info 6 Space\": there are five info pages, not 6"},
        {"--key 'slide 2 +x Esc'", 2, "bad time after the moment \"+x\""},
        {"--key '100 Up'", 125, "waits for a key"},
        {"--key '5000 Esc' --max-seconds 1", 124, "time limit at 1.000000 s"},
        {"--bogus", 2, "unknown option --bogus"},
        {"--key '100 Foo'", 2, "unknown key \"Foo\""},
        {"--key 100", 2, "no key after the time"},
        {"--keys bad_keys.txt", 2, "bad_keys.txt: line 2: unknown key \"Escc\""},
        {"--keys missing.txt", 2, "cannot read the key script missing.txt"},
        {"--frame 0", 2, "a frame number from 1"},
        {"--ctrl-break maybe", 2, "on or off"},
        {"--max-seconds soon", 2, "virtual seconds"},
        {"--log", 2, "--log needs a value"},
        {"--log /nonexistent-folder/run.log", 2, "cannot write the log"},
    };
    for (const Case& c : cases) {
        Outcome r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << "\n" << r.err;
    }
}

TEST_F(SimProgram, AnOutputThatCannotBeWrittenFailsTheRunAndLeavesNoHalfFile) {
    // Files may grow to 512 bytes (ulimit -f 1); a larger write fails as on a
    // full disk. An old file under an output's name stays as it was.
    struct Case {
        const char* args;
        const char* err;
        const char* missing;  // not there after the run
    };
    const Case cases[] = {
        {"--frames shots --frame 2 --raw", "cannot write shots/frame_000002.png: File too large", "shots/frame_000002.png"},
        {"--text-cells cells.bin", "cannot write the text cells cells.bin: File too large", ""},
        {"--text-screen screen.txt", "cannot write the text screen screen.txt: File too large", ""},
        {"--log run.log --every-frame --frames many", "cannot write the log run.log: File too large", ""},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const char* name : {"cells.bin", "screen.txt", "run.log"}) std::ofstream(dir / name) << "old";
        std::ofstream(dir / "keys.txt") << "100 Esc\n";
        for (int i = 0; i < 40; ++i) std::ofstream(dir / "keys.txt", std::ios::app) << i + 1 << " Up\n";
        Outcome r = run(std::string("--keys keys.txt ") + c.args, "trap '' XFSZ; ulimit -f 1; ");
        EXPECT_EQ(r.status, 1) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << "\n" << r.err;
        if (*c.missing != '\0') EXPECT_FALSE(fs::exists(dir / c.missing)) << c.args;
        for (const char* name : {"cells.bin", "screen.txt", "run.log"}) EXPECT_EQ(read_text(dir / name), "old") << c.args;
        for (const auto& entry : fs::directory_iterator(dir))
            EXPECT_NE(entry.path().filename().string()[0], '.') << c.args << ": " << entry.path();
    }
}

TEST_F(SimProgram, TimeLimitAndMissingKeyStillWriteTheLog) {
    Outcome r = run("--key '5000 Esc' --max-seconds 0.5 --log run.log");
    EXPECT_EQ(r.status, 124);
    std::string log = read_text(dir / "run.log");
    EXPECT_NE(log.find("     0.500000 s  frame      3  exit status 124"), std::string::npos) << log;
}

TEST_F(SimProgram, HelpPrintsTheUsage) {
    Outcome r = run("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: probe-sim [options]", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("--every-frame"), std::string::npos);
}

}  // namespace
