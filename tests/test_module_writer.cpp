// The module and WAV writers, read back by our own readers.
#include <gtest/gtest.h>

#include <stdexcept>

#include "sound/module.h"
#include "sound/sample.h"
#include "tests/test_sound_support.h"
#include "tools/module_writer.h"
#include "tools/wav_writer.h"

namespace {

// Checks the writers byte by byte and then through the readers. pack_pattern is compared with a
// hand-made block, event_problem with a table of accepted and refused events, and module_bytes
// must throw for what it refuses. Two round trips follow, module_bytes through load_module and
// wav_bytes through load_sample; both need kit_output set to an output first, since loading
// uploads the samples, and both switch it off at the end.
TEST(ModuleWriter, PacksOnlyThePresentFields) {
    ModulePattern p;
    p.cells[0][0].note = 49;
    p.cells[0][0].instrument = 2;
    p.cells[0][3].volume = 40;
    p.cells[0][3].has_command = true;
    p.cells[0][3].command = 12;
    p.cells[0][3].parameter = 0;  // a command 0 with parameter 0 is still written when asked for
    p.cells[2][5].has_command = true;
    p.cells[2][5].command = 4;
    p.cells[2][5].parameter = 0x44;
    p.cells[63][1].note = 96;
    p.cells[1][7].note = 60;  // beyond the channel count: not written
    Bytes b = pack_pattern(p, 6);
    // An event starts with a byte holding the channel in its low bits and flags above it: 0x80
    // note, 0x40 instrument, 0x20 volume, 0x10 command and parameter. 0xC0 is channel 0 with note
    // and instrument, 0x33 channel 3 with volume and command. A 0 ends each row, so an empty row
    // takes one byte.
    Bytes expect = {0, 0, 0xC0, 49, 2, 0x33, 40, 12, 0, 0, 0, 0x15, 4, 0x44, 0};
    for (int row = 3; row < 63; ++row) expect.push_back(0);
    expect.insert(expect.end(), {0x81, 96, 0});
    // The length word counts its own two bytes: 15 + 60 + 3 = 78.
    set16(expect, 0, static_cast<uint16_t>(expect.size()));
    EXPECT_EQ(b, expect);
}

TEST(ModuleWriter, RefusesEventsLibmikmodPlaysDifferently) {
    struct Case {
        uint8_t command, parameter;
        bool safe;
    } cases[] = {
        {10, 0x10, true}, {10, 0x04, true}, {10, 0x14, false}, {5, 0x21, false}, {6, 0x30, true},
        {9, 0, false},    {9, 1, true},     {12, 64, true},    {12, 65, false},  {14, 0x12, true},
        {14, 0x35, false}, {14, 0x90, false}, {14, 0xE1, false}, {14, 0xC3, true}, {14, 0xD2, true},
        {15, 0x7D, true}, {0, 0x37, true},
    };
    // For commands 10, 5 and 6 the table accepts a parameter with one nonzero half, such as 0x10
    // or 0x04, and refuses 0x14 and 0x21, where both are set.
    for (const Case& c : cases) {
        ModuleEvent e;
        e.has_command = true;
        e.command = c.command;
        e.parameter = c.parameter;
        EXPECT_EQ(event_problem(e) == nullptr, c.safe) << int(c.command) << " " << int(c.parameter);
    }
    ModuleEvent loud;
    loud.volume = 65;
    EXPECT_NE(event_problem(loud), nullptr);

    ModuleSong song;
    song.channels = 2;
    song.orders = {0};
    std::vector<ModulePattern> patterns(1);
    patterns[0].cells[5][1].has_command = true;
    // The parameter stays at its default, which makes this the refused pair 9 and 0. Channel 1 is
    // within the song's two channels, so the event counts.
    patterns[0].cells[5][1].command = 9;
    EXPECT_THROW(module_bytes(song, {}, patterns), std::invalid_argument);
    ModuleInstrument big;
    big.data.resize(65536);
    // The patterns are fresh ones here, so only the instrument's 65536 bytes can cause the throw.
    EXPECT_THROW(module_bytes(song, {big}, std::vector<ModulePattern>(1)), std::invalid_argument);
}

TEST(ModuleWriter, WrittenModuleLoadsBackAsWritten) {
    kit_output = KIT_SOFTWARE;
    ModuleSong song;
    song.name = "round trip";
    song.channels = 3;
    song.speed = 5;
    song.tempo = 140;
    song.pans[0] = 10;
    song.pans[2] = 120;
    song.orders = {1, 0, 1};
    ModuleInstrument in;
    in.file_name = "TONE.SMP";
    in.name = "a tone";
    in.flags = 1;
    in.loop_start = 2;
    in.loop_end = 6;
    in.rate = 16744;
    in.volume = 50;
    // Seven bytes, an odd length, with another instrument after it: writer and reader must agree
    // on where the next chunk begins.
    in.data = {128, 200, 255, 128, 0, 56, 128};
    std::vector<ModulePattern> patterns(2);
    patterns[1].cells[0][2].note = 49;
    patterns[1].cells[0][2].instrument = 1;
    TempFile file(module_bytes(song, {in, ModuleInstrument{}}, patterns));
    ModuleRecord* m = load_module(file.path(), 0);
    ASSERT_NE(m, nullptr) << kit_error;
    EXPECT_EQ(std::memcmp(m->song, "round trip", 10), 0);
    EXPECT_EQ(m->song[SONG_ORDER_COUNT], 3);
    EXPECT_EQ(m->song[SONG_CHANNEL_COUNT], 3);
    EXPECT_EQ(m->song[SONG_INITIAL_SPEED], 5);
    EXPECT_EQ(m->song[SONG_INITIAL_TEMPO], 140);
    EXPECT_EQ(m->song[SONG_CHANNEL_PANS + 2], 120);
    EXPECT_EQ((Bytes(m->song + SONG_ORDERS, m->song + SONG_ORDERS + 4)), (Bytes{1, 0, 1, 0}));
    const SampleRecord* s = m->samples[0];
    ASSERT_NE(s, nullptr);
    // Nine bytes take in the zero that ends the eight-character name.
    EXPECT_EQ(std::memcmp(s->name, "TONE.SMP", 9), 0);
    EXPECT_EQ(uint16_t{s->flags}, 1);  // a copy: the packed field is misaligned
    EXPECT_EQ(s->volume, 50);
    EXPECT_EQ(s->length, 7u);
    EXPECT_EQ(s->loop_start, 2u);
    EXPECT_EQ(s->loop_end, 6u);
    EXPECT_EQ(s->rate, 16744);
    EXPECT_EQ(s->period, 0);
    // The data was written unsigned, so loading flips the top bit: 128 becomes 0, 200 becomes 72
    // and 56 becomes 184.
    EXPECT_EQ(Bytes(kit_sample_bytes(s), kit_sample_bytes(s) + 7), (Bytes{0, 72, 127, 0, 128, 184, 0}));
    ASSERT_NE(m->samples[1], nullptr);
    EXPECT_EQ(m->samples[1]->data, 0u);
    for (int i = 0; i < 2; ++i) {
        Bytes packed = pack_pattern(patterns[i], 3);
        ASSERT_NE(m->patterns[i], nullptr);
        EXPECT_EQ(Bytes(m->patterns[i], m->patterns[i] + packed.size()), packed);
    }
    EXPECT_EQ(m->patterns[2], nullptr);
    free_module(m);
    kit_output = KIT_OFF;
}

TEST(WavWriter, CanonicalFileLoadsBack) {
    kit_output = KIT_SOFTWARE;
    Bytes data = ramp(5000);
    Bytes file = wav_bytes(data, 11025);
    ASSERT_EQ(file.size(), 44u + 5000u);
    EXPECT_EQ(file, wav_file(data, 11025));
    TempFile f(file);
    SampleRecord* s = load_sample(f.path(), 0);
    ASSERT_NE(s, nullptr) << kit_error;
    EXPECT_EQ(s->length, 5000u);
    EXPECT_EQ(s->period, 324);
    free_sample(s);
    kit_output = KIT_OFF;
    // Input is held to the range -1 to 1 and the results fit 128 + 127 * x: 0.5 gives 191.5,
    // rounded to 192, and -2 gives 1 just as -1 does.
    EXPECT_EQ(to_unsigned8({-2.0f, -1.0f, 0.0f, 0.5f, 1.0f, 3.0f}), (Bytes{1, 1, 128, 192, 255, 255}));
}

}  // namespace
