// The picture reader against hand-packed code streams and against the
// picture writer, and the writer against an independent GIF decoder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "graphics/picture.h"
#include "tools/gif_writer.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Codes = std::vector<std::pair<int, int>>;  // (code, width in bits)
// Feeds load_picture files made in three ways: code streams packed by hand, streams from the small
// coder lzw(), and pictures from encode_picture. header(), pack() and sub_blocks() build the first
// two kinds, and the fixture's file() puts the bytes in a temporary directory. Output buffers are
// filled with this value beforehand, so a test can tell where the reader stopped writing. The
// writer is then checked by reading its files back and, where ffmpeg is installed, by decoding
// them with that.
constexpr uint8_t UNTOUCHED = 0xEE;

class Picture : public ::testing::Test {
protected:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // X characters.
        char pattern[] = "/tmp/test_picture.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The stream is a temporary that closes at the end of its statement, so the file is complete
    // before its path is returned. Calls with the default name overwrite the same file, which the
    // loops below rely on to keep just one.
    std::string file(const std::string& bytes, const std::string& name = "P.DAT") {
        std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    fs::path dir_;
};

std::string test_palette() {
    std::string rgb(768, '\0');
    // Colour 0 is 3, 8, 13 and colour 1 is 18, 23, 28. Red grows by 15 per colour modulo 256, and
    // since 15 is odd the 256 reds are all different.
    for (int i = 0; i < 768; ++i) rgb[i] = static_cast<char>((i * 5 + 3) & 0xFF);
    return rgb;
}

// Everything up to and including min_code_size.
std::string header(int min_code_size, uint16_t width = 320, uint16_t height = 200,
                   const std::string& signature = "00087a", uint8_t image_flags = 0,
                   const std::string& palette = test_palette()) {
    std::string h = signature;
    // The length is given because the text holds zero bytes, at which a plain literal would end.
    // It says 320 by 200 in little-endian words, then the flags for a table of 256 colours.
    h += std::string("\x40\x01\xC8\x00\xF7\x00\x00", 7);
    h += palette;
    // With these 5 bytes the offsets are 6 + 7 + 768 + 5 = 786 for the width, 788 for the height,
    // 790 for the flags and 791 for the code size. Several tests change or cut files at these
    // places.
    h += std::string("\x2C\x00\x00\x00\x00", 5);
    h += static_cast<char>(width & 0xFF);
    h += static_cast<char>(width >> 8);
    h += static_cast<char>(height & 0xFF);
    h += static_cast<char>(height >> 8);
    h += static_cast<char>(image_flags);
    h += static_cast<char>(min_code_size);
    return h;
}

// Codes packed least significant bit first.
std::string pack(const Codes& codes) {
    std::string out;
    uint32_t accumulator = 0;
    int bits = 0;
    for (auto [code, width] : codes) {
        // Fewer than 8 bits are left over from the code before, so even a 12-bit code needs at
        // most 19 bits of the accumulator. For example 4, 1, 6 at 3 bits give 0x18C: 0x8C goes out
        // and one bit waits.
        accumulator |= static_cast<uint32_t>(code) << bits;
        bits += width;
        for (; bits >= 8; bits -= 8, accumulator >>= 8) out += static_cast<char>(accumulator & 0xFF);
    }
    // The last byte is filled up with zero bits.
    if (bits > 0) out += static_cast<char>(accumulator & 0xFF);
    return out;
}

std::string sub_blocks(const std::string& data, bool terminated = true) {
    std::string out;
    // A count byte can say no more than 255, so 600 bytes become blocks of 255, 255 and 90. The
    // empty block at the end is what closes the data.
    for (size_t at = 0; at < data.size(); at += 255) {
        std::string part = data.substr(at, 255);
        out += static_cast<char>(part.size());
        out += part;
    }
    if (terminated) out += '\0';
    return out;
}

// A plain LZW coder whose table, once full, either is cleared (as the writer
// does) or stays as it is with codes kept 12 bits wide. Emits a leading clear
// code at clear_width; returns the width in use at the end.
int lzw(const Bytes& pixels, int min_code_size, bool clear_when_full, int clear_width, Codes* out) {
    // The end code lies between these two: with 8-bit roots 256 clears, 257 ends and 258 is the
    // first code to assign.
    const int clear_code = 1 << min_code_size, first_free = clear_code + 2;
    std::vector<int> table(4096 * 256, -1);
    int width = min_code_size + 1, next_free = first_free;
    out->push_back({clear_code, clear_width});
    if (pixels.empty()) return width;
    int current = pixels[0];
    for (size_t i = 1; i < pixels.size(); ++i) {
        // Indexed by the code of the string so far and the next pixel; -1 means that the longer
        // string has no code yet. Being a reference, it also serves to store the new code below.
        int& known = table[current * 256 + pixels[i]];
        if (known >= 0) {
            current = known;
            continue;
        }
        out->push_back({current, width});
        if (next_free < 4096) {
            known = next_free;
            // The coder is one assignment ahead of a decoder, so it widens when it assigns 1 <<
            // width itself and not one code earlier. With 2-bit roots, assigning 8 moves it to 4
            // bits, while the decoder has just assigned 7.
            if (next_free == (1 << width) && width < 12) ++width;
            if (++next_free == 4096 && clear_when_full) {
                // The clear code still goes out at the old width; the 9 bits, for 8-bit roots,
                // begin with the code after it.
                out->push_back({clear_code, width});
                std::fill(table.begin(), table.end(), -1);
                width = min_code_size + 1;
                next_free = first_free;
            }
        }
        current = pixels[i];
    }
    out->push_back({current, width});
    return width;
}

// A linear congruential generator, so a seed gives the same bytes on every run and a failure can
// be repeated. The upper half of the seed is used because the low bits of such a generator repeat
// after short periods.
Bytes noise(size_t count, uint32_t seed, int modulo) {
    Bytes out(count);
    for (auto& b : out) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>((seed >> 16) % modulo);
    }
    return out;
}

// Makes runs of four equal pixels and groups of three equal rows, which LZW packs well, in
// contrast to noise().
Bytes picture_art(int width, int height) {
    Bytes out(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) out[y * width + x] = static_cast<uint8_t>((x / 4 + y / 3 * 16) % 240);
    return out;
}

std::string as_string(const Bytes& b) { return std::string(b.begin(), b.end()); }

// --- the code stream -------------------------------------------------------------

TEST_F(Picture, WorkedExampleOfTwoBitCodes) {
    // 4, 1, 6, 6 at 3 bits; 2 and 5 at 4 bits, once code 7 has been assigned.
    EXPECT_EQ(pack({{4, 3}, {1, 3}, {6, 3}, {6, 3}, {2, 4}, {5, 4}}), std::string("\x8C\x2D\x05", 3));
    std::string path = file(header(2) + std::string("\x03\x8C\x2D\x05\x00", 5));
    Bytes out(64000, UNTOUCHED);
    ASSERT_EQ(load_picture(path.c_str(), out.data(), nullptr, nullptr, nullptr), 1);
    // 1 gives one pixel. The first 6 is not yet in the table, so it means the last string plus its
    // own first pixel, 1 1; the second 6 is looked up. Then 2 gives the last pixel, and the
    // seventh byte must be untouched.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 7), (Bytes{1, 1, 1, 1, 1, 2, UNTOUCHED}));
}

// Covers streams that a strict decoder might refuse; this reader must accept each and return 1. A
// code not yet assigned is read as the one being defined: 1000 after a 3 becomes 514, which is 3
// 3. With 9-bit roots, 300 is stored as 300 - 256 = 44. Directly after a clear there is no last
// string, and an unassigned code gives pixel 0.
TEST_F(Picture, CodeStreams) {
    struct Case {
        const char* name;
        int min_code_size;
        Codes codes;
        Bytes pixels;
    };
    const Case cases[] = {
        {"a run of clear codes acts as one", 2, {{4, 3}, {4, 3}, {4, 3}, {1, 3}, {2, 3}, {5, 3}}, {1, 2}},
        {"clear then end writes nothing", 2, {{4, 3}, {5, 3}}, {}},
        {"clear then end in mid-stream", 2, {{4, 3}, {1, 3}, {2, 3}, {4, 3}, {5, 3}}, {1, 2}},
        {"first code after clear at the first free code", 2, {{4, 3}, {6, 3}, {1, 3}, {5, 3}}, {0, 1}},
        {"first code after clear above the first free code", 2, {{4, 3}, {7, 3}, {5, 3}}, {0}},
        {"clear resets the width", 2,
         {{4, 3}, {1, 3}, {6, 3}, {6, 3}, {4, 4}, {3, 3}, {2, 3}, {5, 3}}, {1, 1, 1, 1, 1, 3, 2}},
        {"a stream without a leading clear", 2, {{1, 3}, {2, 3}, {5, 4}}, {1, 2}},
        {"a code above the one being defined is read as that one", 2,
         {{4, 3}, {1, 3}, {7, 3}, {6, 3}, {5, 4}}, {1, 1, 1, 1, 1}},
        {"a code far beyond the table", 9, {{512, 10}, {3, 10}, {1000, 10}, {513, 10}},
         {3, 3, 3}},
        {"roots above 255 keep their low 8 bits", 9, {{512, 10}, {300, 10}, {511, 10}, {513, 10}},
         {44, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = file(header(c.min_code_size) + sub_blocks(pack(c.codes)));
        Bytes out(64000, UNTOUCHED);
        ASSERT_EQ(load_picture(path.c_str(), out.data(), nullptr, nullptr, nullptr), 1);
        Bytes expected = c.pixels;
        // The extra byte turns the comparison into a check that nothing is written after the last
        // pixel.
        expected.push_back(UNTOUCHED);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + expected.size()), expected);
    }
}

// Encoders should begin with a clear code, but the format does not demand it:
// a stream without one decodes as if it stood there, as other GIF decoders do.
TEST_F(Picture, StreamsWithoutALeadingClearCode) {
    {
        // 1, 6, 2 at 3 bits, then 2, 6, 5 at 4 bits.
        std::string path = file(header(2) + std::string("\x03\xB1\xC4\x0A\x00", 5));
        Bytes out(64000, UNTOUCHED);
        ASSERT_EQ(load_picture(path.c_str(), out.data(), nullptr, nullptr, nullptr), 1);
        // Code 6 appears twice: first while it is being defined, as 1 plus its own first pixel,
        // and later as a finished table entry.
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), (Bytes{1, 1, 1, 2, 2, 1, 1, UNTOUCHED}));
    }
    struct Case {
        const char* name;
        int min_code_size;
        Bytes pixels;
    };
    const Case cases[] = {
        {"two-bit noise", 2, noise(3000, 11, 4)},
        {"noise that fills the table and clears it", 8, noise(30000, 12, 256)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Codes codes;
        int width = lzw(c.pixels, c.min_code_size, true, c.min_code_size + 1, &codes);
        // lzw() always emits the clear first, so it is taken off here. Clears further on stay, and
        // the 30000 bytes of noise fill the table often enough to need them.
        codes.erase(codes.begin());  // the leading clear code
        // The end code follows the clear code by one and must have the width in use at the end,
        // which is why lzw() returns it.
        codes.push_back({(1 << c.min_code_size) + 1, width});
        std::string path = file(header(c.min_code_size) + sub_blocks(pack(codes)));
        Bytes out(64000, UNTOUCHED);
        ASSERT_EQ(load_picture(path.c_str(), out.data(), nullptr, nullptr, nullptr), 1);
        Bytes expected = c.pixels;
        expected.push_back(UNTOUCHED);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + expected.size()), expected);
    }
}

// With 7-bit roots every code is one byte until 126 codes are assigned.
TEST_F(Picture, StreamEndsWithoutAnEndCode) {
    // Builds the data from numbers, since values such as 128 do not read well as characters. With
    // 7-bit roots 128 is the clear code and 129 the end code.
    auto bytes = [](std::initializer_list<int> list) {
        std::string s;
        for (int b : list) s += static_cast<char>(b);
        return s;
    };
    struct Case {
        const char* name;
        std::string data;
        Bytes pixels;
    };
    // However the data breaks off, the result is still 1 and the pixels decoded so far stay. In
    // the first case the 4 and 5 after the empty block must not show up, and in the fourth a count
    // of 5 with no bytes behind it adds nothing.
    const Case cases[] = {
        {"a zero-length sub-block; nothing after it is read",
         "\x04" + bytes({128, 1, 2, 3}) + '\0' + "\x03" + bytes({4, 5, 129}) + '\0', {1, 2, 3}},
        {"the end of the file after a whole sub-block", "\x03" + bytes({128, 1, 2}), {1, 2}},
        {"the end of the file inside a sub-block", "\x0A" + bytes({128, 1, 2}), {1, 2}},
        {"the end of the file at a count byte", "\x02" + bytes({128, 7}) + "\x05", {7}},
        {"nothing at all after the code size", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = file(header(7) + c.data);
        Bytes out(64000, UNTOUCHED);
        ASSERT_EQ(load_picture(path.c_str(), out.data(), nullptr, nullptr, nullptr), 1);
        Bytes expected = c.pixels;
        expected.push_back(UNTOUCHED);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + expected.size()), expected);
    }
}

// Cut a picture at every length: the reader gives back a growing prefix of
// its pixels, and the whole picture once nothing is missing.
TEST_F(Picture, TruncatedAtEveryLength) {
    const int w = 40, h = 25;
    Bytes pixels = picture_art(w, h);
    // An irregular stretch, so that the file has many short codes there and the cuts fall between
    // many different pixel counts.
    for (int i = 300; i < 700; ++i) pixels[i] = static_cast<uint8_t>((i * 37) % 200);
    std::string whole = encode_picture(pixels.data(), w, h, nullptr);
    size_t last_count = 0;
    // The end is inclusive: the last round reads the uncut file and must give all 1000 pixels.
    for (size_t length = 0; length <= whole.size(); ++length) {
        SCOPED_TRACE(length);
        std::string path = file(whole.substr(0, length));
        Bytes out(w * h + 16, UNTOUCHED);
        // The size passed includes the 16 spare bytes, so the reader is free to write there and a
        // surplus pixel would be seen.
        int result = load_picture(path.c_str(), out.data(), nullptr, nullptr, nullptr, w * h + 16);
        // Byte 791 is the code size, the last byte the reader insists on, so 792 bytes are the
        // shortest file it accepts. Anything shorter must leave the buffer untouched.
        ASSERT_EQ(result, length > 791 ? 1 : 0);
        size_t count = 0;
        while (count < out.size() && out[count] != UNTOUCHED) ++count;
        // Counting up to the first untouched byte works only because no pixel equals 0xEE, which
        // is 238: the art stays at or below 9 + 128 = 137 and the irregular stretch below 200.
        ASSERT_LE(count, pixels.size());
        ASSERT_TRUE(std::equal(out.begin(), out.begin() + count, pixels.begin()));
        ASSERT_GE(count, last_count);
        last_count = count;
    }
    EXPECT_EQ(last_count, pixels.size());
}

TEST_F(Picture, FullTableKeepsTwelveBitCodesUntilTheNextClear) {
    Bytes first = noise(20000, 7, 256);
    Bytes second = noise(300, 8, 4);
    Codes codes;
    int width = lzw(first, 8, false, 9, &codes);
    ASSERT_EQ(width, 12);
    size_t twelve_bit = 0;
    for (auto [code, bits] : codes) twelve_bit += bits == 12;
    // Filling the table takes about 2048 codes of 12 bits, for entries 2048 to 4095, so more than
    // 4000 means that many were sent with the table full.
    ASSERT_GT(twelve_bit, 4000u);  // well past the point where the table filled
    // After the clear the table is empty again and codes are 9 bits wide.
    width = lzw(second, 8, false, 12, &codes);
    codes.push_back({257, width});
    std::string path = file(header(8) + sub_blocks(pack(codes)));
    Bytes out(64000, UNTOUCHED);
    ASSERT_EQ(load_picture(path.c_str(), out.data(), nullptr, nullptr, nullptr), 1);
    Bytes expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    expected.push_back(UNTOUCHED);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + expected.size()), expected);
}

// --- the header ------------------------------------------------------------------

TEST_F(Picture, Signature) {
    struct Case {
        std::string signature;
        int result;
    };
    const Case cases[] = {{"GIF87a", 0}, {"GIF89a", 0}, {"00187a", 0}, {"0", 0},
                          {"00087a", 1}, {"00089a", 1}, {std::string("000\xFF\x00\x13", 6), 1}};
    Bytes pixels = picture_art(16, 4);
    // Drops the writer's own signature so that each case can put its own in front.
    std::string image = encode_picture(pixels.data(), 16, 4, nullptr).substr(6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signature);
        // The one-character signature gets no image after it, which makes a file too short to hold
        // a signature at all.
        std::string path = file(c.signature + (c.signature.size() == 6 ? image : ""));
        Palette palette;
        // A known fill shows whether a refused file touched the caller's palette; 999 does the
        // same for width and height.
        std::memset(palette, 0x55, sizeof palette);
        uint16_t width = 999, height = 999;
        Bytes out(64000, UNTOUCHED);
        ASSERT_EQ(load_picture(path.c_str(), out.data(), palette, &width, &height), c.result);
        if (c.result == 0) {
            EXPECT_EQ(reinterpret_cast<uint8_t*>(palette)[0], 0x55);
            EXPECT_EQ(reinterpret_cast<uint8_t*>(palette)[767], 0x55);
            EXPECT_EQ(width, 999);
            EXPECT_EQ(out[0], UNTOUCHED);
        } else {
            EXPECT_EQ(width, 16);
            EXPECT_EQ(height, 4);
            EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), out.begin()));
        }
    }
    Palette palette{};
    // A missing file gives the plain 0 of a refused one.
    EXPECT_EQ(load_picture((dir_ / "MISSING.DAT").c_str(), nullptr, palette, nullptr, nullptr), 0);
}

TEST_F(Picture, MinimumCodeSize) {
    for (int size : {0, 1, 2, 8, 9, 10, 12, 255}) {
        SCOPED_TRACE(size);
        bool accepted = size >= 2 && size <= 9;
        // Pixels must lie below 1 << size to be roots. For 9 the limit is 256, since a pixel is
        // one byte, and the refused sizes use 256 as well because they are encoded with 8.
        Bytes pixels = noise(600, size, size >= 2 && size <= 8 ? 1 << size : 256);
        std::string bytes = encode_picture(pixels.data(), 30, 20, nullptr, accepted ? size : 8);
        // For a refused size this is the only wrong byte in an otherwise complete file.
        bytes[791] = static_cast<char>(size);
        std::string path = file(bytes);
        Palette palette;
        std::memset(palette, 0x55, sizeof palette);
        uint16_t width = 0, height = 0;
        Bytes out(64000, UNTOUCHED);
        ASSERT_EQ(load_picture(path.c_str(), out.data(), palette, &width, &height), accepted ? 1 : 0);
        // Palette, width and height are written before the code size is looked at.
        EXPECT_EQ(reinterpret_cast<uint8_t*>(palette)[0], 0);
        EXPECT_EQ(width, 30);
        EXPECT_EQ(height, 20);
        if (accepted)
            EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), out.begin()));
        else
            EXPECT_EQ(out, Bytes(64000, UNTOUCHED));
    }
}

TEST_F(Picture, ColoursAreShiftedToSixBits) {
    std::string colours = test_palette();
    // The three values show that the two low bits are dropped without rounding: 255 gives 63, 3
    // gives 0 and 128 gives 32.
    colours[0] = static_cast<char>(255);
    colours[1] = 3;
    colours[2] = static_cast<char>(128);
    Bytes pixels = picture_art(8, 8);
    std::string bytes = encode_picture(pixels.data(), 8, 8, reinterpret_cast<const uint8_t*>(colours.data()));
    Palette palette;
    // A null destination asks for the header only, so no pixels are needed to check the palette.
    ASSERT_EQ(load_picture(file(bytes).c_str(), nullptr, palette, nullptr, nullptr), 1);
    EXPECT_EQ(palette[0].red, 63);
    EXPECT_EQ(palette[0].green, 0);
    EXPECT_EQ(palette[0].blue, 32);
    const auto* six = reinterpret_cast<const uint8_t*>(palette);
    // The cast comes before the shift because char may be signed, and a value of 128 or more would
    // then shift as a negative number.
    for (int i = 3; i < 768; ++i) ASSERT_EQ(six[i], static_cast<uint8_t>(colours[i]) >> 2) << i;
}

TEST_F(Picture, NullPaletteAndNullDestination) {
    Bytes pixels = picture_art(64, 10);
    std::string colours = test_palette();
    std::string bytes = encode_picture(pixels.data(), 64, 10, reinterpret_cast<const uint8_t*>(colours.data()));
    std::string path = file(bytes);
    Bytes out(64000, UNTOUCHED);
    ASSERT_EQ(load_picture(path.c_str(), out.data(), nullptr, nullptr, nullptr), 1);
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), out.begin()));

    // Header only: nothing past the height is needed.
    std::string header_only = file(bytes.substr(0, 790), "HEAD.DAT");
    uint16_t width = 0, height = 0;
    Palette palette;
    ASSERT_EQ(load_picture(header_only.c_str(), nullptr, palette, &width, &height), 1);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 10);
    // Red of colour 1 is byte 3 of the palette: 18 >> 2 = 4.
    EXPECT_EQ(palette[1].red, (5 * 3 + 3) >> 2);
    ASSERT_EQ(load_picture(header_only.c_str(), nullptr, nullptr, nullptr, &height), 1);
}

TEST_F(Picture, FlagsOfTheImageAreIgnored) {
    Bytes pixels = picture_art(20, 20);
    std::string bytes = encode_picture(pixels.data(), 20, 20, nullptr);
    // The file has no local table and its rows are in plain order, so a reader that obeyed the
    // flags would take 768 bytes of codes for colours and put rows in the wrong places.
    bytes[790] = static_cast<char>(0xC7);  // local table and interlace flags
    Bytes out(64000, UNTOUCHED);
    ASSERT_EQ(load_picture(file(bytes).c_str(), out.data(), nullptr, nullptr, nullptr), 1);
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), out.begin()));
}

TEST_F(Picture, NeverWritesPastTheDestination) {
    struct Case {
        int width, height;
        uint32_t size;
    };
    // The first picture has 67200 pixels for 64000 bytes, and the last may write nothing at all.
    // Running out of room is no failure: the result is 1 and the pixels that fit are there.
    for (Case c : {Case{320, 210, 64000}, Case{320, 200, 1000}, Case{50, 50, 1}, Case{50, 50, 0}}) {
        SCOPED_TRACE(c.size);
        Bytes pixels = noise(static_cast<size_t>(c.width) * c.height, c.size, 256);
        std::string path = file(encode_picture(pixels.data(), c.width, c.height, nullptr));
        // A 12-bit table has 4096 codes, so the longest string one code can stand for fits in the
        // guard and a late check of the bound would show.
        constexpr size_t GUARD = 4096;
        Bytes memory(c.size + GUARD, UNTOUCHED);
        ASSERT_EQ(load_picture(path.c_str(), memory.data(), nullptr, nullptr, nullptr, c.size), 1);
        EXPECT_TRUE(std::equal(pixels.begin(), pixels.begin() + c.size, memory.begin()));
        EXPECT_EQ(Bytes(memory.begin() + c.size, memory.end()), Bytes(GUARD, UNTOUCHED));
    }
}

// --- the writer -------------------------------------------------------------------

TEST_F(Picture, WriterRoundTrips) {
    struct Case {
        const char* name;
        int width, height, min_code_size;
        Bytes pixels;
    };
    const Case cases[] = {
        {"smooth art", 320, 200, 8, picture_art(320, 200)},
        {"noise that fills the table again and again", 320, 200, 8, noise(64000, 1, 256)},
        {"two-bit noise", 320, 200, 2, noise(64000, 2, 4)},
        {"one colour", 320, 200, 8, Bytes(64000, 9)},
        {"one pixel", 1, 1, 8, Bytes{200}},
        {"nine-bit code size", 100, 30, 9, noise(3000, 3, 256)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = encode_picture(c.pixels.data(), c.width, c.height, nullptr, c.min_code_size);
        ASSERT_EQ(bytes.substr(0, 6), "00087a");
        // The semicolon is the trailer byte that ends a GIF file.
        ASSERT_EQ(bytes.back(), ';');
        Bytes out(64000, UNTOUCHED);
        uint16_t width = 0, height = 0;
        ASSERT_EQ(load_picture(file(bytes).c_str(), out.data(), nullptr, &width, &height), 1);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        EXPECT_TRUE(std::equal(c.pixels.begin(), c.pixels.end(), out.begin()));
        // Only pictures smaller than the buffer have a byte after the last pixel to look at.
        if (c.pixels.size() < out.size()) EXPECT_EQ(out[c.pixels.size()], UNTOUCHED);
    }

    std::string error;
    Bytes pixels = picture_art(320, 200);
    std::string path = (dir_ / "W.DAT").string();
    ASSERT_TRUE(write_picture_file(path, pixels.data(), 320, 200, nullptr, &error)) << error;
    // The directory does not exist, so the file cannot be opened, and the message must name the
    // path.
    EXPECT_FALSE(write_picture_file((dir_ / "no" / "W.DAT").string(), pixels.data(), 320, 200,
                                    nullptr, &error));
    EXPECT_NE(error.find("W.DAT"), std::string::npos);
}

// ffmpeg reads the writer's files once the GIF signature is put back. It
// gives colours, not indices; the test palette's colours are all distinct,
// so equal colours mean equal indices.
TEST_F(Picture, AnIndependentDecoderAgrees) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
    Bytes pixels = picture_art(320, 200);
    Bytes rough = noise(24000, 5, 256);
    // Noise makes a new table entry for nearly every pixel or two, so 24000 bytes fill the 4096
    // codes more than once.
    std::copy(rough.begin(), rough.end(), pixels.begin() + 20000);  // forces clear codes
    std::string colours = test_palette();
    std::string bytes = encode_picture(pixels.data(), 320, 200, reinterpret_cast<const uint8_t*>(colours.data()));
    bytes.replace(0, 3, "GIF");
    std::string gif = file(bytes, "x.gif");
    std::string raw = (dir_ / "x.raw").string();
    std::string command = "ffmpeg -v error -y -i '" + gif + "' -f rawvideo -pix_fmt rgb24 '" + raw + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(raw, std::ios::binary);
    Bytes decoded((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Three bytes per pixel, checked first because the loop below indexes up to the last pixel.
    ASSERT_EQ(decoded.size(), 64000u * 3);
    for (int i = 0; i < 64000; ++i)
        ASSERT_EQ(0, std::memcmp(&decoded[i * 3], &colours[pixels[i] * 3], 3)) << "pixel " << i;
}

}  // namespace
