// The WAV reader: the fixed header, the record it builds, where the data ends
// up for each output, and every failure releasing all it took.
#include <gtest/gtest.h>

#include "platform/kit.h"
#include "sound/module.h"
#include "sound/sample.h"
#include "tests/test_sound_support.h"

namespace {

// Writes WAV bytes to a temporary file, has load_sample build a record from it, then checks the
// record, the sample bytes and the memory counts. Samples end up in system memory under
// KIT_SOFTWARE, the output each test starts with, and in card memory under KIT_ULTRASOUND. A test
// that loads successfully must call free_sample before it ends, because the teardown compares free
// card memory with the full size.
class SampleReader : public ::testing::Test {
protected:
    void SetUp() override {
        kit_output = KIT_SOFTWARE;
        kit_card_reset();
    }
    void TearDown() override {
        EXPECT_EQ(kit_card_free_bytes(), KIT_CARD_MEMORY_SIZE) << "card memory not given back";
        kit_output = KIT_OFF;
    }
    // The temporary file object is destroyed on return, so the checks on the record run after it
    // has gone.
    static SampleRecord* load(const Bytes& bytes, uint32_t offset = 0) {
        TempFile file(bytes);
        return load_sample(file.path(), offset);
    }
};

// Flipping the top bit turns unsigned 8-bit samples into signed ones: 0x80 (silence) becomes 0x00,
// 0xFF becomes 0x7F and 0x00 becomes 0x80.
Bytes flipped(Bytes b) {
    for (uint8_t& x : b) x ^= 0x80;
    return b;
}

TEST_F(SampleReader, CanonicalFileBuildsTheRecord) {
    Bytes data = ramp(5000);
    FarMemoryWatch memory;
    SampleRecord* s = load(wav_file(data, 11025));
    ASSERT_NE(s, nullptr) << kit_error;
    SampleRecord expect{};
    expect.volume = 64;
    expect.length = 5000;
    expect.rate = 11025;
    expect.period = 324;
    // The handle differs from run to run, so it is copied from the result; the other fields are
    // fixed here. The period is 3579364 / 11025, rounded down to 324.
    expect.data = s->data;
    EXPECT_EQ(std::memcmp(s, &expect, 64), 0);  // every other byte 0
    // The Sound Blaster plays from system memory, converted to signed.
    ASSERT_NE(pc_mem_ptr(s->data), nullptr);
    EXPECT_EQ(Bytes(pc_mem_ptr(s->data), pc_mem_ptr(s->data) + 5000), flipped(data));
    EXPECT_EQ(kit_sample_bytes(s), pc_mem_ptr(s->data));
    // The one block is the sample data. The record itself is not counted, as the empty sample
    // below shows with 0 blocks while its record is alive.
    EXPECT_EQ(memory.live_blocks(), 1);
    free_sample(s);
    EXPECT_EQ(memory.live_blocks(), 0);
}

// The rate field keeps the low 16 bits, while the period is divided from the full 32-bit rate:
// 96000 is stored as 96000 - 65536 = 30464, yet its period is 3579364 / 96000 = 37. At 3615505 the
// field reads 11025 but the period is 0, not 324.
TEST_F(SampleReader, RateAndPeriod) {
    struct Case {
        uint32_t rate;
        uint16_t rate_field, period;
    } cases[] = {
        {11025, 11025, 324}, {22050, 22050, 162}, {8363, 8363, 428}, {96000, 30464, 37},
        {55, 55, 65079},     {3579364, 40420, 1},
        // Above the period clock the quotient is 0: the kit then plays at rate.
        {3579365, 40421, 0}, {3615505, 11025, 0}, {0xFFFFFFFF, 65535, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        SampleRecord* s = load(wav_file(ramp(10), c.rate));
        ASSERT_NE(s, nullptr) << kit_error;
        EXPECT_EQ(s->rate, c.rate_field);
        EXPECT_EQ(s->period, c.period);
        free_sample(s);
    }
}

TEST_F(SampleReader, LengthsThatLoad) {
    // 65535 is the longest sample that loads; 65536 is among the failures below.
    for (size_t n : {size_t{1}, size_t{40000}, size_t{65535}}) {
        SCOPED_TRACE(n);
        Bytes data = ramp(n);
        Bytes file = wav_file(data);
        file.resize(file.size() + 100, 0x11);  // whatever follows the data is not read
        SampleRecord* s = load(file);
        ASSERT_NE(s, nullptr) << kit_error;
        EXPECT_EQ(s->length, n);
        EXPECT_EQ(Bytes(kit_sample_bytes(s), kit_sample_bytes(s) + n), flipped(data));
        free_sample(s);
    }
}

TEST_F(SampleReader, EmptyDataChunkIsAnEmptySample) {
    FarMemoryWatch memory;
    kit_error = 0;
    SampleRecord* s = load(wav_file({}));
    ASSERT_NE(s, nullptr) << kit_error;
    EXPECT_EQ(kit_error, 0);
    EXPECT_EQ(s->length, 0u);
    EXPECT_EQ(s->data, 0u);
    EXPECT_EQ(s->period, 324);
    EXPECT_EQ(memory.live_blocks(), 0);
    free_sample(s);
}

// The 1234 filler bytes hold no RIFF header, so a reader that started at 0 would fail here.
TEST_F(SampleReader, ReadsFromAnOffset) {
    Bytes file(1234, 0x42);
    append(file, wav_file(ramp(300), 22050));
    SampleRecord* s = load(file, 1234);
    ASSERT_NE(s, nullptr) << kit_error;
    EXPECT_EQ(s->length, 300u);
    EXPECT_EQ(s->period, 162);
    free_sample(s);
}

TEST_F(SampleReader, UltrasoundDropsTheSystemCopy) {
    kit_output = KIT_ULTRASOUND;
    Bytes data = ramp(3000);
    FarMemoryWatch memory;
    SampleRecord* s = load(wav_file(data));
    ASSERT_NE(s, nullptr) << kit_error;
    // Once the data is on the card the system block is freed, and s->data is a card address that
    // pc_mem_ptr does not resolve.
    EXPECT_EQ(memory.live_blocks(), 0);
    EXPECT_EQ(pc_mem_ptr(s->data), nullptr);
    ASSERT_NE(kit_card_bytes(s->data), nullptr);
    EXPECT_EQ(Bytes(kit_card_bytes(s->data), kit_card_bytes(s->data) + 3000), flipped(data));
    EXPECT_EQ(kit_card_free_bytes(), KIT_CARD_MEMORY_SIZE - 3000);
    free_sample(s);
    EXPECT_EQ(kit_card_free_bytes(), KIT_CARD_MEMORY_SIZE);
}

TEST_F(SampleReader, FailuresReleaseEverythingTheyTook) {
    struct Case {
        const char* name;
        Bytes bytes;
        uint16_t code;
    };
    Bytes good = wav_file(ramp(100));
    std::vector<Case> cases;
    // Overwrites one four-byte tag in a copy of the good file, so each case has a single thing
    // wrong.
    auto spoil = [&](const char* name, size_t at, const char* text, uint16_t code) {
        Bytes b = good;
        std::memcpy(b.data() + at, text, 4);
        cases.push_back({name, b, code});
    };
    spoil("not RIFF", 0, "RIFX", KIT_ERR_INVALID_FORMAT);
    spoil("not WAVE", 8, "AVI ", KIT_ERR_INVALID_FORMAT);
    spoil("not fmt", 12, "fmtx", KIT_ERR_INVALID_FORMAT);
    spoil("not data", 36, "LIST", KIT_ERR_INVALID_FORMAT);
    cases.push_back({"stereo", wav_file(ramp(100), 11025, 2), KIT_ERR_INVALID_FORMAT});
    cases.push_back({"16-bit", wav_file(ramp(100), 11025, 1, 16), KIT_ERR_INVALID_FORMAT});
    cases.push_back({"compressed", wav_file(ramp(100), 11025, 1, 8, 2), KIT_ERR_INVALID_FORMAT});
    {
        // An 18-byte format chunk puts "data" at 38.
        Bytes b(good.begin(), good.begin() + 36);
        set32(b, 16, 18);
        b.insert(b.end(), {0, 0, 'd', 'a', 't', 'a'});
        put32(b, 100);
        append(b, ramp(100));
        cases.push_back({"18-byte format chunk", b, KIT_ERR_INVALID_FORMAT});
    }
    cases.push_back({"rate 0", wav_file(ramp(100), 0), KIT_ERR_INVALID_FORMAT});
    // 3579364 / 54 is 66284, too big for the 16-bit period; 55 gives 65079 and loads.
    cases.push_back({"rate 54", wav_file(ramp(100), 54), KIT_ERR_INVALID_FORMAT});
    // One byte less than the 44-byte header: a cut file counts as damaged, not as a wrong format.
    cases.push_back({"43 bytes", Bytes(good.begin(), good.begin() + 43), KIT_ERR_FILE_DAMAGED});
    cases.push_back({"empty file", {}, KIT_ERR_FILE_DAMAGED});
    cases.push_back({"short data", Bytes(good.begin(), good.end() - 1), KIT_ERR_FILE_DAMAGED});
    cases.push_back({"65536 bytes", wav_file(ramp(65536)), KIT_ERR_FILE_DAMAGED});
    {
        Bytes b = wav_file(ramp(100));
        set32(b, 40, 0xFFFFFFFF);
        cases.push_back({"data length 4 GiB", b, KIT_ERR_FILE_DAMAGED});
    }
    // Both outputs run the same cases; card memory kept by a failed load would show in the
    // teardown.
    for (KitOutput output : {KIT_SOFTWARE, KIT_ULTRASOUND}) {
        kit_output = output;
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " output " << output);
            kit_error = 0;
            FarMemoryWatch memory;
            EXPECT_EQ(load(c.bytes), nullptr);
            EXPECT_EQ(kit_error, c.code);
            EXPECT_EQ(memory.live_blocks(), 0);
        }
    }
}

TEST_F(SampleReader, KitRefusalsAndMissingFile) {
    kit_error = 0;
    EXPECT_EQ(load_sample("/nonexistent/BOOM.WAV", 0), nullptr);
    EXPECT_EQ(kit_error, KIT_ERR_FILE_NOT_FOUND);

    Bytes good = wav_file(ramp(2000));
    kit_output = KIT_OFF;  // loading before the kit starts
    {
        FarMemoryWatch memory;
        EXPECT_EQ(load(good), nullptr);
        EXPECT_EQ(kit_error, KIT_ERR_CARD_MEMORY);
        EXPECT_EQ(memory.live_blocks(), 0);
    }
    kit_output = KIT_ULTRASOUND;  // card memory nearly full
    // Leaves 1999 bytes free on the card, one too few for the 2000-byte sample.
    SampleRecord filler = sample_record(KIT_CARD_MEMORY_SIZE - 1999);
    filler.data = pc_mem_alloc(filler.length);
    // The system handle is kept apart so that the block can still be freed after the upload,
    // whatever filler.data holds by then.
    uint32_t filler_block = filler.data;
    ASSERT_EQ(kit_upload_sample(&filler), 0);
    {
        FarMemoryWatch memory;
        kit_error = 0;
        EXPECT_EQ(load(good), nullptr);
        EXPECT_EQ(kit_error, KIT_ERR_CARD_MEMORY);
        EXPECT_EQ(memory.live_blocks(), 0);
    }
    // Gives the card its room back, so the same file now loads.
    kit_release_sample_data(&filler);
    pc_mem_free(filler_block);
    kit_error = KIT_ERR_FILE_DAMAGED;
    SampleRecord* s = load(good);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(kit_error, KIT_ERR_FILE_DAMAGED);  // a success leaves the code as it was
    free_sample(s);
}

}  // namespace
