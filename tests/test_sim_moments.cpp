// Keys pressed at moments of the show: a program that makes the viewer's PC
// calls (fades, the flash, still waits with a time-out, info pages that move
// until a key) and a key script that names moments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pc.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_moments.h"

namespace {

struct Wait {
    std::string name;
    uint64_t start_ns, end_ns;
    int key;  // the key that ended it, or -1 for its time-out
};

// The viewer's order of screens, with a fade of `fade_steps` before each
// wait and an animation of `anim_frames` frames (each a colour load).
struct MiniShow {
    int fade_steps = 10;
    int anim_frames = 40;
    std::vector<Wait> waits;
    bool running = true;

    void fade() {
        uint8_t colours[768] = {};
        for (int step = 0; step < fade_steps; ++step) {
            pc_wait_retrace();
            pc_load_dac_block(0, 256, colours);
        }
    }
    void flush() {
        while (pc_key_waiting()) pc_read_char();
    }
    // A picture held until Space, Enter or Esc, or 2.01 s.
    void still(const std::string& name) {
        fade();
        flush();
        uint64_t start = sim_time_ns();
        int key = -1;
        for (;;) {
            if (pc_key_waiting()) {
                int c = pc_read_char();
                if (c == 0) c = pc_read_char() << 8;
                if (c == 32 || c == 13 || c == 27) {
                    key = c;
                    break;
                }
            }
            if (sim_time_ns() - start > 2010000000u) break;
        }
        if (key == 27 && name.rfind("slide", 0) == 0) running = false;
        waits.push_back({name, start, sim_time_ns(), key});
        fade();
    }
    // A page that moves every frame until a key is waiting (not read).
    void page(const std::string& name) {
        fade();
        flush();
        uint64_t start = sim_time_ns();
        for (int frame = 0; frame < 7000; ++frame) {
            pc_wait_retrace();
            if (pc_key_waiting()) break;
        }
        waits.push_back({name, start, sim_time_ns(), 0});
        fade();
    }
    void run() {
        pc_set_video_mode(PC_MODE_GRAPHICS);
        still("title 1");
        still("title 2");
        flush();  // the title sound's own flush
        // The animation blacks the palette first, even when it has no frames.
        uint8_t colours[768] = {};
        pc_load_dac_block(0, 256, colours);
        for (int frame = 0; frame < anim_frames; ++frame) {
            pc_wait_retrace();
            pc_load_dac_block(0, 256, colours);
        }
        flush();
        for (int level = 0; level < 26; ++level) {
            pc_wait_retrace();
            pc_write_dac_entry(0, 0, 0, 0);
        }
        still("flash");
        for (int pass = 1; running && pass <= 3; ++pass)
            for (int n = 1; n <= 13 && running; ++n) still("slide " + std::to_string(n + 13 * (pass - 1)));
        for (int n = 1; n <= 5; ++n) page("info " + std::to_string(n));
        flush();
    }
};

const Wait* find(const std::vector<Wait>& waits, const std::string& name) {
    for (const Wait& w : waits)
        if (w.name == name) return &w;
    return nullptr;
}

class Moments : public ::testing::Test {
protected:
    void SetUp() override { sim_reset(); }
    void TearDown() override { sim_reset(); }
};

TEST_F(Moments, KeysComeAtTheirMomentWhateverTheAnimationsLength) {
    struct Case {
        const char* line;
        const char* wait;      // the wait the key ends
        uint64_t after_us;     // that long after the wait began
        int key;
    };
    const Case cases[] = {
        {"title 1 +300 Space", "title 1", 300000, 32},
        {"title 2 Enter", "title 2", 0, 13},
        {"TITLE 2 +0.5 Enter", "title 2", 500, 13},
        {"flash +1000 Esc", "flash", 1000000, 27},
        {"slide 1 +1500 Space", "slide 1", 1500000, 32},
        {"slide 13 +1900 Esc", "slide 13", 1900000, 27},
        {"slide 14 +100 Esc", "slide 14", 100000, 27},  // the second pass's first
    };
    for (int anim_frames : {40, 200}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.line) + ", animation of " + std::to_string(anim_frames));
            sim_reset();
            std::string error;
            ASSERT_TRUE(sim_load_key_script(c.line, &error)) << error;
            EXPECT_EQ(sim_keys_pending(), 1u);
            MiniShow show;
            show.anim_frames = anim_frames;
            // Every info page needs a key to end: one for each, by its moment.
            ASSERT_TRUE(sim_load_key_script("info 1 Space\ninfo 2 Space\ninfo 3 Space\ninfo 4 Space\ninfo 5 Space\n",
                                            &error));
            show.run();
            const Wait* w = find(show.waits, c.wait);
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(w->key, c.key);
            // The key arrives at its time and is seen at the next key test.
            uint64_t due = w->start_ns + c.after_us * 1000u;
            EXPECT_GE(w->end_ns, due);
            EXPECT_LE(w->end_ns, due + 100000u);
            // Every other still wait timed out; no key was lost or left.
            for (const Wait& other : show.waits)
                if (&other != w && other.name.rfind("info", 0) != 0) EXPECT_EQ(other.key, -1) << other.name;
            EXPECT_EQ(sim_keys_pending(), 0u);
        }
    }
}

TEST_F(Moments, TheWholeShowsKeysShowEachScreenOnce) {
    for (int fade_steps : {10, 1}) {
        for (int anim_frames : {0, 40, 200, 2000}) {
            SCOPED_TRACE("fade of " + std::to_string(fade_steps) + ", animation of " + std::to_string(anim_frames));
            sim_reset();
            std::string error;
            ASSERT_TRUE(sim_load_key_script(SIM_WHOLE_SHOW_KEYS, &error)) << error;
            MiniShow show;
            show.fade_steps = fade_steps;
            show.anim_frames = anim_frames;
            show.run();
            std::vector<std::string> names;
            for (const Wait& w : show.waits) names.push_back(w.name);
            std::vector<std::string> expected = {"title 1", "title 2", "flash"};
            for (int n = 1; n <= 13; ++n) expected.push_back("slide " + std::to_string(n));
            for (int n = 1; n <= 5; ++n) expected.push_back("info " + std::to_string(n));
            EXPECT_EQ(names, expected);
            EXPECT_EQ(find(show.waits, "slide 13")->key, 27);
            for (int n = 1; n <= 5; ++n) {
                const Wait* page = find(show.waits, "info " + std::to_string(n));
                EXPECT_NEAR(static_cast<double>(page->end_ns - page->start_ns) / 1e9, 5.0, 0.015);
            }
            EXPECT_EQ(sim_last_moment(), "info 5");
        }
    }
}

TEST_F(Moments, AKeyReadOrIgnoredInAWaitDoesNotMoveTheCount) {
    // An arrow key during slide 2 is read and ignored; a Space typed during
    // the fade-in of info 2 is flushed there: neither starts a wait of its own.
    sim_reset();
    std::string error;
    ASSERT_TRUE(sim_load_key_script("slide 2 +200 Up\nslide 5 +300 Esc\ninfo 1 +400 Space\ninfo 1 +410 Space\n"
                                    "info 2 +100 Space\ninfo 3 Space\ninfo 4 Space\ninfo 5 Space\n",
                                    &error))
        << error;
    MiniShow show;
    show.run();
    EXPECT_EQ(find(show.waits, "slide 2")->key, -1);
    EXPECT_EQ(find(show.waits, "slide 5")->key, 27);
    EXPECT_EQ(find(show.waits, "slide 6"), nullptr);
    const Wait* info2 = find(show.waits, "info 2");
    ASSERT_NE(info2, nullptr);
    EXPECT_NEAR(static_cast<double>(info2->end_ns - info2->start_ns) / 1e6, 100, 15);
    EXPECT_EQ(sim_last_moment(), "info 5");
}

TEST_F(Moments, BadMomentLinesNameTheirFault) {
    struct Case {
        const char* line;
        const char* error;
    };
    const Case cases[] = {
        {"slide Esc", "line 2: \"slide\" needs a number"},
        {"slide 0 Esc", "\"slide\" needs a number"},
        {"title 3 Space", "two title pictures, not 3"},
        {"info 6 Space", "five info pages, not 6"},
        {"info 1 +abc Space", "bad time after the moment \"+abc\""},
        {"info 1 +5.", "bad time after the moment"},
        {"info 1 +500", "no key after the moment"},
        {"flash Space Esc", "more than one key on the line: \"Esc\""},
        {"flash Spacebar", "unknown key \"Spacebar\""},
        {"slides 3 Esc", "bad time \"slides\""},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(sim_load_key_script(std::string("100 Space\n") + c.line, &error)) << c.line;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.line << ": " << error;
        EXPECT_EQ(sim_keys_pending(), 0u) << c.line;  // nothing of a bad script is added
    }
}

}  // namespace
