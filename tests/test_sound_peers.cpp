// The music and effects we ship: our readers take them, they keep to what
// libmikmod plays as meant, and libmikmod's and libopenmpt's own loaders
// read the module as we wrote it; libopenmpt renders it to check it sounds.
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.hpp>
#include <libopenmpt/libopenmpt_ext.hpp>
#include <mikmod.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "sound/module.h"
#include "sound/sample.h"
#include "tests/test_sound_support.h"

namespace {

const std::string DIST = SOUND_DIST_DIR;
const std::string MODULE_PATH = DIST + "/TEASREEL.DSM";

// What we composed: six channels, ten patterns, nine samples, eleven orders.
constexpr int CHANNELS = 6, PATTERNS = 10, SAMPLES = 9, ORDERS = 11;

Bytes read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ShippedSound, ModuleLoadsWithOurReaderOnEveryOutput) {
    for (KitOutput output : {KIT_SOFTWARE, KIT_ULTRASOUND, KIT_SILENT}) {
        kit_output = output;
        kit_card_reset();
        ModuleRecord* m = load_module(MODULE_PATH.c_str(), 0);
        ASSERT_NE(m, nullptr) << kit_error;
        EXPECT_EQ(m->song[SONG_CHANNEL_COUNT], CHANNELS);
        EXPECT_EQ(m->song[SONG_ORDER_COUNT], ORDERS);
        int samples = 0, patterns = 0;
        for (SampleRecord* s : m->samples) samples += s != nullptr;
        for (uint8_t* p : m->patterns) patterns += p != nullptr;
        EXPECT_EQ(samples, SAMPLES);
        EXPECT_EQ(patterns, PATTERNS);
        free_module(m);
        EXPECT_EQ(kit_card_free_bytes(), KIT_CARD_MEMORY_SIZE);
    }
    kit_output = KIT_OFF;
}

TEST(ShippedSound, ModuleKeepsToWhatLibmikmodPlaysAsMeant) {
    kit_output = KIT_SOFTWARE;
    ModuleRecord* m = load_module(MODULE_PATH.c_str(), 0);
    ASSERT_NE(m, nullptr) << kit_error;
    for (int i = 0; i < SAMPLES; ++i) {
        const SampleRecord* s = m->samples[i];
        SCOPED_TRACE(i);
        EXPECT_NE(s->rate, 0);
        EXPECT_EQ(s->period, 0);  // libopenmpt reads rate and period as one 32-bit rate
        EXPECT_LT(s->length, 65536u);
        EXPECT_LE(s->volume, 64);
    }
    for (int i = 0; i < PATTERNS; ++i) {
        const uint8_t* p = m->patterns[i];
        size_t size = p[0] | p[1] << 8, at = 2;
        int rows = 0;
        while (at < size) {
            uint8_t flag = p[at++];
            if (flag == 0) {
                ++rows;
                continue;
            }
            SCOPED_TRACE(testing::Message() << "pattern " << i << " row " << rows);
            EXPECT_LT(flag & 15, CHANNELS);
            if (flag & EVENT_NOTE) {
                uint8_t note = p[at++];
                EXPECT_GE(note, 1);
                EXPECT_LE(note, 96);
            }
            if (flag & EVENT_INSTRUMENT) {
                uint8_t inst = p[at++];
                EXPECT_GE(inst, 1);
                EXPECT_LE(inst, SAMPLES);
            }
            if (flag & EVENT_VOLUME) {
                EXPECT_LE(p[at++], 64);
            }
            if (flag & EVENT_COMMAND) {
                uint8_t command = p[at], x = p[at + 1] >> 4, y = p[at + 1] & 15;
                at += 2;
                if (command == 5 || command == 6 || command == 10) {
                    EXPECT_TRUE(x == 0 || y == 0);
                }
                if (command == 9) {
                    EXPECT_NE(x | y, 0);
                }
                if (command == 12) {
                    EXPECT_LE(x * 16 + y, 64);
                }
                if (command == 14) {
                    EXPECT_TRUE(x < 3 || (x > 9 && x != 14));
                }
            }
        }
        EXPECT_EQ(rows, ROWS_PER_PATTERN);
        EXPECT_EQ(at, size);
    }
    free_module(m);
    kit_output = KIT_OFF;
}

TEST(ShippedSound, EffectsLoad) {
    kit_output = KIT_SOFTWARE;
    struct Case {
        const char* name;
        uint16_t rate, period;
        double least_seconds;
    } cases[] = {
        {"BOOM.WAV", 22050, 162, 1.0},
        {"TEASREEL.WAV", 11025, 324, 5.5},  // the whole title animation (about 5.4 s)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleRecord* s = load_sample((DIST + "/" + c.name).c_str(), 0);
        ASSERT_NE(s, nullptr) << kit_error;
        EXPECT_EQ(s->rate, c.rate);
        EXPECT_EQ(s->period, c.period);
        EXPECT_GT(s->length, c.least_seconds * c.rate);
        free_sample(s);
    }
    kit_output = KIT_OFF;
}

TEST(ShippedSound, LibmikmodReadsOurCounts) {
    MikMod_RegisterDriver(&drv_nos);
    MikMod_RegisterLoader(&load_dsm);
    md_mode = DMODE_SOFT_MUSIC | DMODE_16BITS | DMODE_STEREO;
    ASSERT_EQ(MikMod_Init(""), 0) << MikMod_strerror(MikMod_errno);
    std::string path = MODULE_PATH;
    MODULE* module = Player_Load(path.data(), 64, 0);
    ASSERT_NE(module, nullptr) << MikMod_strerror(MikMod_errno);
    EXPECT_EQ(module->numchn, CHANNELS);
    EXPECT_EQ(module->numpat, PATTERNS);
    EXPECT_EQ(module->numsmp, SAMPLES);
    EXPECT_EQ(module->numpos, ORDERS);
    EXPECT_EQ(module->initspeed, 6);
    EXPECT_EQ(module->inittempo, 125);
    Player_Free(module);
    MikMod_Exit();
}

TEST(ShippedSound, LibopenmptReadsOurCountsAndItSounds) {
    Bytes bytes = read_all(MODULE_PATH);
    openmpt::module module(bytes);
    EXPECT_EQ(module.get_num_channels(), CHANNELS);
    EXPECT_EQ(module.get_num_patterns(), PATTERNS);
    EXPECT_EQ(module.get_num_samples(), SAMPLES);
    EXPECT_EQ(module.get_num_orders(), ORDERS);
    EXPECT_GE(module.get_duration_seconds(), 60.0);  // before the song comes round

    // Render it: every 5-second window sounds, nothing clips, and the level
    // moves between the sections.
    const int rate = 44100, window = 5 * rate;
    std::vector<float> left(window), right(window);
    std::vector<double> levels;
    float peak = 0;
    for (;;) {
        size_t got = module.read(rate, window, left.data(), right.data());
        if (got < size_t(rate)) break;
        double sum = 0;
        for (size_t i = 0; i < got; ++i) {
            sum += left[i] * left[i] + right[i] * right[i];
            peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
        }
        levels.push_back(10 * std::log10(sum / (2.0 * got)));
    }
    ASSERT_GE(levels.size(), 12u);
    for (double level : levels) EXPECT_GT(level, -35.0);
    EXPECT_LT(peak, 0.99f);
    auto [low, high] = std::minmax_element(levels.begin(), levels.end());
    EXPECT_GT(*high - *low, 2.0);
}

// libopenmpt plays the song round: after the last order entry it goes on
// with the first theme (entry 2), and the 8 s after that point sound within
// 3 dB of the 8 s before it.
TEST(ShippedSound, LibopenmptComesRoundToTheFirstThemeAtFullDrive) {
    Bytes bytes = read_all(MODULE_PATH);
    openmpt::module module(bytes);
    module.set_repeat_count(1);
    const int rate = 44100, block = rate / 100;
    std::vector<float> left(block), right(block);
    std::vector<double> power;  // per block, both sides
    int last_order = -1, came_round = -1;
    while (module.read(rate, block, left.data(), right.data()) == size_t(block)) {
        int order = module.get_current_order();
        if (last_order == ORDERS - 1 && order != last_order && came_round < 0) {
            EXPECT_EQ(order, 2);
            came_round = static_cast<int>(power.size());
        }
        last_order = order;
        double sum = 0;
        for (int i = 0; i < block; ++i) sum += left[i] * left[i] + right[i] * right[i];
        power.push_back(sum / block);
    }
    ASSERT_GT(came_round, 800);
    ASSERT_GE(power.size(), static_cast<size_t>(came_round + 800));
    auto level = [&](int from, int to) {
        double sum = 0;
        for (int i = from; i < to; ++i) sum += power[i];
        return 10 * std::log10(sum / (to - from));
    };
    double before = level(came_round - 800, came_round), after = level(came_round, came_round + 800);
    std::printf("libopenmpt: round at %.2f s; 8 s before %.2f dB, after %.2f dB\n", came_round / 100.0, before, after);
    EXPECT_NEAR(after, before, 3.0);
}

// The pitch of a frame in cents from C4 (261.63 Hz), by normalised
// autocorrelation with the peak interpolated; nothing when the frame is
// quiet or not clearly periodic (silence, a note changing inside it).
std::optional<double> frame_cents(const float* x, int n, int rate) {
    double energy = 0;
    for (int i = 0; i < n; ++i) energy += x[i] * x[i];
    if (energy / n < 1e-5) return std::nullopt;
    const int shortest = rate / 2000, longest = rate / 400, span = n - longest - 1;
    std::vector<double> r(static_cast<size_t>(longest + 2), 0.0);
    for (int lag = shortest - 1; lag <= longest + 1; ++lag) {
        double xy = 0, xx = 0, yy = 0;
        for (int i = 0; i < span; ++i) {
            xy += x[i] * x[i + lag];
            xx += x[i] * x[i];
            yy += x[i + lag] * x[i + lag];
        }
        r[static_cast<size_t>(lag)] = xy / std::sqrt(xx * yy + 1e-30);
    }
    for (int lag = shortest; lag <= longest; ++lag) {
        double a = r[lag - 1], b = r[lag], c = r[lag + 1];
        if (b > 0.92 && b >= a && b >= c) {
            double shift = 0.5 * (a - c) / (a - 2 * b + c);
            return 1200 * std::log2(rate / (lag + shift) / 261.63);
        }
    }
    return std::nullopt;
}

// The lead alone, as libopenmpt plays it: its notes lie on the semitone grid,
// so what a frame's pitch is off the nearest semitone is the vibrato. Nearly
// every frame stays within a quarter tone, and the vibrato is there at all.
TEST(ShippedSound, TheLeadsVibratoStaysWithinAQuarterTone) {
    constexpr int LEAD_CHANNEL = 3, LEAD_SAMPLE = 1;
    Bytes bytes = read_all(MODULE_PATH);
    openmpt::module_ext module(bytes);
    auto* interactive = static_cast<openmpt::ext::interactive*>(module.get_interface(openmpt::ext::interactive_id));
    ASSERT_NE(interactive, nullptr);
    for (int c = 0; c < CHANNELS; ++c) interactive->set_channel_mute_status(c, c != LEAD_CHANNEL);
    for (int i = 0; i < SAMPLES; ++i) interactive->set_instrument_mute_status(i, i != LEAD_SAMPLE);
    const int rate = 44100, frame = rate / 50;
    std::vector<float> x(static_cast<size_t>(frame));
    std::vector<double> off;  // cents off the nearest semitone, per voiced frame
    while (module.read(rate, x.size(), x.data()) == x.size())
        if (auto cents = frame_cents(x.data(), frame, rate)) off.push_back(std::fabs(*cents - 100 * std::round(*cents / 100)));
    ASSERT_GT(off.size(), 1000u);
    std::sort(off.begin(), off.end());
    double p99 = off[off.size() * 99 / 100];
    double swinging = static_cast<double>(off.end() - std::upper_bound(off.begin(), off.end(), 12.0)) / off.size();
    std::printf("lead: %zu voiced frames, 99th percentile %.1f cents off the note, %.0f%% beyond 12 cents\n",
                off.size(), p99, 100 * swinging);
    EXPECT_LT(p99, 40.0) << "a wider vibrato spreads frames over the whole semitone";
    EXPECT_GT(swinging, 0.05) << "no vibrato to be heard";
}

}  // namespace
