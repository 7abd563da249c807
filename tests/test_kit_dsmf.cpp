// The DSMF image that libmikmod's loader gets: each rewrite, the re-packed
// patterns, and the image as a whole.
#include <gtest/gtest.h>

#include "platform/kit_mikmod.h"
#include "tests/test_sound_support.h"

namespace {

// Low byte first: the bytes 0x02, 0x01 read as 0x0102. Both i and i + 1 have to lie inside b.
uint16_t at16(const Bytes& b, size_t i) { return static_cast<uint16_t>(b[i] | b[i + 1] << 8); }
// The high half is widened before the shift. A uint16_t would be promoted to int, and a half of
// 0x8000 or more would then move into the sign bit.
uint32_t at32(const Bytes& b, size_t i) { return at16(b, i) | static_cast<uint32_t>(at16(b, i + 2)) << 16; }

// The cases sit on and just past each limit. A channel count of 65535 must come out as 16, which
// it would not if the count were read as a signed -1. Zero is not simply raised to the lowest
// value everywhere: speed 0 becomes 6, while tempo 0 becomes 32.
TEST(DsmfRewrite, HeaderValuesStayInTheLoadersRange) {
    struct Case {
        const char* what;
        int in, out;
        // Lambdas without captures turn into this one pointer type, so functions taking 8-bit and
        // 16-bit arguments fit in the same table. The braces in int{...} would refuse to compile a
        // narrowing result.
        int (*f)(int);
    } cases[] = {
        {"channels", 0, 1, [](int v) { return int{dsmf_channel_count(static_cast<uint16_t>(v))}; }},
        {"channels", 6, 6, [](int v) { return int{dsmf_channel_count(static_cast<uint16_t>(v))}; }},
        {"channels", 17, 16, [](int v) { return int{dsmf_channel_count(static_cast<uint16_t>(v))}; }},
        {"channels", 65535, 16, [](int v) { return int{dsmf_channel_count(static_cast<uint16_t>(v))}; }},
        {"pan", 128, 128, [](int v) { return int{dsmf_pan(static_cast<uint8_t>(v))}; }},
        {"pan", 129, 128, [](int v) { return int{dsmf_pan(static_cast<uint8_t>(v))}; }},
        {"volume", 64, 64, [](int v) { return int{dsmf_volume(static_cast<uint8_t>(v))}; }},
        {"volume", 65, 64, [](int v) { return int{dsmf_volume(static_cast<uint8_t>(v))}; }},
        {"speed", 0, 6, [](int v) { return int{dsmf_speed(static_cast<uint8_t>(v))}; }},
        {"speed", 31, 31, [](int v) { return int{dsmf_speed(static_cast<uint8_t>(v))}; }},
        {"speed", 200, 31, [](int v) { return int{dsmf_speed(static_cast<uint8_t>(v))}; }},
        {"tempo", 0, 32, [](int v) { return int{dsmf_tempo(static_cast<uint8_t>(v))}; }},
        {"tempo", 125, 125, [](int v) { return int{dsmf_tempo(static_cast<uint8_t>(v))}; }},
    };
    // The name and input are printed with a failure because the loop gives every case the same
    // source line.
    for (const Case& c : cases) EXPECT_EQ(c.f(c.in), c.out) << c.what << " " << c.in;
}

// The parameter of command 14 holds the sub-command in its high nibble and that sub-command's
// value in the low one. 0x93 is sub-command 9 and acts; 0xE3 is 14 and does not.
TEST(DsmfRewrite, ExtendedSubCommandsThatAct) {
    for (int x = 0; x < 16; ++x) {
        bool acts = x == 1 || x == 2 || x == 5 || (x >= 9 && x <= 13);
        // The two ends and the middle of the low nibble: the answer may depend on the sub-command
        // alone.
        for (int y : {0, 7, 15})
            EXPECT_EQ(dsmf_extended_acts(static_cast<uint8_t>(x << 4 | y)), acts) << "14 with " << x << "," << y;
    }
}

// The result is the signed flag plus, at most, the loop flag; a delta flag on the way in is gone.
// A loop survives when start < end <= length. The end is exclusive, so 10..100 on 100 bytes stays
// and 10..101 goes.
TEST(DsmfRewrite, SampleFlagsSayConvertedAndKeepOnlyAPlayableLoop) {
    struct Case {
        uint16_t flags;
        uint32_t length, loop_start, loop_end;
        uint16_t out;
    } cases[] = {
        {0, 100, 0, 0, SAMPLE_SIGNED},
        {SAMPLE_DELTA, 100, 0, 0, SAMPLE_SIGNED},
        {SAMPLE_LOOP | SAMPLE_DELTA, 100, 10, 100, SAMPLE_SIGNED | SAMPLE_LOOP},
        {SAMPLE_LOOP | SAMPLE_SIGNED | 0xF0, 100, 0, 50, SAMPLE_SIGNED | SAMPLE_LOOP},
        {SAMPLE_LOOP, 100, 10, 101, SAMPLE_SIGNED},  // ends past the data
        {SAMPLE_LOOP, 100, 50, 50, SAMPLE_SIGNED},   // empty
        {SAMPLE_LOOP, 100, 60, 50, SAMPLE_SIGNED},   // backwards
    };
    for (const Case& c : cases) {
        SampleRecord s = sample_record(c.length, c.flags);
        s.loop_start = c.loop_start;
        s.loop_end = c.loop_end;
        EXPECT_EQ(dsmf_sample_flags(s), c.out) << "flags " << c.flags << " loop " << c.loop_start << ".." << c.loop_end;
    }
}

TEST(DsmfRewrite, OrdersLoseSkippedEntriesAndJumpsFollowThem) {
    // Entries: 0, 255 (skipped), 1, 7 (no such pattern), 2; three patterns.
    Bytes song = song_header(4, {0, 255, 1, 7, 2});
    // With three patterns, an entry is kept when its value is 0 to 2. The kept list is 0, 1, 2,
    // taken from old places 0, 2 and 4.
    DsmfOrders o = dsmf_orders(song.data(), 3);
    ASSERT_EQ(o.count, 3);
    EXPECT_EQ(Bytes(o.entries, o.entries + 3), (Bytes{0, 1, 2}));
    // A jump to a dropped entry goes on at the next kept one; past the end, at 0.
    struct Jump {
        // Positions in the order list, not pattern numbers. Old entry 1 was dropped, and the next
        // kept one is old entry 2, now at place 1, so a jump to 1 gives 1.
        int old_entry, new_entry;
    } jumps[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 0}, {127, 0}};
    // The table must answer for the whole range up to 127, even though this song has only five
    // entries.
    for (const Jump& j : jumps) EXPECT_EQ(o.kept_index[j.old_entry], j.new_entry) << "jump to " << j.old_entry;

    // Only the low 8 bits count, and never more than 128 entries.
    Bytes wide = song_header(4, {});
    // The low byte of 0x0102 is 2, so two entries count instead of 258.
    set16(wide, SONG_ORDER_COUNT, 0x0102);
    // With one pattern only entries of value 0 are playable, so a count of 2 also shows that the
    // unfilled order list holds zeros.
    EXPECT_EQ(dsmf_orders(wide.data(), 1).count, 2);
    wide[SONG_ORDER_COUNT] = 200;
    wide[SONG_ORDER_COUNT + 1] = 0;
    EXPECT_EQ(dsmf_orders(wide.data(), 1).count, 128);
    // Nothing playable.
    EXPECT_EQ(dsmf_orders(song_header(4, {128, 255}).data(), 3).count, 0);
    // With no patterns, even entry 0 points at nothing and is dropped.
    EXPECT_EQ(dsmf_orders(song.data(), 0).count, 0);
}

// dsmf_event changes the event in place: it clears the flag of each part that means nothing,
// limits the others, and returns false once no part is left. Jumps are renumbered through the same
// table that dsmf_orders fills, so orders must be built first.
TEST(DsmfRewrite, EventsKeepOnlyWhatMeansSomething) {
    // Entry 1 is skipped, leaving patterns 0 and 1 at places 0 and 1. Jumps to old entries 1 and 2
    // therefore both land on 1, and a jump to 3, past the list, goes to 0.
    Bytes song = song_header(4, {0, 255, 1});
    DsmfOrders orders = dsmf_orders(song.data(), 2);
    const uint8_t N = EVENT_NOTE, I = EVENT_INSTRUMENT, V = EVENT_VOLUME, C = EVENT_COMMAND;
    struct Case {
        const char* what;
        DsmfEvent in;
        // When this is false the out column is left empty and not compared.
        bool kept;
        DsmfEvent out;  // flags, note, instrument, volume, command, parameter
    } cases[] = {
        {"plain note", {uint8_t(N | I | 2), 49, 1, 0, 0, 0}, true, {uint8_t(N | I | 2), 49, 1, 0, 0, 0}},
        {"note 0 is no note", {uint8_t(N | I), 0, 1, 0, 0, 0}, true, {I, 0, 1, 0, 0, 0}},
        {"note above 96", {uint8_t(N | V), 97, 0, 10, 0, 0}, true, {V, 0, 0, 10, 0, 0}},
        {"instrument 0 is none", {uint8_t(N | I), 49, 0, 0, 0, 0}, true, {N, 49, 0, 0, 0, 0}},
        {"instrument past the samples", {uint8_t(N | I), 49, 4, 0, 0, 0}, true, {N, 49, 0, 0, 0, 0}},
        {"volume 128..255 is none", {uint8_t(N | V), 49, 0, 200, 0, 0}, true, {N, 49, 0, 0, 0, 0}},
        {"volume 65..127 is full", {V, 0, 0, 100, 0, 0}, true, {V, 0, 0, 64, 0, 0}},
        {"command 16 and above", {uint8_t(N | C), 49, 0, 0, 16, 5}, true, {N, 49, 0, 0, 0, 0}},
        {"speed 0 has no effect", {C, 0, 0, 0, 15, 0}, false, {}},
        {"speed 6", {C, 0, 0, 0, 15, 6}, true, {C, 0, 0, 0, 15, 6}},
        {"jump 128..255 has no effect", {C, 0, 0, 0, 11, 200}, false, {}},
        {"jump to a skipped entry", {C, 0, 0, 0, 11, 1}, true, {C, 0, 0, 0, 11, 1}},
        {"jump to entry 2", {C, 0, 0, 0, 11, 2}, true, {C, 0, 0, 0, 11, 1}},
        {"jump past the list", {C, 0, 0, 0, 11, 3}, true, {C, 0, 0, 0, 11, 0}},
        {"set volume above 64", {C, 0, 0, 0, 12, 90}, true, {C, 0, 0, 0, 12, 64}},
        {"set pan above 128", {C, 0, 0, 0, 8, 200}, true, {C, 0, 0, 0, 8, 128}},
        {"other commands stay", {C, 0, 0, 0, 14, 0x93}, true, {C, 0, 0, 0, 14, 0x93}},
        {"volume slide with both nibbles goes up", {C, 0, 0, 0, 10, 0x35}, true, {C, 0, 0, 0, 10, 0x30}},
        {"volume slide down", {C, 0, 0, 0, 10, 0x05}, true, {C, 0, 0, 0, 10, 0x05}},
        {"portamento and slide, both nibbles", {C, 0, 0, 0, 5, 0x21}, true, {C, 0, 0, 0, 5, 0x20}},
        {"vibrato and slide, both nibbles", {C, 0, 0, 0, 6, 0xFF}, true, {C, 0, 0, 0, 6, 0xF0}},
        {"offset 0 is the note's start", {uint8_t(N | C), 49, 0, 0, 9, 0}, true, {N, 49, 0, 0, 0, 0}},
        {"offset 2", {uint8_t(N | C), 49, 0, 0, 9, 2}, true, {uint8_t(N | C), 49, 0, 0, 9, 2}},
        {"pattern loop has no effect", {C, 0, 0, 0, 14, 0x62}, false, {}},
        {"pattern delay has no effect", {C, 0, 0, 0, 14, 0xE3}, false, {}},
        {"extended pan has no effect", {C, 0, 0, 0, 14, 0x84}, false, {}},
        {"note delay stays", {uint8_t(N | C), 49, 0, 0, 14, 0xD2}, true, {uint8_t(N | C), 49, 0, 0, 14, 0xD2}},
        {"channel past the song's", {uint8_t(N | 4), 49, 0, 0, 0, 0}, false, {}},
        {"nothing left", {uint8_t(N | I), 0, 0, 0, 0, 0}, false, {}},
    };
    for (const Case& c : cases) {
        DsmfEvent e = c.in;
        // Four channels and three samples: channels 0 to 3 and instruments 1 to 3 are valid, which
        // is why the cases use channel 4 and instrument 4 as the first values outside.
        bool kept = dsmf_event(&e, 4, 3, orders);
        EXPECT_EQ(kept, c.kept) << c.what;
        // A dropped event has no contents to compare, and a wrong verdict has already been
        // reported above.
        if (!kept || !c.kept) continue;
        EXPECT_EQ(e.flags, c.out.flags) << c.what;
        // A field counts only if its flag is set, so whatever is left in the others is not
        // checked.
        if (c.out.flags & N) { EXPECT_EQ(e.note, c.out.note) << c.what; }
        if (c.out.flags & I) { EXPECT_EQ(e.instrument, c.out.instrument) << c.what; }
        if (c.out.flags & V) { EXPECT_EQ(e.volume, c.out.volume) << c.what; }
        if (c.out.flags & C) {
            EXPECT_EQ(e.command, c.out.command) << c.what;
            EXPECT_EQ(e.parameter, c.out.parameter) << c.what;
        }
    }
}

// Counts the rows of a re-packed pattern and checks its length field.
int rows_of(const Bytes& p) {
    // The length field includes its own two bytes, so it equals the size of the whole pattern.
    EXPECT_EQ(at16(p, 0), p.size());
    int rows = 0;
    for (size_t i = 2; i < p.size();) {
        uint8_t f = p[i++];
        // A zero flag byte ends a row. An event on channel 0 cannot be mistaken for it, because a
        // kept event has at least one part flag set.
        if (f == 0) {
            ++rows;
            continue;
        }
        // Steps over the event's data: one byte each for note, instrument and volume, two for a
        // command and its parameter. A note with a command takes three bytes after the flags.
        i += ((f & EVENT_NOTE) ? 1 : 0) + ((f & EVENT_INSTRUMENT) ? 1 : 0) + ((f & EVENT_VOLUME) ? 1 : 0) +
             ((f & EVENT_COMMAND) ? 2 : 0);
    }
    return rows;
}

TEST(DsmfRewrite, PatternsBecomeSixtyFourCleanRows) {
    Bytes song = song_header(4, {0});
    DsmfOrders orders = dsmf_orders(song.data(), 1);
    // Row 0: two events for channel 1 (merged: the later note wins, the
    // instrument stays), one for channel 9 (dropped); row 1: a note 0 only.
    Bytes block = {0, 0, uint8_t(EVENT_NOTE | EVENT_INSTRUMENT | 1), 49, 2, uint8_t(EVENT_NOTE | 1), 61,
                   uint8_t(EVENT_NOTE | 9), 49, 0, uint8_t(EVENT_NOTE | 0), 0, 0};
    // Filled in afterwards because the length is known only once the bytes are listed.
    set16(block, 0, static_cast<uint16_t>(block.size()));
    Bytes p = dsmf_pattern(block.data(), block.size(), 4, 3, orders);
    EXPECT_EQ(rows_of(p), 64);
    // Row 0 is one event, note 61 with instrument 2, and its end byte. Row 1 lost its note 0 and
    // is only an end byte, like the added row 2.
    Bytes expected_start = {uint8_t(EVENT_NOTE | EVENT_INSTRUMENT | 1), 61, 2, 0, 0, 0};
    EXPECT_EQ(Bytes(p.begin() + 2, p.begin() + 8), expected_start);

    // Cut short inside an event, a length field larger than the block, a
    // length below 2 and more than 64 rows: always 64 rows from its own bytes.
    Bytes cut = {0, 0, uint8_t(EVENT_NOTE | EVENT_COMMAND), 49, 10};
    set16(cut, 0, static_cast<uint16_t>(cut.size()));
    EXPECT_EQ(rows_of(dsmf_pattern(cut.data(), cut.size(), 4, 3, orders)), 64);
    Bytes liar = {0xFF, 0xFF, 0, 0};
    EXPECT_EQ(rows_of(dsmf_pattern(liar.data(), liar.size(), 4, 3, orders)), 64);
    // A length of 1 does not even cover the length field, so there are no rows to read and all 64
    // are filled in.
    Bytes tiny = {1, 0};
    EXPECT_EQ(rows_of(dsmf_pattern(tiny.data(), tiny.size(), 4, 3, orders)), 64);
    // One hundred zero bytes are one hundred empty rows; those after the 64th are cut.
    Bytes long_block(2 + 100, 0);
    set16(long_block, 0, static_cast<uint16_t>(long_block.size()));
    EXPECT_EQ(rows_of(dsmf_pattern(long_block.data(), long_block.size(), 4, 3, orders)), 64);
}

TEST(DsmfImage, SongFirstThenEverySlotWithTheLoadersCounts) {
    // Static, so that the lambda below can use it without a capture.
    static Bytes data = {1, 2, 3, 4};
    static Bytes block = pattern_block();
    ModuleRecord m{};
    Bytes song = song_header(20, {2, 0, 130, 9});
    song[SONG_CHANNEL_PANS + 3] = 200;
    std::memcpy(m.song, song.data(), song.size());
    // Samples in slots 0 and 2 (slot 1 empty); patterns in slots 0 and 2.
    SampleRecord s0 = sample_record(4, SAMPLE_DELTA), s2 = sample_record(0);
    s0.volume = 70;
    s0.rate = 0;
    m.samples[0] = &s0;
    m.samples[2] = &s2;
    m.patterns[0] = block.data();
    m.patterns[2] = block.data();
    auto sample_bytes = [](const SampleRecord* s) -> const uint8_t* { return s->length ? data.data() : nullptr; };
    Bytes image = dsmf_image(m, sample_bytes);
    ASSERT_GT(image.size(), 12u);
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 4), (Bytes{'R', 'I', 'F', 'F'}));
    // A RIFF size leaves out the 8 bytes of the id and the size field itself.
    EXPECT_EQ(at32(image, 4), image.size() - 8);
    EXPECT_EQ(Bytes(image.begin() + 8, image.begin() + 16), (Bytes{'D', 'S', 'M', 'F', 'S', 'O', 'N', 'G'}));
    EXPECT_EQ(at32(image, 16), 192u);
    const size_t s = 20;  // the song header
    EXPECT_EQ(at16(image, s + SONG_ORDER_COUNT), 2);   // 130 and 9 dropped
    EXPECT_EQ(image[s + SONG_ORDERS], 2);
    EXPECT_EQ(image[s + SONG_ORDERS + 1], 0);
    EXPECT_EQ(image[s + SONG_ORDERS + 2], 0);
    EXPECT_EQ(at16(image, s + 38), 3);                 // samples, holes included
    EXPECT_EQ(at16(image, s + 40), 3);                 // patterns
    EXPECT_EQ(at16(image, s + SONG_CHANNEL_COUNT), 16);
    EXPECT_EQ(image[s + SONG_CHANNEL_PANS + 3], 128);

    // Then three INST chunks and three PATT chunks, in slot order.
    size_t at = s + 192;
    std::vector<std::string> ids;
    std::vector<SampleRecord> insts;
    // A chunk needs 8 bytes for its id and length before either can be read.
    while (at + 8 <= image.size()) {
        ids.emplace_back(image.begin() + at, image.begin() + at + 4);
        uint32_t length = at32(image, at + 4);
        if (ids.back() == "INST") {
            SampleRecord r;
            // Copied out because the record may start at any address inside the image.
            std::memcpy(&r, image.data() + at + 8, 64);
            insts.push_back(r);
            EXPECT_EQ(length, 64 + r.length);
        }
        // Steps by the length alone, with no padding. One wrong length would throw off all later
        // ids and the final position, which has to hit the image's end exactly.
        at += 8 + length;
    }
    EXPECT_EQ(at, image.size());
    EXPECT_EQ(ids, (std::vector<std::string>{"INST", "INST", "INST", "PATT", "PATT", "PATT"}));
    ASSERT_EQ(insts.size(), 3u);
    EXPECT_EQ(insts[0].length, 4u);
    EXPECT_EQ(uint16_t{insts[0].flags}, SAMPLE_SIGNED);  // a copy: the packed field is misaligned
    EXPECT_EQ(insts[0].volume, 64);
    EXPECT_EQ(insts[0].rate, 8363);
    // The first sample's bytes follow its 64-byte record, at 20 + 192 + 8 + 64 = 284. They arrive
    // unchanged: building the image does no delta or sign conversion.
    EXPECT_EQ(Bytes(image.begin() + s + 192 + 8 + 64, image.begin() + s + 192 + 8 + 68), data);
    // Empty slot 1 still gets a chunk of its own, so the sample in slot 2 keeps its instrument
    // number.
    EXPECT_EQ(insts[1].length, 0u);
    EXPECT_EQ(insts[2].length, 0u);
}

TEST(DsmfImage, NoSampleStillGivesOneAndNothingPlayableGivesNoImage) {
    static Bytes block = pattern_block();
    ModuleRecord m{};
    Bytes song = song_header(1, {0});
    std::memcpy(m.song, song.data(), song.size());
    m.patterns[0] = block.data();
    auto none = [](const SampleRecord*) -> const uint8_t* { return nullptr; };
    Bytes image = dsmf_image(m, none);
    ASSERT_FALSE(image.empty());
    // The sample count is 1 although no slot is filled.
    EXPECT_EQ(at16(image, 20 + 38), 1);
    // The only order entry plays pattern 0. Without that pattern the order list comes out empty,
    // and so does the image.
    m.patterns[0] = nullptr;
    EXPECT_TRUE(dsmf_image(m, none).empty());
}

}  // namespace
