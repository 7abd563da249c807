// The sound kit on the simulated PC: what the sound control relies on from
// each operation, heard in the recorded output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "platform/kit.h"
#include "platform/kit_mikmod.h"
#include "platform/sim/kit_sim.h"
#include "platform/sim/sim.h"
#include "sound/little_endian.h"
#include "sound/module.h"
#include "sound/sample.h"
#include "tests/test_sound_support.h"

namespace {

SoundSetup setup_for(uint8_t card, uint16_t rate = 22050) { return SoundSetup{card, 0, 0x220, 7, 1, rate}; }

// The recording from frame `from` on, one vector per channel, centred on 0 at 16 bits.
std::vector<std::vector<int>> channels_from(size_t from = 0) {
    KitFormat f = kit_sim_format();
    const std::vector<uint8_t>& r = kit_sim_recording();
    std::vector<std::vector<int>> out(static_cast<size_t>(f.channels));
    size_t frames = r.size() / f.frame_bytes();
    for (size_t i = from; i < frames; ++i)
        for (int c = 0; c < f.channels; ++c) {
            const uint8_t* p = r.data() + i * f.frame_bytes() + static_cast<size_t>(c * f.bytes_per_sample);
            out[static_cast<size_t>(c)].push_back(f.bytes_per_sample == 1 ? (p[0] - 128) * 256
                                                                          : static_cast<int16_t>(p[0] | p[1] << 8));
        }
    return out;
}
size_t frames_recorded() { return kit_sim_recording().size() / kit_sim_format().frame_bytes(); }
int peak(const std::vector<int>& v) {
    int m = 0;
    for (int x : v) m = std::max(m, std::abs(x));
    return m;
}
void mix_ms(int ms) {
    for (int i = 0; i < ms / 10; ++i) kit_poll();
}

// A sample uploaded to the kit, given back with the object.
struct Sample {
    SampleRecord record{};
    uint32_t block = 0;
    Sample(const Bytes& unsigned_data, uint32_t rate, uint8_t volume = 64, bool loop = false) {
        record.length = static_cast<uint32_t>(unsigned_data.size());
        record.volume = volume;
        record.rate = static_cast<uint16_t>(rate);
        record.period = static_cast<uint16_t>(PERIOD_CLOCK / rate);
        if (loop) {
            record.flags = SAMPLE_LOOP;
            record.loop_end = record.length;
        }
        block = record.data = pc_mem_alloc(record.length);
        std::memcpy(pc_mem_ptr(block), unsigned_data.data(), unsigned_data.size());
        uploaded = kit_upload_sample(&record) == 0;
    }
    ~Sample() {
        kit_release_sample_data(&record);
        pc_mem_free(block);
    }
    bool uploaded = false;
};

// A full-scale square wave, unsigned 8-bit.
Bytes square(size_t n, int half_period = 8) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = (i / static_cast<size_t>(half_period)) % 2 ? 255 : 0;
    return b;
}

class Kit : public ::testing::Test {
protected:
    void SetUp() override {
        sim_reset();
        kit_sim_refuse_device(false);
        kit_sim_clear_recording();
    }
    void TearDown() override {
        kit_shutdown();
        timer_remove();
        kit_sim_refuse_device(false);
    }
};

TEST_F(Kit, OutputFollowsTheCard) {
    struct Case {
        uint8_t card;
        uint16_t rate;
        KitOutput output;
        KitFormat format;  // when there is one
    } cases[] = {
        {CARD_NONE, 22050, KIT_SILENT, {}},
        {CARD_SB, 16000, KIT_SOFTWARE, {16000, 1, 1}},
        {CARD_SB_201, 44100, KIT_SOFTWARE, {44100, 1, 1}},
        {CARD_SB_PRO, 22050, KIT_SOFTWARE, {22050, 2, 1}},
        {CARD_SB_16, 8000, KIT_SOFTWARE, {8000, 2, 2}},
        {CARD_ULTRASOUND, 8000, KIT_ULTRASOUND, {44100, 2, 2}},
        {CARD_SB_16, 0, KIT_SOFTWARE, {22050, 2, 2}},      // no rate: a usual one
        {CARD_SB_16, 65535, KIT_SOFTWARE, {22050, 2, 2}},  // absurd
        {6, 22050, KIT_SILENT, {}},
        {255, 22050, KIT_SILENT, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "card " << int{c.card} << " rate " << c.rate);
        kit_sim_clear_recording();
        SoundSetup s = setup_for(c.card, c.rate);
        ASSERT_EQ(kit_start(&s), 0);
        EXPECT_EQ(kit_output, c.output);
        EXPECT_EQ(kit_memory_kind(), c.output == KIT_SOFTWARE ? 1 : 2);
        mix_ms(100);
        if (c.output == KIT_SILENT) {
            EXPECT_EQ(frames_recorded(), 0u);
        } else {
            KitFormat f = kit_sim_format();
            EXPECT_EQ(f.rate, c.format.rate);
            EXPECT_EQ(f.channels, c.format.channels);
            EXPECT_EQ(f.bytes_per_sample, c.format.bytes_per_sample);
            EXPECT_EQ(frames_recorded(), f.rate / 10);  // ten ticks' worth, exactly
        }
        kit_shutdown();
        EXPECT_EQ(kit_output, KIT_OFF);
        EXPECT_EQ(kit_memory_kind(), 0);
    }
}

TEST_F(Kit, StartsOnceAndNotWithoutItsDevice) {
    SoundSetup s = setup_for(CARD_SB_16);
    ASSERT_EQ(kit_start(&s), 0);
    EXPECT_NE(kit_start(&s), 0);
    SoundSetup none = setup_for(CARD_NONE);
    EXPECT_NE(kit_start(&none), 0);
    EXPECT_EQ(kit_output, KIT_SOFTWARE);  // the running kit is untouched
    kit_shutdown();
    kit_sim_refuse_device(true);
    EXPECT_NE(kit_start(&s), 0);
    EXPECT_EQ(kit_output, KIT_OFF);
    kit_sim_refuse_device(false);
    EXPECT_EQ(kit_start(&s), 0);
}

TEST_F(Kit, NothingHappensBeforeTheStart) {
    Bytes data = square(1000);
    Sample sample(data, 11025);
    EXPECT_FALSE(sample.uploaded);
    ModuleRecord m{};
    EXPECT_NE(kit_play_music(&m), 0);
    kit_play_sample(6, &sample.record);
    kit_set_pan(0, 0);
    kit_set_music_volume(10);
    kit_setup_voices(7, 200);
    kit_poll();
    kit_stop_music();
    kit_shutdown();
    EXPECT_EQ(frames_recorded(), 0u);
}

// An effect at full volume, master 255, amplification 256 and pan pan:
// its peak on each channel of a stereo 16-bit output.
std::pair<int, int> effect_peaks(int pan, int master, int amplification, int volume = 64) {
    kit_sim_clear_recording();
    SoundSetup s = setup_for(CARD_SB_16, 22050);
    EXPECT_EQ(kit_start(&s), 0);
    kit_setup_voices(7, amplification);
    kit_set_sound_volume(master);
    kit_set_pan(6, pan);
    Sample sample(square(22050), 11025, static_cast<uint8_t>(volume));
    kit_play_sample(6, &sample.record);
    mix_ms(200);
    auto ch = channels_from();
    kit_shutdown();
    return {peak(ch[0]), peak(ch[1])};
}

TEST_F(Kit, EffectsFollowPanMasterVolumeAndAmplification) {
    auto [full_left, none_right] = effect_peaks(0, 255, 256);
    EXPECT_GT(full_left, 30000);  // 256 spans the whole range for one voice
    EXPECT_EQ(none_right, 0);
    auto [none_left, full_right] = effect_peaks(128, 255, 256);
    EXPECT_EQ(none_left, 0);
    EXPECT_GT(full_right, 30000);
    // Centred, the effect keeps its power: 1/sqrt(2) of full on each side.
    auto [cl, cr] = effect_peaks(64, 255, 256);
    EXPECT_NEAR(cl, cr, 200);
    EXPECT_NEAR(cl, full_left / std::sqrt(2.0), 800);
    auto [ql, qr] = effect_peaks(32, 255, 256);  // a quarter of the way right
    EXPECT_NEAR(std::hypot(ql, qr), full_left, 800);
    EXPECT_GT(ql, 2 * qr);

    struct Case {
        int master, amplification, volume;
        double ratio;  // of the full-left peak
    } cases[] = {
        {128, 256, 64, 0.5},  {255, 128, 64, 0.5},   {255, 256, 32, 0.5}, {150, 200, 64, 150.0 / 256 * 200 / 256},
        {255, 4096 + 128, 64, 0.5},  // modulo 4096
        {255, 4096, 64, 16.0 / 256}, // 0 rises to 16
        {255 + 256 * 3, 256, 64, 1.0},  // the low 8 bits
    };
    for (const Case& c : cases) {
        auto [l, r] = effect_peaks(0, c.master, c.amplification, c.volume);
        EXPECT_NEAR(l, full_left * c.ratio, full_left * 0.03 + 300)
            << "master " << c.master << " amplification " << c.amplification << " volume " << c.volume;
        EXPECT_EQ(r, 0);
    }
}

TEST_F(Kit, TheMasterVolumeAppliesToEffectsStartedAfterIt) {
    SoundSetup s = setup_for(CARD_SB_16, 22050);
    ASSERT_EQ(kit_start(&s), 0);
    kit_set_pan(6, 0);
    Sample sample(square(22050), 11025);
    kit_play_sample(6, &sample.record);
    mix_ms(100);
    size_t mark = frames_recorded();
    kit_set_sound_volume(64);
    mix_ms(100);
    int before = peak(channels_from()[0]);
    int still = peak(channels_from(mark)[0]);
    EXPECT_EQ(still, before);
    mark = frames_recorded();
    kit_play_sample(6, &sample.record);
    mix_ms(100);
    EXPECT_NEAR(peak(channels_from(mark)[0]), before / 4, 400);
}

TEST_F(Kit, AnEffectPlaysOnceAtItsPeriodOrLoopsAndANewOneCutsIt) {
    SoundSetup s = setup_for(CARD_SB_16, 22050);
    ASSERT_EQ(kit_start(&s), 0);
    // 1102 bytes at 11025 Hz: 100 ms, with a half period of 8 bytes (689 Hz).
    Sample once(square(1102), 11025);
    kit_play_sample(6, &once.record);
    mix_ms(300);
    auto ch = channels_from();
    size_t last = 0;
    int crossings = 0;
    for (size_t i = 0; i < ch[0].size(); ++i) {
        if (ch[0][i] != 0) last = i;
        if (i > 0 && i < 2205 && (ch[0][i - 1] < 0) != (ch[0][i] < 0)) ++crossings;
    }
    EXPECT_NEAR(static_cast<double>(last), 2205, 30);  // 100 ms at 22050 Hz
    EXPECT_NEAR(crossings, 2 * 689 / 10, 6);             // its pitch

    Sample looped(square(1102), 11025, 64, true);
    size_t mark = frames_recorded();
    kit_play_sample(6, &looped.record);
    mix_ms(500);
    EXPECT_GT(peak(channels_from(mark + 22050 * 4 / 10)[0]), 10000);  // still sounding after 400 ms

    // A short effect cuts the looped one: after it ends there is silence.
    mark = frames_recorded();
    kit_play_sample(6, &once.record);
    mix_ms(300);
    EXPECT_EQ(peak(channels_from(mark + 2205 + 100)[0]), 0);
}

// A WAV recorded above the period clock gets period 0 (and the low 16 bits of
// its rate): the kit plays it at that rate, here 11025 Hz.
TEST_F(Kit, AnEffectWithoutAPeriodPlaysAtItsRate) {
    SoundSetup s = setup_for(CARD_SB_16, 22050);
    ASSERT_EQ(kit_start(&s), 0);
    kit_set_pan(6, 0);
    TempFile file(wav_file(square(1102), 55 * 65536 + 11025));
    SampleRecord* effect = load_sample(file.path(), 0);
    ASSERT_NE(effect, nullptr) << kit_error;
    ASSERT_EQ(effect->period, 0);
    ASSERT_EQ(effect->rate, 11025);
    kit_play_sample(6, effect);
    mix_ms(300);
    auto ch = channels_from();
    size_t last = 0;
    int crossings = 0;
    for (size_t i = 0; i < ch[0].size(); ++i) {
        if (ch[0][i] != 0) last = i;
        if (i > 0 && i < 2205 && (ch[0][i - 1] < 0) != (ch[0][i] < 0)) ++crossings;
    }
    EXPECT_NEAR(static_cast<double>(last), 2205, 30);  // 100 ms at 22050 Hz
    EXPECT_NEAR(crossings, 2 * 689 / 10, 6);
    free_sample(effect);
}

// A module in memory: `channels` channels, pattern 0 with a note 49 of
// instrument 1 on each channel of notes_on in row 0; sample 1 a looped square.
struct Module {
    ModuleRecord record{};
    Bytes pattern;
    std::unique_ptr<Sample> sample;
    Module(uint16_t channels, const std::vector<int>& notes_on, bool loop = true, size_t length = 8000) {
        Bytes song = song_header(channels, {0});
        std::memcpy(record.song, song.data(), song.size());
        pattern = {0, 0};
        for (int c : notes_on) pattern.insert(pattern.end(), {uint8_t(EVENT_NOTE | EVENT_INSTRUMENT | c), 49, 1});
        for (int row = 0; row < ROWS_PER_PATTERN; ++row) pattern.push_back(0);
        set16(pattern, 0, static_cast<uint16_t>(pattern.size()));
        record.patterns[0] = pattern.data();
        sample = std::make_unique<Sample>(square(length), 8363, 64, loop);
        record.samples[0] = &sample->record;
    }
};

void alternate_pans() {
    for (int v = 0; v < 6; ++v) kit_set_pan(v, v % 2 == 0 ? 0 : 128);
}

TEST_F(Kit, ModuleChannelsPlayOnTheirVoicesAtTheirPans) {
    for (uint8_t card : {CARD_SB_16, CARD_ULTRASOUND}) {
        struct Case {
            std::vector<int> channels;
            bool left, right;
        } cases[] = {{{0, 2, 4}, true, false}, {{1, 3, 5}, false, true}, {{0, 1}, true, true}};
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "card " << int{card} << " first channel " << c.channels[0]);
            kit_sim_clear_recording();
            SoundSetup s = setup_for(card, 22050);
            ASSERT_EQ(kit_start(&s), 0);
            kit_setup_voices(7, 200);
            Module m(6, c.channels);
            ASSERT_EQ(kit_play_music(&m.record), 0);
            alternate_pans();
            mix_ms(500);
            size_t skip = kit_sim_format().rate / 10;  // the first tick ran before the pans
            auto ch = channels_from(skip);
            EXPECT_EQ(peak(ch[0]) > 1000, c.left);
            EXPECT_EQ(peak(ch[1]) > 1000, c.right);
            if (!c.left) { EXPECT_EQ(peak(ch[0]), 0); }
            if (!c.right) { EXPECT_EQ(peak(ch[1]), 0); }
            kit_stop_music();
            kit_shutdown();
        }
    }
}

TEST_F(Kit, MusicStartsOnceStopsAtOnceAndRepeats) {
    SoundSetup s = setup_for(CARD_SB_PRO, 22050);
    ASSERT_EQ(kit_start(&s), 0);
    Module looped(2, {0});
    ModuleRecord empty{};
    EXPECT_NE(kit_play_music(&empty), 0);  // nothing to play
    ASSERT_EQ(kit_play_music(&looped.record), 0);
    EXPECT_NE(kit_play_music(&looped.record), 0);  // already playing
    mix_ms(200);
    EXPECT_GT(peak(channels_from()[0]), 1000);
    kit_stop_music();
    size_t mark = frames_recorded();
    mix_ms(200);
    EXPECT_EQ(peak(channels_from(mark)[0]), 0);  // the voices stop with the player
    kit_stop_music();                             // nothing playing: nothing happens

    // One pattern at speed 1, tempo 255 lasts 64 / 102 s; a short note in row 0
    // sounds again in every pass of the song.
    Module once(1, {0}, false, 800);
    once.record.song[SONG_INITIAL_SPEED] = 1;
    once.record.song[SONG_INITIAL_TEMPO] = 255;
    ASSERT_EQ(kit_play_music(&once.record), 0);
    mark = frames_recorded();
    mix_ms(3000);
    auto ch = channels_from(mark);
    int bursts = 0;
    bool in_burst = false;
    for (size_t i = 0; i < ch[0].size(); i += 100) {
        bool loud = peak(std::vector<int>(ch[0].begin() + static_cast<long>(i),
                                          ch[0].begin() + static_cast<long>(std::min(i + 100, ch[0].size())))) > 1000;
        if (loud && !in_burst) ++bursts;
        in_burst = loud;
    }
    EXPECT_EQ(bursts, 5);  // 3 s / 0.627 s
}

// A loop the data cannot hold is dropped, in music and in effects: the sample
// plays to its end once. A loop that fits keeps it sounding.
TEST_F(Kit, ALoopOutsideItsDataPlaysOnce) {
    struct Case {
        const char* name;
        uint32_t loop_start, loop_end;  // of 8000 bytes
        bool still_sounding;
    } cases[] = {{"loop that fits", 100, 8000, true},
                 {"loop end past the length", 100, 8001, false},
                 {"loop start after loop end", 5000, 4000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kit_sim_clear_recording();
        SoundSetup s = setup_for(CARD_SB_16, 22050);
        ASSERT_EQ(kit_start(&s), 0);
        // 8000 bytes at note 49 and 8363 Hz last 0.96 s; the pattern repeats after 7.7 s.
        Module m(1, {0}, true, 8000);
        m.sample->record.loop_start = c.loop_start;
        m.sample->record.loop_end = c.loop_end;
        ASSERT_EQ(kit_play_music(&m.record), 0);
        mix_ms(2000);
        auto music = channels_from();
        EXPECT_GT(peak(std::vector<int>(music[0].begin() + 2205, music[0].begin() + 17640)), 1000);
        EXPECT_EQ(peak(std::vector<int>(music[0].begin() + 24255, music[0].end())) > 1000, c.still_sounding);
        if (!c.still_sounding) { EXPECT_EQ(peak(std::vector<int>(music[0].begin() + 24255, music[0].end())), 0); }
        kit_stop_music();

        // The same 8000 bytes as an effect at 8000 Hz: one second.
        Sample effect(square(8000), 8000, 64, true);
        effect.record.loop_start = c.loop_start;
        effect.record.loop_end = c.loop_end;
        size_t mark = frames_recorded();
        kit_play_sample(6, &effect.record);
        mix_ms(2000);
        auto heard = channels_from(mark);
        EXPECT_GT(peak(std::vector<int>(heard[0].begin() + 2205, heard[0].begin() + 19845)), 1000);
        EXPECT_EQ(peak(std::vector<int>(heard[0].begin() + 24255, heard[0].end())) > 1000, c.still_sounding);
        kit_shutdown();
    }
}

// Where the recording last holds anything but silence on channel 0, in frames.
size_t last_sound(const std::vector<int>& ch) {
    size_t last = 0;
    for (size_t i = 0; i < ch.size(); ++i)
        if (ch[i] != 0) last = i + 1;
    return last;
}

// The show starts the boom and then the music at once: the effect must go on
// as if nothing happened, to its own end, at its pan, and stop only by itself.
TEST_F(Kit, AnEffectSoundsOnThroughTheMusicStartingAndStopping) {
    struct Case {
        uint8_t card;
        int lead_ms;  // how long the effect has sounded when the music starts
    } cases[] = {{CARD_SB_16, 0}, {CARD_SB, 0}, {CARD_SB, 200}, {CARD_SB_16, 200}, {CARD_ULTRASOUND, 200}};
    for (auto [card, lead_ms] : cases) {
        SCOPED_TRACE(testing::Message() << "card " << int{card} << ", music after " << lead_ms << " ms");
        kit_sim_clear_recording();
        SoundSetup s = setup_for(card, 22050);
        ASSERT_EQ(kit_start(&s), 0);
        kit_setup_voices(7, 256);
        uint32_t rate = card == CARD_ULTRASOUND ? 44100 : 22050;
        // 11025 bytes at 11025 Hz: one second of effect.
        Sample effect(square(11025), 11025);
        kit_set_pan(6, 0);
        kit_play_sample(6, &effect.record);
        mix_ms(lead_ms);
        Module silent(6, {});  // music with no notes: all that sounds is the effect
        size_t mark = frames_recorded();
        ASSERT_EQ(kit_play_music(&silent.record), 0);
        mix_ms(300);
        // Full volume, master 255 and amplification 256 span the whole range.
        EXPECT_GT(peak(channels_from(mark)[0]), 30000);
        // Its pan still reaches it once the music plays.
        if (kit_sim_format().channels == 2) {
            kit_set_pan(6, 128);
            mix_ms(20);
            mark = frames_recorded();
            mix_ms(100);
            auto ch = channels_from(mark);
            EXPECT_EQ(peak(ch[0]), 0);
            EXPECT_GT(peak(ch[1]), 30000);
        }
        // Stopping the music leaves it alone; it ends where a second of it ends.
        kit_stop_music();
        mix_ms(1000);
        auto ch = channels_from();
        size_t end = std::max(last_sound(ch[0]), last_sound(ch.back()));
        EXPECT_NEAR(static_cast<double>(end), rate, rate / 100.0);
        kit_shutdown();
    }
}

double power(const std::vector<int>& v) {
    double sum = 0;
    for (int x : v) sum += static_cast<double>(x) * x;
    return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

// The centred effect against one hard-panned music voice, in dB of power
// summed over the output's channels: each heard alone for 300 ms.
double effect_over_music_db(uint8_t card) {
    kit_sim_clear_recording();
    SoundSetup s = setup_for(card, 22050);
    EXPECT_EQ(kit_start(&s), 0);
    kit_setup_voices(7, 64);  // low enough that nothing clips
    Module m(6, {0});
    EXPECT_EQ(kit_play_music(&m.record), 0);
    alternate_pans();
    kit_set_pan(6, 64);
    mix_ms(400);
    auto summed = [](size_t from, size_t to) {
        double p = 0;
        for (auto& c : channels_from(from)) p += power(std::vector<int>(c.begin(), c.begin() + static_cast<long>(to - from)));
        return p;
    };
    size_t rate = kit_sim_format().rate;
    double music = summed(rate / 10, rate * 4 / 10);
    kit_stop_music();
    Sample effect(square(22050), 11025);
    size_t mark = frames_recorded();
    kit_play_sample(6, &effect.record);
    mix_ms(300);
    double heard = summed(mark, mark + rate * 3 / 10);
    kit_shutdown();
    return 10 * std::log10(heard / music);
}

// Every card gives an effect the same weight against the music: libmikmod's
// linear pan law alone would make the centred effect 3 dB softer in stereo.
TEST_F(Kit, AnEffectHasTheSameWeightAgainstTheMusicOnEveryCard) {
    double mono = effect_over_music_db(CARD_SB);
    for (uint8_t card : {CARD_SB_PRO, CARD_SB_16, CARD_ULTRASOUND})
        EXPECT_NEAR(effect_over_music_db(card), mono, 0.5) << "card " << int{card};
}

TEST_F(Kit, MusicMasterVolumeAndVoiceCount) {
    SoundSetup s = setup_for(CARD_SB_16, 22050);
    ASSERT_EQ(kit_start(&s), 0);
    Module m(2, {1});
    ASSERT_EQ(kit_play_music(&m.record), 0);
    kit_set_pan(1, 0);
    mix_ms(300);
    int full = peak(channels_from(2205)[0]);
    EXPECT_GT(full, 5000);
    struct Case {
        int volume, voices;
        double ratio;
    } cases[] = {{128, 7, 0.5}, {0, 7, 0.0}, {255, 1, 0.0}, {255, 2, 1.0}};
    for (const Case& c : cases) {
        kit_set_music_volume(c.volume);
        kit_setup_voices(c.voices, 256);
        mix_ms(100);  // a player tick applies it
        size_t mark = frames_recorded();
        mix_ms(200);
        EXPECT_NEAR(peak(channels_from(mark)[0]), full * c.ratio, full * 0.05 + 100)
            << "volume " << c.volume << " voices " << c.voices;
    }
}

TEST_F(Kit, MonoOutputsMixBothSidesIntoOne) {
    for (uint8_t card : {CARD_SB, CARD_SB_201}) {
        kit_sim_clear_recording();
        SoundSetup s = setup_for(card, 16000);
        ASSERT_EQ(kit_start(&s), 0);
        kit_setup_voices(7, 200);
        Module m(6, {0, 1});
        ASSERT_EQ(kit_play_music(&m.record), 0);
        alternate_pans();
        mix_ms(300);
        ASSERT_EQ(kit_sim_format().channels, 1);
        EXPECT_GT(peak(channels_from()[0]), 5000);
        kit_shutdown();
    }
}

TEST_F(Kit, TheTimerCallsUnderTheLockAtItsRateUntilRemoved) {
    static int calls = 0;
    static bool locked_elsewhere = false;
    calls = 0;
    timer_install();
    timer_set_callback([] {
        ++calls;
        // The kit lock is held by this thread: another thread could not take it.
        std::thread probe([] { locked_elsewhere = !kit_lock().try_lock(); if (!locked_elsewhere) kit_lock().unlock(); });
        probe.join();
    });
    sim_advance_ns(1000000000);
    EXPECT_EQ(calls, 0);  // installed, but still at the standard rate with no callback of ours yet
    timer_set_rate(100);
    sim_advance_ns(1000000000);
    EXPECT_EQ(calls, 100);
    EXPECT_TRUE(locked_elsewhere);
    timer_remove();
    sim_advance_ns(1000000000);
    EXPECT_EQ(calls, 100);
}

// The sim program keeps no records: its --audio file is written as the kit
// mixes and holds exactly what the kept recording would, across a change of
// format (which starts the file again, as it clears the recording).
TEST_F(Kit, AudioFileIsWrittenAsItIsMixedAndNothingIsKept) {
    auto play = [](uint8_t card, uint16_t rate) {
        SoundSetup s = setup_for(card, rate);
        EXPECT_EQ(kit_start(&s), 0);
        kit_setup_voices(7, 256);
        Sample sample(square(8000), 11025);
        kit_play_sample(6, &sample.record);
        mix_ms(300);
        kit_shutdown();
    };
    play(CARD_SB, 11025);
    play(CARD_SB_16, 22050);
    const std::vector<uint8_t> kept = kit_sim_recording();
    ASSERT_EQ(kept.size(), 22050u * 3 / 10 * 4);

    std::string path = testing::TempDir() + "kit_stream.wav";
    std::remove(path.c_str());
    kit_sim_clear_recording();
    sim_keep_records(false);
    sim_set_audio_path(path.c_str());
    play(CARD_SB, 11025);
    play(CARD_SB_16, 22050);
    EXPECT_TRUE(kit_sim_recording().empty());
    kit_audio_finish();
    sim_set_audio_path(nullptr);
    sim_keep_records(true);

    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> wav((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_EQ(wav.size(), 44 + kept.size());
    EXPECT_EQ(get32(wav.data() + 4), 36 + kept.size());
    EXPECT_EQ(get16(wav.data() + 22), 2u);        // channels
    EXPECT_EQ(get32(wav.data() + 24), 22050u);    // rate
    EXPECT_EQ(get16(wav.data() + 34), 16u);       // bits
    EXPECT_EQ(get32(wav.data() + 40), kept.size());
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), wav.begin() + 44));
    std::remove(path.c_str());
}

}  // namespace
