// The kit's sample data operations: conversion at upload, which memory each
// output plays from, and the Ultrasound's card memory.
#include <gtest/gtest.h>

#include "platform/kit.h"
#include "tests/test_sound_support.h"

namespace {

// The card memory and kit_output are globals that outlive a test, so the fixture empties the card
// on both sides and leaves the output off. A test has to choose its output before it uploads.
class KitMemory : public ::testing::Test {
protected:
    void SetUp() override { kit_card_reset(); }
    void TearDown() override {
        kit_card_reset();
        kit_output = KIT_OFF;
    }
    // A sample record whose data is a fresh far block holding bytes.
    static SampleRecord with_data(const Bytes& bytes, uint16_t flags = 0) {
        SampleRecord s = sample_record(static_cast<uint32_t>(bytes.size()), flags);
        // An Ultrasound upload replaces this address with one on the card. Tests that upload keep
        // the first address aside to free the block later.
        s.data = pc_mem_alloc(static_cast<uint32_t>(bytes.size()));
        // A failed allocation leaves data at 0, and the copy is skipped.
        if (s.data != 0) std::memcpy(pc_mem_ptr(s.data), bytes.data(), bytes.size());
        return s;
    }
    static Bytes bytes_of(const SampleRecord& s) {
        const uint8_t* p = kit_sample_bytes(&s);
        // No playable bytes become an empty list, so a comparison fails cleanly instead of reading
        // through null.
        return p == nullptr ? Bytes() : Bytes(p, p + s.length);
    }
};

// The silent output reports the same kind as the Ultrasound, though its uploads take no card
// memory, as a later test shows.
TEST_F(KitMemory, KindFollowsTheOutput) {
    struct Case {
        KitOutput output;
        uint16_t kind;
    } cases[] = {{KIT_OFF, 0}, {KIT_SOFTWARE, 1}, {KIT_ULTRASOUND, 2}, {KIT_SILENT, 2}};
    for (const Case& c : cases) {
        kit_output = c.output;
        EXPECT_EQ(kit_memory_kind(), c.kind) << c.output;
    }
}

// Delta is undone first, as a running sum, then 128 is added unless the data is already signed.
// 10, 5, 251 sums to 10, 15, 10 and becomes 138, 143, 138. For 200, 200, 200 the sums wrap to 200,
// 144, 88, giving 72, 16, 216.
TEST_F(KitMemory, UploadConvertsDeltaThenSign) {
    struct Case {
        uint16_t flags;
        Bytes in, out;
    } cases[] = {
        {SAMPLE_DELTA, {10, 5, 251}, {138, 143, 138}},
        {SAMPLE_DELTA | SAMPLE_SIGNED, {10, 5, 251}, {10, 15, 10}},
        {0, {0, 128, 255, 10}, {128, 0, 127, 138}},
        {SAMPLE_SIGNED, {0, 128, 255, 10}, {0, 128, 255, 10}},
        {SAMPLE_DELTA | SAMPLE_LOOP, {200, 200, 200}, {72, 16, 216}},  // the sum wraps at 8 bits
    };
    for (KitOutput output : {KIT_SOFTWARE, KIT_ULTRASOUND}) {
        kit_output = output;
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "output " << output << " flags " << c.flags);
            SampleRecord s = with_data(c.in, c.flags);
            uint32_t block = s.data;
            ASSERT_EQ(kit_upload_sample(&s), 0);
            EXPECT_EQ(bytes_of(s), c.out);
            // The system copy is converted in place whatever the output.
            EXPECT_EQ(Bytes(pc_mem_ptr(block), pc_mem_ptr(block) + c.in.size()), c.out);
            // This gives back card memory only; the system block is freed separately on the next
            // line.
            kit_release_sample_data(&s);
            pc_mem_free(block);
        }
    }
}

TEST_F(KitMemory, SoftwarePlaysFromSystemMemory) {
    kit_output = KIT_SOFTWARE;
    SampleRecord s = with_data({1, 2, 3});
    uint32_t block = s.data;
    ASSERT_EQ(kit_upload_sample(&s), 0);
    EXPECT_EQ(s.data, block);
    // The very same pointer: software output plays the block itself, so it must stay allocated
    // while the sample is in use.
    EXPECT_EQ(kit_sample_bytes(&s), pc_mem_ptr(block));
    EXPECT_EQ(kit_card_free_bytes(), KIT_CARD_MEMORY_SIZE);
    kit_release_sample_data(&s);
    EXPECT_NE(pc_mem_ptr(block), nullptr);  // the reader gives the block back, not the kit
    pc_mem_free(block);
}

TEST_F(KitMemory, UltrasoundCopiesIntoCardMemoryAndReleaseGivesItBack) {
    kit_output = KIT_ULTRASOUND;
    SampleRecord s = with_data({1, 2, 3, 4, 5});
    uint32_t block = s.data;
    ASSERT_EQ(kit_upload_sample(&s), 0);
    EXPECT_GE(s.data, KIT_CARD_BASE);
    EXPECT_LT(s.data, KIT_CARD_BASE + KIT_CARD_MEMORY_SIZE);
    ASSERT_NE(kit_card_bytes(s.data), nullptr);
    EXPECT_EQ(kit_sample_bytes(&s), kit_card_bytes(s.data));
    // Exactly 5 bytes are taken, with no rounding up to a larger unit.
    EXPECT_EQ(kit_card_free_bytes(), KIT_CARD_MEMORY_SIZE - 5);
    pc_mem_free(block);  // the card keeps its own copy
    // Each byte had 128 added on upload, so 1 to 5 read as 129 to 133.
    EXPECT_EQ(bytes_of(s), (Bytes{129, 130, 131, 132, 133}));
    kit_release_sample_data(&s);
    EXPECT_EQ(kit_card_free_bytes(), KIT_CARD_MEMORY_SIZE);
    EXPECT_EQ(kit_card_bytes(s.data), nullptr);
    kit_release_sample_data(&s);  // a second release takes nothing more
    EXPECT_EQ(kit_card_free_bytes(), KIT_CARD_MEMORY_SIZE);
    EXPECT_EQ(kit_card_bytes(0), nullptr);
    EXPECT_EQ(kit_card_bytes(KIT_CARD_BASE + 1), nullptr);  // not the start of an upload
}

TEST_F(KitMemory, CardMemoryIsFirstFitAndFailsWhenFull) {
    kit_output = KIT_ULTRASOUND;
    const uint32_t quarter = KIT_CARD_MEMORY_SIZE / 4;
    std::vector<SampleRecord> samples;
    std::vector<uint32_t> blocks;
    auto upload = [&](uint32_t size) {
        // 0x80 plus 128 wraps to 0, the value looked for at the end of the first quarter below.
        SampleRecord s = with_data(Bytes(size, 0x80));
        // Noted before the upload, which changes the address or, when refused, clears it.
        blocks.push_back(s.data);
        int result = kit_upload_sample(&s);
        samples.push_back(s);
        return result;
    };
    for (int i = 0; i < 4; ++i) ASSERT_EQ(upload(quarter), 0);
    EXPECT_EQ(kit_card_free_bytes(), 0u);
    EXPECT_NE(upload(1), 0);
    EXPECT_EQ(samples.back().data, 0u);  // a refused upload leaves no address
    // Freeing the second quarter makes room there, and only there.
    kit_release_sample_data(&samples[1]);
    EXPECT_EQ(kit_card_free_bytes(), quarter);
    // The gap is one byte too small, and the upload is not split.
    EXPECT_NE(upload(quarter + 1), 0);
    ASSERT_EQ(upload(100), 0);
    EXPECT_EQ(samples.back().data, samples[1].data);
    // 100 and quarter - 100 together fill the gap exactly, the second starting where the first
    // ends.
    ASSERT_EQ(upload(quarter - 100), 0);
    EXPECT_EQ(samples.back().data, samples[1].data + 100);
    EXPECT_EQ(kit_card_free_bytes(), 0u);
    // Earlier uploads keep their bytes.
    EXPECT_EQ(kit_card_bytes(samples[0].data)[quarter - 1], 0);
    kit_card_reset();
    EXPECT_EQ(kit_card_free_bytes(), KIT_CARD_MEMORY_SIZE);
    // The reset emptied the card, but the system blocks are separate and still have to be freed.
    for (uint32_t b : blocks) pc_mem_free(b);
}

TEST_F(KitMemory, NothingBeforeTheKitStartsOrWithoutOutput) {
    kit_output = KIT_OFF;
    SampleRecord s = with_data({1, 2, 3});
    uint32_t block = s.data;
    EXPECT_NE(kit_upload_sample(&s), 0);
    // The refusal has to come before the conversion; otherwise the accepted upload below would
    // convert the same bytes twice.
    EXPECT_EQ(Bytes(pc_mem_ptr(block), pc_mem_ptr(block) + 3), (Bytes{1, 2, 3}));  // untouched
    EXPECT_EQ(kit_sample_bytes(&s), nullptr);

    kit_output = KIT_SILENT;
    ASSERT_EQ(kit_upload_sample(&s), 0);
    EXPECT_EQ(s.data, block);
    EXPECT_EQ(kit_sample_bytes(&s), nullptr);  // nothing plays
    EXPECT_EQ(kit_card_free_bytes(), KIT_CARD_MEMORY_SIZE);
    pc_mem_free(block);

    // A record whose data is no block of system memory is refused.
    kit_output = KIT_SOFTWARE;
    SampleRecord bad = sample_record(10);
    bad.data = 0x12345;
    EXPECT_NE(kit_upload_sample(&bad), 0);
    SampleRecord small = with_data({1, 2});
    // One byte more than the block holds, so converting it would run past the end.
    small.length = 3;
    EXPECT_NE(kit_upload_sample(&small), 0);
    pc_mem_free(small.data);
}

}  // namespace
