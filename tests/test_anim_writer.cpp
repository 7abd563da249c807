// The FLI writer's files are well formed for decoders that, unlike our
// player, move through the file by the size fields: header fields, frame and
// chunk sizes, even chunk lengths, a ring frame after the counted ones, and
// no packet of size 0 (which decoders read differently).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/fli_writer.h"

namespace {

// Reads two bytes with the low one first, so bytes 0x34 0x12 give 0x1234. The casts to uint8_t
// matter: where char is signed, a byte of 0x80 or more would otherwise spread its sign bits over
// the high byte. The caller must know that both bytes are inside the string.
uint32_t u16(const std::string& s, size_t at) {
    return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8;
}
uint32_t u32(const std::string& s, size_t at) { return u16(s, at) | u16(s, at + 2) << 16; }
uint8_t u8(const std::string& s, size_t at) { return static_cast<uint8_t>(s[at]); }

// Walks one chunk's data; returns the decoded length (without pad).
size_t check_chunk_data(uint16_t type, const std::string& s, size_t at, size_t end) {
    size_t p = at;
    // Goes before each read of chunk data. The throw ends the walk of this chunk only: check_file
    // catches it, records a failure and goes on at the next chunk.
    auto need = [&](size_t n) {
        if (p + n > end) throw std::runtime_error("chunk data runs past the chunk");
    };
    switch (type) {
        case fli::CHUNK_COLOR: {
            need(2);
            uint32_t packets = u16(s, p);
            p += 2;
            uint32_t entry = 0;
            for (uint32_t i = 0; i < packets; ++i) {
                need(2);
                // The skip byte counts from the end of the packet before, so `entry` has to carry
                // on from packet to packet.
                entry += u8(s, p);
                // A count byte of 0 stands for 256, as one byte can't hold that number. A full
                // palette is thus skip 0, count 0 and 768 colour bytes.
                uint32_t n = u8(s, p + 1) ? u8(s, p + 1) : 256;
                p += 2;
                entry += n;
                EXPECT_LE(entry, 256u) << "colour packet past entry 255";
                need(3 * n);
                for (uint32_t k = 0; k < 3 * n; ++k) EXPECT_LE(u8(s, p + k), 63) << "not a 6-bit value";
                p += 3 * n;
            }
            break;
        }
        case fli::CHUNK_LINE_DELTA: {
            need(4);
            uint32_t first = u16(s, p), rows = u16(s, p + 2);
            p += 4;
            EXPECT_LE(first + rows, 200u);
            for (uint32_t r = 0; r < rows; ++r) {
                need(1);
                uint32_t packets = u8(s, p++), x = 0;
                for (uint32_t i = 0; i < packets; ++i) {
                    need(2);
                    x += u8(s, p);
                    // The size byte is signed. Here a positive size is followed by that many
                    // literal bytes and a negative one by a single byte to repeat: 0xFE is -2, so
                    // one data byte covers two pixels. Byte run chunks use the signs the other way
                    // round.
                    int8_t size = static_cast<int8_t>(u8(s, p + 1));
                    p += 2;
                    EXPECT_NE(size, 0) << "line delta packet of size 0";
                    uint32_t n = size > 0 ? size : -size;
                    need(size > 0 ? n : 1);
                    p += size > 0 ? n : 1;
                    x += n;
                }
                // A delta row may stop before column 320, since pixels after its last packet keep
                // their old colour. A byte run row has nothing to fall back on and must come to
                // exactly 320.
                EXPECT_LE(x, 320u) << "line delta row " << first + r << " runs past its end";
            }
            break;
        }
        case fli::CHUNK_BYTE_RUN:
            for (int y = 0; y < 200; ++y) {
                need(1);
                uint32_t packets = u8(s, p++), x = 0;
                for (uint32_t i = 0; i < packets; ++i) {
                    need(1);
                    int8_t size = static_cast<int8_t>(u8(s, p++));
                    EXPECT_NE(size, 0) << "byte run packet of size 0";
                    uint32_t n = size < 0 ? -size : size;
                    need(size < 0 ? n : 1);
                    p += size < 0 ? n : 1;
                    x += n;
                }
                EXPECT_EQ(x, 320u) << "byte run row " << y;
            }
            break;
        case fli::CHUNK_BLACK:
            break;
        case fli::CHUNK_COPY:
            need(64000);
            p += 64000;
            break;
        default:
            ADD_FAILURE() << "chunk type " << type << " is not one the writer makes";
            // Claims all the data up to the chunk's end, so an unknown type with an even size
            // gives this one failure and not a second one about the size field.
            return end - at;
    }
    return p - at;
}

// Checks the whole file; returns the number of frames in it (ring included).
size_t check_file(const std::string& s) {
    EXPECT_GE(s.size(), 128u);
    // EXPECT only records a failure and goes on, so one run can report several wrong header
    // fields.
    EXPECT_EQ(u32(s, 0), s.size());
    EXPECT_EQ(u16(s, 4), fli::FILE_MAGIC);
    EXPECT_EQ(u16(s, 8), 320u);
    EXPECT_EQ(u16(s, 10), 200u);
    EXPECT_EQ(u16(s, 12), 8u);
    size_t at = 128, frames = 0;
    while (at < s.size()) {
        SCOPED_TRACE("frame " + std::to_string(frames));
        uint32_t size = u32(s, at);
        EXPECT_EQ(u16(s, at + 4), fli::FRAME_MAGIC);
        EXPECT_GE(size, 16u);
        EXPECT_LE(at + size, s.size());
        // The two checks above don't stop the loop, so this must. A size of 0 would leave `at`
        // where it is for ever, and a size past the end would send the chunk walk outside the
        // string.
        if (size < 16 || at + size > s.size()) break;
        size_t chunk_at = at + 16;
        for (uint32_t c = 0, n = u16(s, at + 6); c < n; ++c) {
            uint32_t chunk_size = u32(s, chunk_at);
            uint16_t type = static_cast<uint16_t>(u16(s, chunk_at + 4));
            SCOPED_TRACE("chunk type " + std::to_string(type));
            EXPECT_EQ(chunk_size % 2, 0u);
            EXPECT_LE(chunk_at + chunk_size, at + size);
            try {
                size_t data = check_chunk_data(type, s, chunk_at + 6, chunk_at + chunk_size);
                // The size field counts the 6-byte chunk header, the data and a pad byte after odd
                // data: 5 data bytes give 6 + 5 + 1 = 12.
                EXPECT_EQ(6 + data + data % 2, chunk_size) << "size field or pad";
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
            // Moves by the size field and not by the decoded length, so a chunk with bad data
            // doesn't shift the start of the next one.
            chunk_at += chunk_size;
        }
        // The chunks must fill the frame exactly. A frame with no chunks has only its 16-byte
        // header, so its size is 16.
        EXPECT_EQ(chunk_at, at + size) << "frame size field";
        at += size;
        ++frames;
    }
    EXPECT_EQ(at, s.size());
    return frames;
}

// Gives an empty string when the file can't be opened; the test below turns that into a failure
// before it reads the header.
std::string read_file(const std::string& path) {
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
        std::fclose(f);
    }
    return out;
}

TEST(FliWriter, ShippedAnimationIsWellFormed) {
    std::string file = read_file(ANIM_DAT_PATH);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(check_file(file), u16(file, 6) + 1u);  // the counted frames and the ring
}

// Pictures that push the encoders: runs longer than a packet, literals
// longer than a packet, changes more than 255 pixels apart, every pixel of a
// row changed, alternate pixels changed.
TEST(FliWriter, HardPicturesEncodeWithinTheLimits) {
    std::vector<fli::Frame> frames(5);
    for (auto& f : frames) f.pixels.assign(fli::PIXELS, 0);
    uint32_t seed = 99;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            // A fixed seed and unsigned arithmetic, which wraps by definition, make the same noise
            // on every run.
            seed = seed * 1103515245u + 12345u;
            // Four kinds of row in turn: one colour for all 320 pixels, noise, pixels that
            // alternate with colour 7, and pairs of equal pixels.
            frames[0].pixels[y * 320 + x] = y % 4 == 0 ? 5 : y % 4 == 1 ? static_cast<uint8_t>(seed >> 16)
                                          : y % 4 == 2 ? static_cast<uint8_t>(x % 2 ? x : 7) : static_cast<uint8_t>(x / 2);
            frames[0].palette[(y * 320 + x) % 768] = static_cast<uint8_t>(x % 64);
        }
    frames[1] = frames[0];
    // In row 0 the 318 unchanged pixels between columns 0 and 319 are more than one skip byte can
    // hold, and a packet of size 0 may not fill the gap. The third change is at column 300 of row
    // 3.
    frames[1].pixels[0] = 1, frames[1].pixels[319] = 1, frames[1].pixels[300 * 1 + 320 * 3] = 9;
    for (int x = 0; x < 320; x += 2) frames[1].pixels[320 * 199 + x] = static_cast<uint8_t>(frames[0].pixels[320 * 199 + x] + 1);
    frames[2] = frames[1];
    // Row 100 was all colour 5, so the flipped bit makes it all 0x85: a change of every pixel that
    // is also one long run.
    for (int x = 0; x < 320; ++x) frames[2].pixels[320 * 100 + x] = static_cast<uint8_t>(frames[1].pixels[320 * 100 + x] ^ 0x80);
    for (int i = 0; i < 768; ++i) frames[2].palette[i] = static_cast<uint8_t>(63 - frames[1].palette[i]);
    frames[3].palette = frames[2].palette;  // all black: a black chunk
    frames[4] = frames[0];
    // The first frame is written once as a byte run and once as a raw copy, so the walker sees
    // both kinds of chunk.
    for (auto first : {fli::FirstFrame::byte_run, fli::FirstFrame::copy}) {
        std::string file = fli::encode_animation(frames, 4, first);
        EXPECT_EQ(u16(file, 6), frames.size());
        EXPECT_EQ(u16(file, 16), 4u);  // speed
        EXPECT_EQ(check_file(file), frames.size() + 1);
    }
}

}  // namespace
