// The module reader: chunk handling, slots, conversion of sample data, and
// every failure releasing all it took.
#include <gtest/gtest.h>

#include <cstddef>

#include "platform/kit.h"
#include "sound/module.h"
#include "tests/test_sound_support.h"

namespace {

// Builds small module files in memory, has load_module read them from disk, and compares the
// records, the sample bytes and the memory counts with what went in. Tests on this fixture run
// once for each of three outputs, since the output decides where sample data ends up. kit_output,
// kit_error and the card's free count are globals, so SetUp sets the output and resets the card,
// and TearDown demands an empty card before switching the output off. failures() lists spoiled
// files, largely made from good_start(), and one test runs through them.
class ModuleReader : public ::testing::TestWithParam<KitOutput> {
protected:
    void SetUp() override {
        kit_output = GetParam();
        kit_card_reset();
    }
    void TearDown() override {
        // EXPECT and not ASSERT: a leak is reported, yet the output is still switched off for the
        // test that follows.
        EXPECT_EQ(kit_card_free_bytes(), KIT_CARD_MEMORY_SIZE) << "card memory not given back";
        kit_output = KIT_OFF;
    }
    // The file object goes out of scope on return, so tests see only what load_module put in
    // memory. A null result is passed on; otherwise the caller owns the module and ends it with
    // free_module.
    static ModuleRecord* load(const Bytes& bytes, uint32_t offset = 0) {
        TempFile file(bytes);
        return load_module(file.path(), offset);
    }
    // A null from kit_sample_bytes becomes an empty vector, so a comparison fails instead of
    // reading through a null pointer.
    static Bytes sample_bytes(const SampleRecord* s) {
        const uint8_t* p = kit_sample_bytes(s);
        return p == nullptr ? Bytes() : Bytes(p, p + s->length);
    }
};

INSTANTIATE_TEST_SUITE_P(Outputs, ModuleReader,
                         ::testing::Values(KIT_SOFTWARE, KIT_ULTRASOUND, KIT_SILENT),
                         [](const ::testing::TestParamInfo<KitOutput>& info) {
                             return info.param == KIT_SOFTWARE     ? std::string("Software")
                                    : info.param == KIT_ULTRASOUND ? std::string("Ultrasound")
                                                                   : std::string("Silent");
                         });

TEST(ModuleRecords, LayoutMatchesTheFile) {
    // The record is packed: 13 bytes, flags of 2 and volume of 1, four fields of 4 from byte 16,
    // rate and period of 2 each, then 28 unused, 36 + 28 = 64. Alignment padding before flags
    // would shift every later field away from its place in the file.
    EXPECT_EQ(sizeof(SampleRecord), 64u);
    EXPECT_EQ(offsetof(SampleRecord, flags), 13u);
    EXPECT_EQ(offsetof(SampleRecord, volume), 15u);
    EXPECT_EQ(offsetof(SampleRecord, length), 16u);
    EXPECT_EQ(offsetof(SampleRecord, loop_start), 20u);
    EXPECT_EQ(offsetof(SampleRecord, loop_end), 24u);
    EXPECT_EQ(offsetof(SampleRecord, data), 28u);
    EXPECT_EQ(offsetof(SampleRecord, rate), 32u);
    EXPECT_EQ(offsetof(SampleRecord, period), 34u);
    EXPECT_EQ(offsetof(SampleRecord, unused), 36u);
    // 64 bytes of settings and 128 one-byte orders make 192. The 16 channel pans fill bytes 48 to
    // 63, right before the orders.
    EXPECT_EQ(sizeof(ModuleRecord::song), 192u);
    EXPECT_EQ(SONG_ORDER_COUNT, 36);
    EXPECT_EQ(SONG_CHANNEL_COUNT, 42);
    EXPECT_EQ(SONG_INITIAL_SPEED, 46);
    EXPECT_EQ(SONG_INITIAL_TEMPO, 47);
    EXPECT_EQ(SONG_CHANNEL_PANS, 48);
    EXPECT_EQ(SONG_ORDERS, 64);
}

TEST_P(ModuleReader, ChunksInAnyOrderFillTheirSlotsAndOthersAreSkipped) {
    SampleRecord first = sample_record(5, SAMPLE_LOOP, 16000);
    first.loop_start = 1;
    first.loop_end = 5;
    first.data = 0xDEADBEEF;  // ignored and overwritten
    std::memset(first.unused, 0x5A, sizeof first.unused);
    SampleRecord second = sample_record(3, SAMPLE_SIGNED, 8363);
    // The orders name patterns that come later in the file, so they can only be checked once the
    // last chunk has been read.
    Bytes header = song_header(6, {2, 0, 1});
    // Slots are counted separately for each kind of chunk, so the three patterns land in 0, 1 and
    // 2 whatever stands between them. JUNK has an odd length and INFO none at all; after both the
    // reader must find the next chunk header.
    ModuleFile file;
    file.patt(pattern_block(1))
        .inst(first, {0, 64, 128, 192, 255})
        .chunk("JUNK", {1, 2, 3, 4, 5, 6, 7})
        .song(header)
        .patt(pattern_block(2))
        .chunk("INFO", {})
        .inst(second, {1, 2, 3})
        .patt(pattern_block(3));
    FarMemoryWatch memory;
    ModuleRecord* m = load(file.bytes());
    ASSERT_NE(m, nullptr) << kit_error;
    EXPECT_EQ(Bytes(m->song, m->song + 192), header);
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(m->patterns[i], nullptr);
        Bytes expect = pattern_block(static_cast<uint8_t>(i + 1));
        EXPECT_EQ(Bytes(m->patterns[i], m->patterns[i] + expect.size()), expect);
    }
    for (int i = 3; i < MAX_PATTERNS; ++i) EXPECT_EQ(m->patterns[i], nullptr);
    ASSERT_NE(m->samples[0], nullptr);
    ASSERT_NE(m->samples[1], nullptr);
    for (int i = 2; i < MAX_SAMPLES; ++i) EXPECT_EQ(m->samples[i], nullptr);

    // Every byte of the record but data stays as loaded.
    SampleRecord got = *m->samples[0];
    EXPECT_NE(got.data, 0u);
    EXPECT_NE(got.data, 0xDEADBEEFu);
    // data is meant to differ, so the file's value goes back into the copy before all 64 bytes are
    // compared at once.
    got.data = first.data;
    EXPECT_EQ(std::memcmp(&got, &first, 64), 0);
    if (GetParam() != KIT_SILENT) {
        // Unsigned bytes have their top bit flipped: 0 becomes 128, 64 becomes 192, 128 becomes 0
        // and 255 becomes 127. The second sample is flagged as signed and passes unchanged.
        EXPECT_EQ(sample_bytes(m->samples[0]), (Bytes{128, 192, 0, 64, 127}));
        EXPECT_EQ(sample_bytes(m->samples[1]), (Bytes{1, 2, 3}));
    }
    // The software mixer keeps the system copy; card memory and silence do not.
    EXPECT_EQ(memory.live_blocks(), GetParam() == KIT_SOFTWARE ? 2 : 0);
    if (GetParam() == KIT_ULTRASOUND) {
        // The samples hold 5 and 3 bytes, so exactly 8 are taken, without rounding up.
        EXPECT_EQ(kit_card_free_bytes(), KIT_CARD_MEMORY_SIZE - 8);
    }
    free_module(m);
    EXPECT_EQ(memory.live_blocks(), 0);
}

// A length of 0 still fills a slot, so instruments after it keep their numbers, but no block and
// no card memory may be held for it under any of the outputs.
TEST_P(ModuleReader, EmptyInstrumentHasNoDataAndNoUpload) {
    ModuleFile file;
    file.song(song_header(1, {0})).inst(sample_record(0), {}).patt(pattern_block());
    FarMemoryWatch memory;
    ModuleRecord* m = load(file.bytes());
    ASSERT_NE(m, nullptr) << kit_error;
    ASSERT_NE(m->samples[0], nullptr);
    EXPECT_EQ(m->samples[0]->data, 0u);
    EXPECT_EQ(memory.live_blocks(), 0);
    EXPECT_EQ(kit_card_free_bytes(), KIT_CARD_MEMORY_SIZE);
    free_module(m);
}

// The kit drops a loop that does not fit its data (the sample plays once), so
// the reader takes it as it stands.
TEST_P(ModuleReader, LoopsOutsideTheDataLoadAsTheyStand) {
    struct Case {
        const char* name;
        uint32_t loop_start, loop_end;
    } cases[] = {{"loop end past the length", 0, 11}, {"loop start after loop end", 6, 5},
                 {"loop far outside", 0xFFFFFF00, 0xFFFFFFFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleRecord s = sample_record(10, SAMPLE_LOOP);
        s.loop_start = c.loop_start;
        s.loop_end = c.loop_end;
        ModuleFile file;
        file.song(song_header(1, {0})).inst(s, Bytes(10, 1)).patt(pattern_block());
        ModuleRecord* m = load(file.bytes());
        ASSERT_NE(m, nullptr) << kit_error;
        ASSERT_NE(m->samples[0], nullptr);
        EXPECT_EQ(uint16_t{m->samples[0]->flags}, SAMPLE_LOOP);  // a copy: the packed field is misaligned
        EXPECT_EQ(m->samples[0]->loop_start, c.loop_start);
        EXPECT_EQ(m->samples[0]->loop_end, c.loop_end);
        free_module(m);
    }
}

// Each delta is added to a running 8-bit sum: 10, then 15, then 15 + 251 = 266, which wraps to 10.
// The sign is converted afterwards, giving 138, 143, 138; converting first would give 138, 15,
// 138.
TEST_P(ModuleReader, DeltaDataIsSummedThenSigned) {
    if (GetParam() == KIT_SILENT) GTEST_SKIP() << "no output holds the bytes";
    ModuleFile file;
    file.song(song_header(1, {0}))
        .inst(sample_record(3, SAMPLE_DELTA), {10, 5, 251})
        .inst(sample_record(3, SAMPLE_DELTA | SAMPLE_SIGNED), {10, 5, 251})
        .patt(pattern_block());
    ModuleRecord* m = load(file.bytes());
    ASSERT_NE(m, nullptr) << kit_error;
    EXPECT_EQ(sample_bytes(m->samples[0]), (Bytes{138, 143, 138}));
    EXPECT_EQ(sample_bytes(m->samples[1]), (Bytes{10, 15, 10}));
    free_module(m);
}

TEST_P(ModuleReader, ShortAndRepeatedSongChunks) {
    Bytes full = song_header(6, {0, 0, 0, 0});
    // 52 bytes end after the pans of channels 0 to 3. The order count at byte 36 is inside, so 4
    // orders are still played; they read as 0 and need pattern 0 to exist.
    Bytes short_song(full.begin(), full.begin() + 52);
    ModuleFile file;
    file.song(short_song).patt(pattern_block());
    ModuleRecord* m = load(file.bytes());
    ASSERT_NE(m, nullptr) << kit_error;
    EXPECT_EQ(Bytes(m->song, m->song + 52), short_song);
    for (int c = 4; c < 16; ++c) EXPECT_EQ(m->song[SONG_CHANNEL_PANS + c], 0) << c;
    for (int i = 0; i < 128; ++i) EXPECT_EQ(m->song[SONG_ORDERS + i], 0) << i;
    free_module(m);

    // A later SONG chunk overwrites only the bytes it reaches.
    ModuleFile twice;
    Bytes patch = {'n', 'e', 'w'};
    twice.song(full).patt(pattern_block()).song(patch);
    m = load(twice.bytes());
    ASSERT_NE(m, nullptr) << kit_error;
    Bytes expect = full;
    std::copy(patch.begin(), patch.end(), expect.begin());
    EXPECT_EQ(Bytes(m->song, m->song + 192), expect);
    free_module(m);
}

TEST_P(ModuleReader, OrdersCheckOnlyWhatIsPlayed) {
    // 255 is passed over; entries beyond order_count may name anything.
    Bytes header = song_header(4, {0, 255, 1});
    // The header counts three orders, so index 3 lies just past them. Pattern 77 does not exist
    // and would be refused if this entry were looked at.
    header[SONG_ORDERS + 3] = 77;
    ModuleFile file;
    file.song(header).patt(pattern_block()).patt(pattern_block());
    ModuleRecord* m = load(file.bytes());
    ASSERT_NE(m, nullptr) << kit_error;
    free_module(m);
}

TEST_P(ModuleReader, ReadsFromAnOffsetInsideALargerFile) {
    ModuleFile file;
    file.song(song_header(2, {0})).inst(sample_record(4), {1, 2, 3, 4}).patt(pattern_block());
    Bytes bytes(300, 0xAA);
    append(bytes, file.bytes());
    bytes.resize(bytes.size() + 50, 0xBB);  // whatever follows is not read
    ModuleRecord* m = load(bytes, 300);
    ASSERT_NE(m, nullptr) << kit_error;
    EXPECT_EQ(m->samples[0]->length, 4u);
    free_module(m);
}

struct Failure {
    const char* name;
    Bytes bytes;
    uint16_t code;
};

// A module that loads, with two uploaded samples and a pattern, to be spoiled.
ModuleFile good_start() {
    ModuleFile f;
    // The cuts in failures() rest on these sizes: 12 bytes of RIFF header, 8 + 192 for the song, 8
    // + 64 + 1000 for the first instrument and 8 + 64 + 2000 for the second.
    f.song(song_header(6, {0}))
        .inst(sample_record(1000), Bytes(1000, 7))
        .inst(sample_record(2000), Bytes(2000, 9))
        .patt(pattern_block());
    return f;
}

std::vector<Failure> failures() {
    std::vector<Failure> cases;
    Bytes good = good_start().bytes();
    // Takes the bytes by value, so b can be spoiled afresh for the next case.
    auto with = [&](const char* name, Bytes b, uint16_t code) { cases.push_back({name, b, code}); };

    Bytes b = good;
    b[0] = 'r';
    with("not RIFF", b, KIT_ERR_INVALID_FORMAT);
    b = good;
    b[11] = 'X';
    with("not DSMF", b, KIT_ERR_INVALID_FORMAT);
    with("11 bytes", Bytes(good.begin(), good.begin() + 11), KIT_ERR_FILE_DAMAGED);
    with("empty file", {}, KIT_ERR_FILE_DAMAGED);
    with("RIFF length 4 too large", good_start().bytes(4), KIT_ERR_FILE_DAMAGED);
    with("cut inside a chunk header", Bytes(good.begin(), good.begin() + 12 + 8 + 192 + 3),
         KIT_ERR_FILE_DAMAGED);
    with("cut inside the song", Bytes(good.begin(), good.begin() + 12 + 8 + 100), KIT_ERR_FILE_DAMAGED);
    // The 2500 bytes cover the first sample's 1000, the 72 bytes of header and record after it,
    // and 1428 of the second sample's 2000. The first sample is therefore complete when the second
    // fails.
    with("cut inside sample data", Bytes(good.begin(), good.begin() + 12 + 200 + 72 + 2500),
         KIT_ERR_FILE_DAMAGED);
    {
        ModuleFile f = good_start();
        f.patt(pattern_block());
        Bytes cut = f.bytes();
        cut.resize(cut.size() - 10);
        with("cut inside a pattern", cut, KIT_ERR_FILE_DAMAGED);
        cut.resize(cut.size() - 58);  // the chunk header and one byte
        with("cut inside a pattern length", cut, KIT_ERR_FILE_DAMAGED);
    }
    {
        ModuleFile f = good_start();
        f.chunk("JUNK", {1, 2, 3});
        Bytes cut = f.bytes();
        // The last 7 bytes are the chunk's 4-byte length and its 3 bytes of content, so this
        // replaces the length. Seeking past the end of a file can succeed, so the reader must
        // notice the missing bytes some other way.
        set32(cut, cut.size() - 7, 0x7FFFFFF0);  // skipped far past the end of the file
        with("unknown chunk past the end", cut, KIT_ERR_FILE_DAMAGED);
    }
    with("song longer than 192 bytes", good_start().song(Bytes(193, 0)).bytes(), KIT_ERR_INVALID_FORMAT);
    {
        ModuleFile f = good_start();
        // Two instruments are there already, so 99 more make 101.
        for (int i = 2; i < MAX_SAMPLES + 1; ++i) f.inst(sample_record(2), {1, 2});
        with("101 instruments", f.bytes(), KIT_ERR_INVALID_FORMAT);
    }
    {
        ModuleFile f = good_start();
        for (int i = 1; i < MAX_PATTERNS + 1; ++i) f.patt(pattern_block());
        with("129 patterns", f.bytes(), KIT_ERR_INVALID_FORMAT);
    }
    // The length word at the start of a pattern counts its own two bytes, so 0 and 1 are
    // impossible values.
    with("pattern length 0", good_start().patt({0, 0}).bytes(), KIT_ERR_INVALID_FORMAT);
    with("pattern length 1", good_start().chunk("PATT", {1, 0}).bytes(), KIT_ERR_INVALID_FORMAT);
    {
        Bytes p = pattern_block();
        set16(p, 0, 200);  // says more than the chunk holds
        with("pattern longer than its chunk", good_start().patt(p).bytes(), KIT_ERR_INVALID_FORMAT);
        set16(p, 0, 20);
        with("pattern shorter than its chunk", good_start().patt(p).bytes(), KIT_ERR_INVALID_FORMAT);
    }
    {
        Bytes content(64);
        SampleRecord s = sample_record(10);
        std::memcpy(content.data(), &s, 64);
        append(content, Bytes(30, 1));  // 20 bytes more than the record says
        with("instrument chunk longer than its sample", good_start().chunk("INST", content).bytes(),
             KIT_ERR_INVALID_FORMAT);
        content.resize(64 + 10);
        s.length = 0xFFFFFFC6;  // 64 + length wraps to 10 in 32 bits
        std::memcpy(content.data(), &s, 64);
        with("instrument length wrapping", good_start().chunk("INST", content).bytes(),
             KIT_ERR_INVALID_FORMAT);
        with("instrument shorter than its record", good_start().chunk("INST", Bytes(40, 0)).bytes(),
             KIT_ERR_FILE_DAMAGED);
    }
    {
        SampleRecord s = sample_record(65536);
        with("sample of 65536 bytes", good_start().inst(s, Bytes(65536, 1)).bytes(), KIT_ERR_FILE_DAMAGED);
    }
    {
        ModuleFile f = good_start();
        f.song(song_header(17, {0}));
        with("17 channels", f.bytes(), KIT_ERR_INVALID_FORMAT);
    }
    {
        ModuleFile f = good_start();
        f.song(song_header(6, {0, 1}));
        with("order names an empty pattern", f.bytes(), KIT_ERR_INVALID_FORMAT);
        Bytes h = song_header(6, Bytes(128, 0));
        set16(h, SONG_ORDER_COUNT, 129);
        // This song overwrites all 192 bytes, the bad order above included, so the count of 129 is
        // the one fault left.
        f.song(h);
        with("129 orders", f.bytes(), KIT_ERR_INVALID_FORMAT);
    }
    return cases;
}

TEST_P(ModuleReader, FailuresReleaseEverythingTheyTook) {
    for (const Failure& c : failures()) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, because kit_error keeps its value and an earlier code could pass
        // for this one.
        kit_error = 0;
        FarMemoryWatch memory;
        EXPECT_EQ(load(c.bytes), nullptr);
        EXPECT_EQ(kit_error, c.code);
        EXPECT_EQ(memory.live_blocks(), 0);
        EXPECT_EQ(kit_card_free_bytes(), KIT_CARD_MEMORY_SIZE);
    }
}

// A success does not clear kit_error, so a caller must judge by the returned pointer and read the
// code only after a null.
TEST_P(ModuleReader, KitErrorStaysAfterASuccess) {
    kit_error = KIT_ERR_FILE_DAMAGED;
    ModuleRecord* m = load(good_start().bytes());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(kit_error, KIT_ERR_FILE_DAMAGED);
    free_module(m);
}

TEST(ModuleReaderKit, MissingFileAndKitRefusals) {
    kit_card_reset();
    kit_output = KIT_SOFTWARE;
    EXPECT_EQ(load_module("/nonexistent/TEASREEL.DSM", 0), nullptr);
    EXPECT_EQ(kit_error, KIT_ERR_FILE_NOT_FOUND);

    TempFile good(good_start().bytes());
    kit_output = KIT_OFF;  // before the kit starts, uploads are refused
    {
        FarMemoryWatch memory;
        kit_error = 0;
        EXPECT_EQ(load_module(good.path(), 0), nullptr);
        EXPECT_EQ(kit_error, KIT_ERR_CARD_MEMORY);
        EXPECT_EQ(memory.live_blocks(), 0);
    }
    // The Ultrasound's memory runs out at the second sample: the first is given back.
    kit_output = KIT_ULTRASOUND;
    // Leaves 1500 bytes free: the first sample's 1000 fit, the second's 2000 do not fit in the 500
    // that remain.
    SampleRecord filler = sample_record(KIT_CARD_MEMORY_SIZE - 1500);
    filler.data = pc_mem_alloc(filler.length);
    // Kept aside so that the block can be freed at the end whatever the upload leaves in
    // filler.data.
    uint32_t filler_block = filler.data;
    ASSERT_EQ(kit_upload_sample(&filler), 0);
    {
        // Created while the filler's block is already held, so the count of 0 below concerns only
        // what the load took.
        FarMemoryWatch memory;
        kit_error = 0;
        EXPECT_EQ(load_module(good.path(), 0), nullptr);
        EXPECT_EQ(kit_error, KIT_ERR_CARD_MEMORY);
        EXPECT_EQ(memory.live_blocks(), 0);
        EXPECT_EQ(kit_card_free_bytes(), 1500u);
    }
    kit_release_sample_data(&filler);
    pc_mem_free(filler_block);
    EXPECT_EQ(kit_card_free_bytes(), KIT_CARD_MEMORY_SIZE);

    free_module(nullptr);
    free_sample(nullptr);
    kit_output = KIT_OFF;
}

}  // namespace
