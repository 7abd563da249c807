// The title animation player on the simulated PC: chunk decoding, the pad
// rule, pacing by the BIOS clock, and what it does with damaged files.
#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/anim.h"
#include "graphics/vga.h"
#include "platform/pc.h"
#include "platform/sim/sim.h"
#include "tools/fli_writer.h"

namespace {

// --- building files byte by byte ------------------------------------------------

struct Bytes {
    std::string s;
    Bytes& b(int v) {
        s.push_back(static_cast<char>(v & 0xFF));
        return *this;
    }
    Bytes& w(int v) { return b(v).b(v >> 8); }
    Bytes& d(uint32_t v) { return w(static_cast<int>(v & 0xFFFF)).w(static_cast<int>(v >> 16)); }
    Bytes& raw(const std::string& more) {
        s += more;
        return *this;
    }
    Bytes& fill(size_t n, int v) {
        s.append(n, static_cast<char>(v));
        return *this;
    }
};

// A chunk whose size field is nonsense: the player must find the end of every
// chunk from its content alone.
std::string raw_chunk(uint16_t type, const std::string& data_and_pad) {
    return Bytes().d(0xDEADBEEF).w(type).raw(data_and_pad).s;
}

// A frame of the given chunks; size field nonzero unless empty is asked for.
std::string raw_frame(const std::vector<std::string>& chunks, bool size_zero = false) {
    Bytes f;
    std::string body;
    for (const auto& c : chunks) body += c;
    f.d(size_zero ? 0 : static_cast<uint32_t>(16 + body.size())).w(0xF1FA).w(static_cast<int>(chunks.size()));
    f.fill(8, 0);
    return f.s + body;
}

std::string file_of(uint16_t frames, const std::vector<std::string>& frame_bytes) {
    std::string out = fli::file_header(0, frames, 4);
    for (const auto& f : frame_bytes) out += f;
    return out;
}

// Colour chunk data of one packet: skip, count byte, then the triples.
std::string colour_packets(const std::vector<std::pair<int, std::vector<uint8_t>>>& packets) {
    Bytes b;
    b.w(static_cast<int>(packets.size()));
    for (const auto& [skip, rgb] : packets) {
        b.b(skip).b(static_cast<int>(rgb.size() / 3) & 0xFF);
        b.s.append(rgb.begin(), rgb.end());
    }
    return b.s;
}

std::vector<uint8_t> triples(int count, uint8_t r, uint8_t g, uint8_t bl) {
    std::vector<uint8_t> v;
    for (int i = 0; i < count; ++i) v.insert(v.end(), {r, g, bl});
    return v;
}

// A whole picture of one colour as a byte-run chunk, 3 packets a row.
std::string flat_brun(uint8_t colour) {
    Bytes b;
    for (int y = 0; y < 200; ++y) b.b(3).b(127).b(colour).b(127).b(colour).b(66).b(colour);
    return raw_chunk(fli::CHUNK_BYTE_RUN, b.s);  // 200 * 7 bytes: even, no pad
}

std::string grey_palette_chunk() {
    Bytes b;
    b.w(1).b(0).b(0);
    for (int i = 0; i < 256; ++i) b.b(i / 4).b(i / 4).b(63 - i / 4);
    return raw_chunk(fli::CHUNK_COLOR, b.s);  // 2 + 2 + 768: even
}

uint8_t grey_level(int entry) { return static_cast<uint8_t>(entry / 4); }

int open_descriptors() {
    int n = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
    closedir(dir);
    return n;
}

class Anim : public ::testing::Test {
protected:
    static std::string dir;
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/test_anim_XXXXXX";
        dir = mkdtemp(tmpl);
    }
    static void TearDownTestSuite() { std::system(("rm -rf " + dir).c_str()); }

    void SetUp() override {
        sim_reset();
        set_draw_target(screen);
        std::memset(work_palette, 0x2A, sizeof(Palette));
    }

    std::string write(const std::string& bytes) {
        std::string path = dir + "/" + std::to_string(++files) + ".fli";
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return path;
    }

    // Plays bytes into `screen`; returns the result and the BIOS ticks it took.
    int16_t play(const std::string& bytes, int16_t frame_time = 0, uint8_t* destination = nullptr) {
        std::string path = write(bytes);
        uint32_t t0 = pc_bios_ticks();
        uint64_t ns0 = sim_time_ns();
        int16_t result = play_animation(path.c_str(), destination ? destination : screen, frame_time);
        ticks = pc_bios_ticks() - t0;
        elapsed_ns = sim_time_ns() - ns0;
        return result;
    }

    uint8_t pixel(int x, int y) const { return screen[320 * y + x]; }
    std::vector<uint8_t> dac() const { return std::vector<uint8_t>(sim_dac(), sim_dac() + 768); }
    std::vector<uint8_t> work() const {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(work_palette);
        return std::vector<uint8_t>(p, p + 768);
    }

    int files = 0;
    uint32_t ticks = 0;
    uint64_t elapsed_ns = 0;
};
std::string Anim::dir;

constexpr uint64_t RETRACE_NS = static_cast<uint64_t>(1e9 / RETRACE_HZ) + 1;

TEST_F(Anim, MissingFileLeavesBlackScreenAndBlackDacWithoutWaiting) {
    std::memset(screen, 7, 64000);
    PaletteEntry bright[256];
    std::memset(bright, 40, sizeof bright);
    set_palette(bright);
    int before = open_descriptors();
    uint64_t ns0 = sim_time_ns();
    EXPECT_EQ(play_animation((dir + "/no such file").c_str(), screen, 100), 0);
    EXPECT_LE(sim_time_ns() - ns0, RETRACE_NS);  // only the black_palette retrace
    for (int i = 0; i < 64000; ++i) ASSERT_EQ(screen[i], 0) << i;
    EXPECT_EQ(dac(), std::vector<uint8_t>(768, 0));
    EXPECT_EQ(work(), std::vector<uint8_t>(768, 0));
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(Anim, SingleFrameIsDecodedAndNotWaitedFor) {
    EXPECT_EQ(play(file_of(1, {raw_frame({grey_palette_chunk(), flat_brun(9)})}), 100), 1);
    EXPECT_LT(elapsed_ns, 100000000u);  // a wait of 100 ticks would be 5.5 s
    EXPECT_EQ(pixel(0, 0), 9);
    EXPECT_EQ(pixel(319, 199), 9);
    EXPECT_EQ(dac()[3 * 200], grey_level(200));
    EXPECT_EQ(work(), dac());
}

TEST_F(Anim, ZeroFramesPlaysNothing) {
    EXPECT_EQ(play(file_of(0, {raw_frame({grey_palette_chunk(), flat_brun(9)})}), 100), 1);
    EXPECT_LT(elapsed_ns, 2 * RETRACE_NS);
    EXPECT_EQ(pixel(100, 100), 0);
    EXPECT_EQ(dac(), std::vector<uint8_t>(768, 0));
}

// N frames take N - 1 frame times: the clock is read at the start of every
// frame and there is no wait after the last; a frame time of 0 or less
// never waits.
TEST_F(Anim, PacingByTheBiosClock) {
    std::vector<std::string> frames(1, raw_frame({grey_palette_chunk(), flat_brun(1)}));
    for (int k = 1; k < 6; ++k) frames.push_back(raw_frame({flat_brun(static_cast<uint8_t>(k + 1))}));
    std::string file = file_of(6, frames);
    for (int16_t frame_time : {1, 4, 10}) {
        SCOPED_TRACE(frame_time);
        sim_reset();
        EXPECT_EQ(play(file, frame_time), 1);
        EXPECT_GE(ticks, 5u * frame_time);
        EXPECT_LE(ticks, 5u * frame_time + 1);
        EXPECT_EQ(pixel(5, 5), 6);
    }
    sim_reset();
    play(file, 0);
    uint64_t unpaced = elapsed_ns;
    EXPECT_LT(unpaced, 16 * RETRACE_NS);  // 1 + 2 + 5 palette loads, nothing else
    for (int16_t frame_time : {-1, -32768}) {
        sim_reset();
        play(file, frame_time);
        EXPECT_EQ(elapsed_ns, unpaced) << frame_time;
    }
}

TEST_F(Anim, FrameOfSizeZeroChangesNothingButTakesItsTime) {
    // Its chunk count says 1, and a chunk follows that must not be read: the
    // bytes after its header are the next frame's.
    std::string empty = raw_frame({}, true);
    empty[6] = 1;
    std::string file = file_of(3, {raw_frame({grey_palette_chunk(), flat_brun(3)}), empty,
                                   raw_frame({raw_chunk(fli::CHUNK_LINE_DELTA, Bytes().w(10).w(1).b(1).b(0).b(2).b(77).b(77).b(0).s)})});
    EXPECT_EQ(play(file, 5), 1);
    EXPECT_GE(ticks, 10u);
    EXPECT_LE(ticks, 11u);
    EXPECT_EQ(pixel(0, 10), 77);
    EXPECT_EQ(pixel(1, 10), 77);
    EXPECT_EQ(pixel(2, 10), 3);
}

TEST_F(Anim, ChunksOfOneFrameAllApplyInOrder) {
    // colour, line delta, colour, line delta over the same pixel: both colours
    // and the second line delta stand at the end.
    std::string lc1 = raw_chunk(fli::CHUNK_LINE_DELTA, Bytes().w(0).w(1).b(1).b(4).b(2).b(50).b(51).b(0).s);
    std::string lc2 = raw_chunk(fli::CHUNK_LINE_DELTA, Bytes().w(0).w(1).b(1).b(5).b(1).b(60).s);
    std::string c1 = raw_chunk(fli::CHUNK_COLOR, colour_packets({{50, triples(2, 10, 20, 30)}}));  // 10 bytes
    std::string c2 = raw_chunk(fli::CHUNK_COLOR, colour_packets({{60, triples(2, 40, 41, 42)}}));
    size_t loads = sim_dac_log().size();
    EXPECT_EQ(play(file_of(1, {raw_frame({c1, lc1, c2, lc2})})), 1);
    EXPECT_EQ(sim_dac_log().size() - loads, 5u);  // black, and one after each chunk
    EXPECT_EQ(pixel(4, 0), 50);
    EXPECT_EQ(pixel(5, 0), 60);
    EXPECT_EQ(dac()[3 * 51 + 2], 30);
    EXPECT_EQ(dac()[3 * 61], 40);
    EXPECT_EQ(work(), dac());
}

TEST_F(Anim, ColourPackets) {
    // Count byte 0 is 256 entries; a second colour chunk starts again at
    // entry 0, so its skip of 5 lands on entry 5, not 261.
    std::string all = raw_chunk(fli::CHUNK_COLOR, colour_packets({{0, triples(256, 11, 12, 13)}}));
    std::string one = raw_chunk(fli::CHUNK_COLOR, colour_packets({{5, triples(1, 33, 34, 35)}}) + "\x7F");
    EXPECT_EQ(play(file_of(1, {raw_frame({all, one})})), 1);
    std::vector<uint8_t> expected;
    for (int i = 0; i < 256; ++i) {
        if (i == 5)
            expected.insert(expected.end(), {33, 34, 35});
        else
            expected.insert(expected.end(), {11, 12, 13});
    }
    EXPECT_EQ(dac(), expected);
    EXPECT_EQ(work(), expected);
}

// Each case: a chunk whose data has the given parity, then a line delta that
// only decodes if the pad byte (present or not) was handled right.
struct PadCase {
    const char* name;
    uint16_t type;
    std::string data;
    bool padded;
};

TEST_F(Anim, PadByteFollowsOddDataOnly) {
    Bytes brun_odd;  // 10 bytes for row 0, then 199 rows of 7: 1403
    brun_odd.b(4).b(0xFE).b(8).b(8).b(127).b(8).b(127).b(8).b(64).b(8);
    for (int y = 1; y < 200; ++y) brun_odd.b(3).b(127).b(8).b(127).b(8).b(66).b(8);
    const PadCase cases[] = {
        {"colour, one entry: 7 bytes", fli::CHUNK_COLOR, colour_packets({{0, triples(1, 1, 2, 3)}}), true},
        {"colour, two entries: 10 bytes", fli::CHUNK_COLOR, colour_packets({{0, triples(2, 1, 2, 3)}}), false},
        {"line delta, odd", fli::CHUNK_LINE_DELTA, Bytes().w(3).w(1).b(1).b(0).b(2).b(9).b(9).s, true},
        {"line delta, even", fli::CHUNK_LINE_DELTA, Bytes().w(3).w(1).b(1).b(0).b(1).b(9).s, false},
        {"line delta, no rows", fli::CHUNK_LINE_DELTA, Bytes().w(3).w(0).s, false},
        {"byte run, odd", fli::CHUNK_BYTE_RUN, brun_odd.s, true},
        {"byte run, even", fli::CHUNK_BYTE_RUN, flat_brun(8).substr(6), false},
    };
    std::string marker = raw_chunk(fli::CHUNK_LINE_DELTA, Bytes().w(199).w(1).b(1).b(10).b(0xFE).b(44).s);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim_reset();
        std::string chunk = raw_chunk(c.type, c.data + (c.padded ? "\x55" : ""));
        EXPECT_EQ(play(file_of(1, {raw_frame({chunk, marker})})), 1);
        EXPECT_EQ(pixel(10, 199), 44);
        EXPECT_EQ(pixel(11, 199), 44);
        EXPECT_EQ(pixel(12, 199), c.type == fli::CHUNK_BYTE_RUN ? 8 : 0);
    }
}

TEST_F(Anim, LineDeltaSizeZeroAndMinus128) {
    std::memset(screen, 0, 64000);
    // Row 20: skip 10, size 0 (consumes 0x55, writes nothing), size -128 of 9,
    // skip 2, literal of 3.
    std::string lc = raw_chunk(fli::CHUNK_LINE_DELTA,
                               Bytes().w(20).w(1).b(3).b(10).b(0).b(0x55).b(0).b(0x80).b(9).b(2).b(3).b(1).b(2).b(3).s);
    std::string file = file_of(1, {raw_frame({raw_chunk(fli::CHUNK_BLACK, ""), lc})});
    EXPECT_EQ(play(file), 1);
    std::vector<uint8_t> expected(320, 0);
    for (int x = 10; x < 138; ++x) expected[x] = 9;
    expected[140] = 1, expected[141] = 2, expected[142] = 3;
    EXPECT_EQ(std::vector<uint8_t>(screen + 320 * 20, screen + 320 * 21), expected);
    for (int i = 0; i < 64000; ++i)
        if (i / 320 != 20) {
            ASSERT_EQ(screen[i], 0) << i;
        }
}

TEST_F(Anim, ByteRunSizes) {
    // Row 0: two literals of 128 (size -128), a run of 64; size 0 packets
    // consume their byte and write nothing.
    Bytes data;
    data.b(4).b(0x80);
    for (int i = 0; i < 128; ++i) data.b(i);
    data.b(0).b(0xEE).b(0x80);
    for (int i = 0; i < 128; ++i) data.b(255 - i);
    data.b(64).b(5);
    for (int y = 1; y < 200; ++y) data.b(3).b(127).b(6).b(127).b(6).b(66).b(6);
    EXPECT_EQ(play(file_of(1, {raw_frame({raw_chunk(fli::CHUNK_BYTE_RUN, data.s)})})), 1);
    for (int x = 0; x < 128; ++x) ASSERT_EQ(pixel(x, 0), x);
    for (int x = 128; x < 256; ++x) ASSERT_EQ(pixel(x, 0), 255 - (x - 128));
    for (int x = 256; x < 320; ++x) ASSERT_EQ(pixel(x, 0), 5);
    EXPECT_EQ(pixel(0, 1), 6);
    EXPECT_EQ(pixel(319, 199), 6);
}

TEST_F(Anim, BlackAndCopyChunksLeaveTheDacAlone) {
    std::string picture(64000, '\0');
    for (int i = 0; i < 64000; ++i) picture[i] = static_cast<char>(i * 7 % 251);
    std::string file = file_of(3, {raw_frame({grey_palette_chunk(), flat_brun(4)}),
                                   raw_frame({raw_chunk(fli::CHUNK_BLACK, "")}),
                                   raw_frame({raw_chunk(fli::CHUNK_COPY, picture)})});
    size_t loads_before = sim_dac_log().size();
    EXPECT_EQ(play(file), 1);
    EXPECT_EQ(sim_dac_log().size() - loads_before, 3u);  // black, colour, byte run
    EXPECT_EQ(std::memcmp(screen, picture.data(), 64000), 0);
    EXPECT_EQ(dac()[3 * 100], grey_level(100));

    sim_reset();
    EXPECT_EQ(play(file_of(2, {raw_frame({grey_palette_chunk(), flat_brun(4)}),
                               raw_frame({raw_chunk(fli::CHUNK_BLACK, "")})})),
              1);
    for (int i = 0; i < 64000; ++i) ASSERT_EQ(screen[i], 0) << i;
    EXPECT_EQ(dac()[3 * 100], grey_level(100));
    EXPECT_EQ(sim_dac_log().size(), 3u);
}

TEST_F(Anim, UnknownChunkTypeStopsPlayback) {
    std::string lc_a = raw_chunk(fli::CHUNK_LINE_DELTA, Bytes().w(0).w(1).b(1).b(0).b(1).b(21).s);
    std::string lc_b = raw_chunk(fli::CHUNK_LINE_DELTA, Bytes().w(0).w(1).b(1).b(1).b(1).b(22).s);
    for (uint16_t type : {0, 7, 14, 17, 0xFFFF}) {
        SCOPED_TRACE(type);
        sim_reset();
        int before = open_descriptors();
        std::string file = file_of(3, {raw_frame({grey_palette_chunk(), flat_brun(3)}),
                                       raw_frame({lc_a, raw_chunk(type, ""), lc_b}),
                                       raw_frame({flat_brun(4)})});
        EXPECT_EQ(play(file, 20), 1);
        EXPECT_LE(ticks, 21u);  // waited after frame 0 only
        EXPECT_EQ(pixel(0, 0), 21);
        EXPECT_EQ(pixel(1, 0), 3);
        EXPECT_EQ(pixel(100, 100), 3);
        EXPECT_EQ(open_descriptors(), before);
    }
}

// A file cut anywhere stops at once: no wait after the cut, no read past
// the end, the file closed, and everything decoded before the cut stays.
TEST_F(Anim, TruncatedFileStopsAtOnce) {
    std::string frame0 = raw_frame({grey_palette_chunk(), flat_brun(3)});
    std::string frame1 = raw_frame({raw_chunk(fli::CHUNK_LINE_DELTA, Bytes().w(50).w(1).b(1).b(0).b(2).b(30).b(31).b(0).s)});
    std::string frame2 = raw_frame({raw_chunk(fli::CHUNK_COLOR, colour_packets({{0, triples(1, 1, 2, 3)}}) + "x")});
    std::string whole = file_of(5, {frame0, frame1, frame2});  // claims five frames
    size_t end0 = 128 + frame0.size(), end1 = end0 + frame1.size();
    const size_t cuts[] = {0,        64,       128,          128 + 10,     128 + 16 + 3, 128 + 16 + 400,
                           end0 - 1, end0,     end0 + 8,     end0 + 16 + 6, end1 - 1,    end1,
                           whole.size() - 1, whole.size()};
    for (size_t cut : cuts) {
        SCOPED_TRACE(cut);
        sim_reset();
        int before = open_descriptors();
        EXPECT_EQ(play(whole.substr(0, cut), 10), 1);
        int waits = cut == whole.size() ? 3 : cut >= end1 ? 2 : cut >= end0 ? 1 : 0;
        EXPECT_LE(ticks, 10u * waits + 1);
        EXPECT_GE(ticks, 10u * waits);
        if (cut >= end0) {
            EXPECT_EQ(pixel(0, 0), 3);
        }
        if (cut >= end1) {
            EXPECT_EQ(pixel(1, 50), 31);
        }
        EXPECT_EQ(open_descriptors(), before);
    }
}

// Data past the 64000-byte destination or past entry 255 is dropped, and
// the stream stays in step: the chunk after it still decodes.
TEST_F(Anim, NothingIsWrittenOutsideTheDestinationOrPalette) {
    std::vector<uint8_t> memory(64000 + 2 * 4096, 0xAA);
    uint8_t* destination = memory.data() + 4096;
    std::string marker = raw_chunk(fli::CHUNK_LINE_DELTA, Bytes().w(0).w(1).b(1).b(0).b(2).b(99).b(98).b(0).s);
    Bytes long_rows;  // every row is 3 x 127 pixels long: runs over the end
    for (int y = 0; y < 200; ++y) long_rows.b(3).b(127).b(1).b(127).b(2).b(127).b(3);
    Bytes past_bottom;  // from row 199, three rows of 255 skips and -128 runs
    past_bottom.w(199).w(3);
    for (int r = 0; r < 3; ++r)
        past_bottom.b(4).b(255).b(0x80).b(5).b(255).b(0x80).b(5).b(255).b(0x80).b(5).b(255).b(0x80).b(5);
    past_bottom.b(0);  // 39 bytes: padded
    std::string far_row = Bytes().w(0xFFFF).w(2).b(1).b(0).b(0x80).b(6).b(1).b(255).b(127).fill(127, 7).s;
    // Copies that start inside and run past the last pixel: 127 bytes from
    // 63930; 100 bytes from 63807, then 128 from 63907.
    std::string delta_copy_over = Bytes().w(199).w(1).b(1).b(250).b(127).fill(127, 5).s;  // 130 bytes
    Bytes brun_copy_over;
    for (int y = 0; y < 199; ++y) brun_copy_over.b(3).b(127).b(1).b(127).b(1).b(66).b(1);
    brun_copy_over.b(3).b(127).b(1).b(256 - 100).fill(100, 2).b(0x80).fill(128, 3);  // 1626 bytes
    // 256 triples from entry 250 (count byte 0), then a packet far beyond.
    std::string colour_over = Bytes()
                                  .w(2)
                                  .b(250)
                                  .b(0)
                                  .raw(std::string(768, 17))
                                  .b(255)
                                  .b(255)
                                  .raw(std::string(765, 9))
                                  .b(0)  // 1539 bytes: padded
                                  .s;
    const struct {
        const char* name;
        std::string chunk;
    } cases[] = {
        {"byte run rows too long", raw_chunk(fli::CHUNK_BYTE_RUN, long_rows.s)},
        {"line delta past the last row", raw_chunk(fli::CHUNK_LINE_DELTA, past_bottom.s)},
        {"line delta at row 65535", raw_chunk(fli::CHUNK_LINE_DELTA, far_row)},
        {"line delta copy over the end", raw_chunk(fli::CHUNK_LINE_DELTA, delta_copy_over)},
        {"byte run copy over the end", raw_chunk(fli::CHUNK_BYTE_RUN, brun_copy_over.s)},
        {"colour past entry 255", raw_chunk(fli::CHUNK_COLOR, colour_over)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim_reset();
        std::fill(memory.begin(), memory.end(), 0xAA);
        EXPECT_EQ(play(file_of(1, {raw_frame({c.chunk, marker})}), 0, destination), 1);
        for (int j = 0; j < 4096; ++j) {
            ASSERT_EQ(memory[j], 0xAA) << "before, " << j;
            ASSERT_EQ(memory[4096 + 64000 + j], 0xAA) << "after, " << j;
        }
        EXPECT_EQ(destination[0], 99);
        EXPECT_EQ(destination[1], 98);
    }
    // Entries 250..255 took the first packet's values; 0..249 stayed black.
    EXPECT_EQ(dac()[3 * 249], 0);
    EXPECT_EQ(dac()[3 * 250], 17);
    EXPECT_EQ(dac()[3 * 255 + 2], 17);
    EXPECT_EQ(work(), dac());
}

}  // namespace
