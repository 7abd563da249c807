// The viewer's sound control on the simulated PC with small files of its own:
// start-up lines, the tick, effects, music, the fade, and every failure exit
// with its exact output, its timing and status 1.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "graphics/vga.h"
#include "platform/kit.h"
#include "platform/sim/kit_sim.h"
#include "platform/sim/sim.h"
#include "sound/sound_control.h"
#include "tests/test_sound_support.h"

namespace {

void write_file(const std::string& name, const Bytes& bytes) {
    std::ofstream f(name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
std::string read_text(const std::string& name) {
    std::ifstream f(name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

Bytes setup_bytes(uint8_t card, uint16_t rate = 22050) {
    return {card, 0, 0x20, 0x02, 7, 1, static_cast<uint8_t>(rate), static_cast<uint8_t>(rate >> 8)};
}

// A module of six channels, each with a note of the one looped instrument in row 0.
Bytes six_channel_module(uint32_t samples = 1, uint32_t sample_length = 4000) {
    ModuleFile m;
    m.song(song_header(6, {0}));
    for (uint32_t i = 0; i < samples; ++i) {
        SampleRecord r = sample_record(sample_length, SAMPLE_LOOP);
        r.volume = 64;
        r.loop_end = sample_length;
        Bytes data(sample_length);
        for (uint32_t k = 0; k < sample_length; ++k) data[k] = (k / 8) % 2 ? 230 : 26;
        m.inst(r, data);
    }
    Bytes p = {0, 0};
    for (uint8_t c = 0; c < 6; ++c) p.insert(p.end(), {uint8_t(EVENT_NOTE | EVENT_INSTRUMENT | c), 49, 1});
    for (int row = 0; row < ROWS_PER_PATTERN; ++row) p.push_back(0);
    set16(p, 0, static_cast<uint16_t>(p.size()));
    m.patt(p);
    return m.bytes();
}

Bytes effect_wav(size_t n = 5000) { return wav_file(ramp(n), 11025); }

constexpr uint64_t MS = 1000000;
constexpr uint64_t FADE_NS = 101 * 27 * MS;

// A run of the sound steps in a child process: its standard output, exit
// status, the virtual time at its end and the mode sets, with the outputs
// the kit had when it ended.
struct Outcome {
    int status = -1;
    std::string out;
    uint64_t end_ns = 0;
    std::vector<std::pair<uint64_t, int>> modes;  // time, mode
    std::string kit_after;                        // kit_output at the end
    int live_blocks = -1;                         // DOS memory blocks still held at the end
};

Outcome run(const std::function<void()>& steps) {
    std::string out_path = "stdout.txt", end_path = "end.txt";
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        if (std::freopen(out_path.c_str(), "w", stdout) == nullptr) _exit(99);
        sim_reset();
        static std::string end_file;
        end_file = end_path;
        static FarMemoryWatch* memory = new FarMemoryWatch;
        sim_set_end_hook([](int) {
            std::ofstream f(end_file);
            f << sim_time_ns() << " " << int{kit_output} << " " << memory->live_blocks() << "\n";
            delete memory;
            for (const SimModeEvent& m : sim_mode_log()) f << m.time_ns << " " << m.mode << "\n";
        });
        steps();
        pc_exit(0);
    }
    Outcome o;
    int wstatus = 0;
    waitpid(child, &wstatus, 0);
    o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    o.out = read_text(out_path);
    std::istringstream end(read_text(end_path));
    int kit = -1;
    end >> o.end_ns >> kit >> o.live_blocks;
    o.kit_after = std::to_string(kit);
    uint64_t t;
    int mode;
    while (end >> t >> mode) o.modes.emplace_back(t, mode);
    std::remove(out_path.c_str());
    std::remove(end_path.c_str());
    return o;
}

// The show's own sound steps up to the module.
void load_like_the_show() {
    start_sound();
    std::fputs("Loading demo...", stdout);
    std::fputs(".", stdout);
    load_effect(boom_effect, "BOOM.WAV");
    std::fputs(".", stdout);
    load_effect(title_effect, "TEASREEL.WAV");
    std::fputs(".", stdout);
    load_music("TEASREEL.DSM");
    std::fputs(".", stdout);
}

class SoundControl : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/test_sound_control_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        write_file("SOUND.CFG", setup_bytes(CARD_SB_16));
        write_file("BOOM.WAV", effect_wav());
        write_file("TEASREEL.WAV", effect_wav(3000));
        write_file("TEASREEL.DSM", six_channel_module());
        sim_reset();
        kit_sim_clear_recording();
    }
    void TearDown() override {
        ASSERT_EQ(chdir("/"), 0);
        std::filesystem::remove_all(dir_);
    }
    std::string dir_;
};

const char* const STARTED = "Setup loaded.\nSound card initialised.\n";
const char* const LOADED = "Setup loaded.\nSound card initialised.\nLoading demo.......";

TEST_F(SoundControl, StartUpFailuresEndWithTheirLineAndStatusOne) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
        const char* out;
    } cases[] = {
        {"no SOUND.CFG", [] { std::remove("SOUND.CFG"); }, "Please run SETUP.EXE to configure sound.\n"},
        {"7 bytes", [] { write_file("SOUND.CFG", Bytes(7, 1)); }, "Please run SETUP.EXE to configure sound.\n"},
        {"empty", [] { write_file("SOUND.CFG", {}); }, "Please run SETUP.EXE to configure sound.\n"},
        {"no card answers", [] { kit_sim_refuse_device(true); },
         "Setup loaded.\nError initializing the sound system.\n"},
        {"already started", [] {
             SoundSetup s{CARD_NONE, 0, 0, 0, 0, 0};
             kit_start(&s);
         },
         "Setup loaded.\nError initializing the sound system.\n"},
    };
    for (const Case& c : cases) {
        write_file("SOUND.CFG", setup_bytes(CARD_SB_16));
        Outcome o = run([&] {
            c.prepare();
            load_like_the_show();
        });
        EXPECT_EQ(o.status, 1) << c.what;
        EXPECT_EQ(o.out, c.out) << c.what;
        EXPECT_EQ(o.end_ns, 0u) << c.what;  // no fade, no timer
        EXPECT_TRUE(o.modes.empty()) << c.what;
    }
}

TEST_F(SoundControl, AFailedEffectFadesTwiceThenClearsTheScreenForItsMessage) {
    Bytes stereo = wav_file(ramp(100), 11025, 2);
    Bytes cut = wav_file(ramp(100));
    cut.resize(cut.size() - 10);
    struct Case {
        const char* file;
        Bytes bytes;  // empty: missing
        const char* message;
        const char* dots;  // where the failure stops the progress line
        bool folder = false;  // a folder of that name instead of the file
    } cases[] = {
        {"BOOM.WAV", {}, "File not found.\n", "."},
        {"TEASREEL.WAV", {}, "File not found.\n", ".."},
        {"BOOM.WAV", {}, "File not found.\n", ".", true},
        {"TEASREEL.WAV", {}, "File not found.\n", "..", true},
        {"BOOM.WAV", stereo, "Invalid file format.\n", "."},
        {"TEASREEL.WAV", cut, "File damaged.\n", ".."},
        {"BOOM.WAV", Bytes(43, 0), "File damaged.\n", "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " " << c.message << (c.folder ? " (a folder)" : ""));
        write_file("BOOM.WAV", effect_wav());
        write_file("TEASREEL.WAV", effect_wav(3000));
        if (c.bytes.empty()) std::remove(c.file);
        else write_file(c.file, c.bytes);
        if (c.folder) std::filesystem::create_directory(c.file);
        Outcome o = run(load_like_the_show);
        if (c.folder) std::filesystem::remove(c.file);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, std::string(STARTED) + "Loading demo..." + c.dots + c.message);
        // Two fades of 101 steps of 27 ms, then the text mode, then the end.
        ASSERT_EQ(o.modes.size(), 1u);
        EXPECT_EQ(o.modes[0].second, PC_MODE_TEXT);
        EXPECT_EQ(o.modes[0].first, 2 * FADE_NS);
        EXPECT_EQ(o.end_ns, 2 * FADE_NS);
        EXPECT_EQ(o.kit_after, "0");
    }
}

TEST_F(SoundControl, AFailedModuleStopsAfterTheDotsWithoutFadeOrModeSwitch) {
    Bytes bad = six_channel_module();
    bad[8] = 'X';
    Bytes cut = six_channel_module();
    cut.resize(cut.size() - 20);
    struct Case {
        Bytes bytes;
        const char* message;
        bool folder = false;  // a folder of that name instead of the file
    } cases[] = {{{}, "File not found.\n"},
                 {{}, "File not found.\n", true},
                 {bad, "Invalid file format.\n"},
                 {cut, "File damaged.\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder ? "a folder" : c.message);
        if (c.bytes.empty()) std::remove("TEASREEL.DSM");
        else write_file("TEASREEL.DSM", c.bytes);
        if (c.folder) std::filesystem::create_directory("TEASREEL.DSM");
        Outcome o = run(load_like_the_show);
        if (c.folder) std::filesystem::remove("TEASREEL.DSM");
        EXPECT_EQ(o.status, 1) << c.message;
        EXPECT_EQ(o.out, std::string(STARTED) + "Loading demo......" + c.message);
        EXPECT_TRUE(o.modes.empty()) << c.message;
        EXPECT_EQ(o.end_ns, 0u) << c.message;
        EXPECT_EQ(o.kit_after, "0") << c.message;
    }
}

TEST_F(SoundControl, AnUltrasoundWithFullCardMemoryCannotTakeTheModule) {
    write_file("SOUND.CFG", setup_bytes(CARD_ULTRASOUND));
    write_file("TEASREEL.DSM", six_channel_module(17, 64000));  // 1088000 bytes of samples
    Outcome o = run(load_like_the_show);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, std::string(STARTED) + "Loading demo......Not enough card memory.\n");
    EXPECT_TRUE(o.modes.empty());
    // With a Sound Blaster the same module loads.
    write_file("SOUND.CFG", setup_bytes(CARD_SB_16));
    EXPECT_EQ(run(load_like_the_show).out, LOADED);
}

// However the run ends once the files are loaded, the effects and the module
// are given back: at the normal end, at a failed module load, and at an exit
// in the middle of the music (a signal, a closed window, the time limit).
TEST_F(SoundControl, EveryExitGivesTheEffectsAndTheModuleBack) {
    Bytes cut = six_channel_module();
    cut.resize(cut.size() - 20);
    struct Case {
        const char* name;
        bool damaged_module;
        std::function<void()> steps;
        int status;
    } cases[] = {
        {"normal end", false, [] { load_like_the_show(); start_music(); stop_sound(); }, 0},
        {"failed module", true, load_like_the_show, 1},
        {"exit during the music", false, [] {
             load_like_the_show();
             start_music();
             sim_advance_ns(500 * MS);
             pc_exit(124);
         }, 124},
        {"exit before the music", false, [] { load_like_the_show(); pc_exit(130); }, 130},
    };
    for (const Case& c : cases) {
        write_file("TEASREEL.DSM", c.damaged_module ? cut : six_channel_module());
        Outcome o = run(c.steps);
        EXPECT_EQ(o.status, c.status) << c.name;
        EXPECT_EQ(o.live_blocks, 0) << c.name;
        EXPECT_EQ(o.kit_after, "0") << c.name;
    }
}

TEST_F(SoundControl, TheWholeRunFromStartToStop) {
    // Everything below happens in this process, in order.
    EXPECT_EQ(voice_count, 7);  // an initialised setting, like the others
    testing::internal::CaptureStdout();
    start_sound();
    std::string lines = testing::internal::GetCapturedStdout();
    EXPECT_EQ(lines, STARTED);
    EXPECT_EQ(voice_count, 7);

    // The tick: 100 a second from here on.
    tick_count = 0;
    sim_advance_ns(1000 * MS);
    EXPECT_EQ(tick_count.load(), 100u);
    sim_advance_ns(2010 * MS);
    EXPECT_EQ(tick_count.load(), 301u);

    // Loading into a filled slot gives the old record back first.
    FarMemoryWatch watch;
    load_effect(boom_effect, "BOOM.WAV");
    load_effect(title_effect, "TEASREEL.WAV");
    int live = watch.live_blocks();
    EXPECT_EQ(live, 2);
    load_effect(boom_effect, "BOOM.WAV");
    load_music("TEASREEL.DSM");
    load_music("TEASREEL.DSM");
    EXPECT_EQ(watch.live_blocks(), 3);  // two effects, one module sample

    // play_effect drops the keys waiting then; a later key stays.
    sim_add_key(sim_time_ns(), 0x3920);
    sim_add_key(sim_time_ns(), 0x1C0D);
    play_effect(title_effect);
    EXPECT_EQ(sim_keys_waiting(), 0u);
    sim_add_key(sim_time_ns() + MS, 0x3920);
    sim_advance_ns(2 * MS);
    EXPECT_EQ(sim_keys_waiting(), 1u);

    // Music after start_music: voices 0, 2, 4 left, 1, 3, 5 right; measured
    // from a tick after the start, when the pans are in.
    size_t frame_bytes = kit_sim_format().frame_bytes();
    sim_advance_ns(500 * MS);  // the effect is over
    size_t before_music = kit_sim_recording().size() / frame_bytes;
    start_music();
    sim_advance_ns(1000 * MS);
    const std::vector<uint8_t>& r = kit_sim_recording();
    EXPECT_GT(r.size() / frame_bytes, before_music + 22050 * 9 / 10);

    // stop_sound: 101 steps of 27 ms, the last one silent, then the music stops.
    uint64_t fade_from = sim_time_ns();
    size_t fade_frame = kit_sim_recording().size() / frame_bytes;
    stop_sound();
    EXPECT_EQ(sim_time_ns() - fade_from, FADE_NS);
    const std::vector<uint8_t>& all = kit_sim_recording();
    auto level = [&](size_t first, size_t frames) {
        int m = 0;
        for (size_t i = first * frame_bytes; i + 1 < (first + frames) * frame_bytes && i + 1 < all.size(); i += 2)
            m = std::max(m, std::abs(static_cast<int16_t>(all[i] | all[i + 1] << 8)));
        return m;
    };
    size_t step = 22050 * 27 / 1000;
    int loud = level(fade_frame, step);
    int half = level(fade_frame + 50 * step, step);
    EXPECT_GT(loud, 3000);
    EXPECT_NEAR(half, loud / 2, loud / 8);
    EXPECT_LT(level(fade_frame + 100 * step, step), loud / 20);  // the last steps are near silence
    EXPECT_NEAR(static_cast<double>(all.size() / frame_bytes), fade_frame + 101.0 * step, 2205);
    EXPECT_EQ(kit_output, KIT_OFF);
    EXPECT_EQ(watch.live_blocks(), 0);  // every sample given back
    EXPECT_EQ(kit_sim_clock_restores(), 1);

    // The tick stops with the sound.
    uint32_t ticks = tick_count.load();
    sim_advance_ns(1000 * MS);
    EXPECT_EQ(tick_count.load(), ticks);

    // A fade with nothing playing still takes its time.
    uint64_t again = sim_time_ns();
    fade_music_out();
    EXPECT_EQ(sim_time_ns() - again, FADE_NS);
}

}  // namespace
