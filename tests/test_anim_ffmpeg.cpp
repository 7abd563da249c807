// Every frame the player decodes equals the frame that an independent FLI
// decoder (ffmpeg) makes of the same file: the shipped ANIM.DAT, and a file
// of the writer that uses all five chunk types.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/anim.h"
#include "graphics/vga.h"
#include "platform/sim/sim.h"
#include "tools/fli_writer.h"

namespace {

constexpr size_t FFMPEG_FRAME = 64000 + 1024;  // pal8: indices, then 256 x 32-bit ARGB

struct Decoded {
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> palette;  // 768 bytes, 8 bits a value
};

std::string read_file(const std::string& path) {
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    std::fclose(f);
    return out;
}

void write_file(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

std::string temp_dir() {
    static std::string dir;
    if (dir.empty()) {
        char tmpl[] = "/tmp/test_anim_ffmpeg_XXXXXX";
        dir = mkdtemp(tmpl);
    }
    return dir;
}

uint8_t to8(uint8_t v) { return static_cast<uint8_t>(v << 2 | v >> 4); }

// Our player's frame k: the same file with its frame count set to k + 1,
// played unpaced; the picture is what it left in the destination and the
// colours what it left in work_palette (and the DAC).
std::vector<Decoded> decode_with_player(const std::string& file) {
    uint16_t frames = static_cast<uint16_t>(static_cast<uint8_t>(file[6]) | static_cast<uint8_t>(file[7]) << 8);
    std::string path = temp_dir() + "/prefix.fli";
    std::vector<Decoded> out;
    for (uint16_t k = 1; k <= frames; ++k) {
        std::string prefix = file;
        prefix[6] = static_cast<char>(k & 0xFF);
        prefix[7] = static_cast<char>(k >> 8);
        write_file(path, prefix);
        sim_reset();
        EXPECT_EQ(play_animation(path.c_str(), screen, 0), 1);
        Decoded d;
        d.pixels.assign(screen, screen + 64000);
        const uint8_t* work = reinterpret_cast<const uint8_t*>(work_palette);
        EXPECT_EQ(std::memcmp(work, sim_dac(), 768), 0) << "frame " << k - 1 << ": DAC and work_palette differ";
        for (int i = 0; i < 768; ++i) d.palette.push_back(to8(work[i]));
        out.push_back(std::move(d));
    }
    return out;
}

std::vector<Decoded> decode_with_ffmpeg(const std::string& file) {
    std::string path = temp_dir() + "/whole.fli";  // ffmpeg knows the format by its name
    write_file(path, file);
    std::string command = FFMPEG_PROGRAM " -nostdin -loglevel error -i " + path +
                          " -fps_mode passthrough -f rawvideo -pix_fmt pal8 -";
    FILE* pipe = popen(command.c_str(), "r");
    std::string raw;
    if (pipe != nullptr) {
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) raw.append(buffer, n);
        EXPECT_EQ(pclose(pipe), 0) << command;
    }
    EXPECT_EQ(raw.size() % FFMPEG_FRAME, 0u);
    std::vector<Decoded> out;
    for (size_t at = 0; at + FFMPEG_FRAME <= raw.size(); at += FFMPEG_FRAME) {
        Decoded d;
        d.pixels.assign(raw.begin() + at, raw.begin() + at + 64000);
        for (int e = 0; e < 256; ++e) {
            uint32_t argb;
            std::memcpy(&argb, raw.data() + at + 64000 + 4 * e, 4);
            d.palette.push_back(static_cast<uint8_t>(argb >> 16));
            d.palette.push_back(static_cast<uint8_t>(argb >> 8));
            d.palette.push_back(static_cast<uint8_t>(argb));
        }
        out.push_back(std::move(d));
    }
    return out;
}

void expect_same_frames(const std::string& file) {
    std::vector<Decoded> ours = decode_with_player(file);
    std::vector<Decoded> theirs = decode_with_ffmpeg(file);
    ASSERT_FALSE(ours.empty());
    // ffmpeg decodes the ring frame too; it leads back to the first frame.
    ASSERT_TRUE(theirs.size() == ours.size() || theirs.size() == ours.size() + 1)
        << ours.size() << " frames, ffmpeg " << theirs.size();
    if (theirs.size() == ours.size() + 1) {
        EXPECT_EQ(theirs.back().pixels, ours.front().pixels) << "ring frame";
        EXPECT_EQ(theirs.back().palette, ours.front().palette) << "ring frame";
    }
    for (size_t k = 0; k < ours.size(); ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        size_t differing = 0, first = 0;
        for (size_t i = 0; i < 64000; ++i)
            if (ours[k].pixels[i] != theirs[k].pixels[i] && differing++ == 0) first = i;
        EXPECT_EQ(differing, 0u) << "first at x " << first % 320 << " y " << first / 320;
        EXPECT_EQ(ours[k].palette, theirs[k].palette);
    }
}

TEST(AnimAgainstFfmpeg, ShippedAnimation) {
    std::string file = read_file(ANIM_DAT_PATH);
    ASSERT_GT(file.size(), 128u) << ANIM_DAT_PATH;
    uint16_t frames = static_cast<uint16_t>(static_cast<uint8_t>(file[6]) | static_cast<uint8_t>(file[7]) << 8);
    // 3 to 6 seconds at the 18.2 frames a second of the pacing.
    EXPECT_GE(frames, 55);
    EXPECT_LE(frames, 110);
    expect_same_frames(file);
}

// Pictures with long runs and literals, gaps of more than 255 pixels in a
// row, a frame that is black, one that is copied raw, one with no chunks,
// palette changes of one entry, of scattered entries and of all 256.
TEST(AnimAgainstFfmpeg, EveryChunkType) {
    std::vector<fli::Frame> frames(7);
    uint32_t seed = 12345;
    auto noise = [&]() {
        seed = seed * 1103515245u + 12345u;
        return static_cast<uint8_t>(seed >> 16);
    };
    for (auto& f : frames) f.pixels.assign(fli::PIXELS, 0);
    for (int i = 0; i < 256; ++i) {
        frames[0].palette[3 * i] = static_cast<uint8_t>(i / 4);
        frames[0].palette[3 * i + 1] = static_cast<uint8_t>(63 - i / 4);
        frames[0].palette[3 * i + 2] = static_cast<uint8_t>(i % 64);
    }
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            frames[0].pixels[y * 320 + x] = y < 60 ? static_cast<uint8_t>(x / 3) : y < 120 ? noise() : static_cast<uint8_t>(y);
    frames[1] = frames[0];
    frames[1].pixels[5 * 320 + 2] = 1;
    frames[1].pixels[5 * 320 + 300] = 2;                   // a gap of more than 255
    frames[1].pixels[6 * 320 + 0] = 1;
    frames[1].pixels[6 * 320 + 257] = 1;                   // a gap of exactly 256
    frames[1].pixels[7 * 320 + 0] = 1;
    frames[1].pixels[7 * 320 + 256] = 1;                   // and of 255
    for (int x = 0; x < 320; ++x) frames[1].pixels[150 * 320 + x] = static_cast<uint8_t>(x < 200 ? 7 : noise());
    frames[1].palette[3 * 9] = 63;                         // one entry
    frames[1].palette[3 * 100 + 1] = 0, frames[1].palette[3 * 200 + 2] = 1;
    frames[2].palette = frames[1].palette;                 // all black: a black chunk
    frames[3] = frames[2];
    for (int i = 0; i < fli::PIXELS; ++i) frames[3].pixels[i] = noise();
    frames[4] = frames[3];                                 // nothing changes: no chunks
    frames[5] = frames[4];
    for (int i = 0; i < 768; ++i) frames[5].palette[i] = static_cast<uint8_t>(63 - frames[4].palette[i]);
    for (int y = 190; y < 200; ++y)
        for (int x = 0; x < 320; ++x) frames[5].pixels[y * 320 + x] = x % 5 == 0 ? 3 : frames[4].pixels[y * 320 + x];
    frames[6] = frames[5];
    frames[6].pixels[0] = static_cast<uint8_t>(frames[6].pixels[0] + 1);
    frames[6].pixels[63999] = static_cast<uint8_t>(frames[6].pixels[63999] + 1);

    // The writer's own encoding, with the copy picture put in by hand.
    std::vector<std::string> encoded;
    encoded.push_back(fli::frame({fli::color_chunk(nullptr, frames[0].palette.data()), fli::byte_run_chunk(frames[0].pixels.data())}));
    encoded.push_back(fli::frame({fli::color_chunk(frames[0].palette.data(), frames[1].palette.data()),
                                  fli::line_delta_chunk(frames[0].pixels.data(), frames[1].pixels.data())}));
    encoded.push_back(fli::frame({fli::black_chunk()}));
    encoded.push_back(fli::frame({fli::copy_chunk(frames[3].pixels.data())}));
    encoded.push_back(fli::frame({}));
    encoded.push_back(fli::frame({fli::line_delta_chunk(frames[4].pixels.data(), frames[5].pixels.data()),
                                  fli::color_chunk(frames[4].palette.data(), frames[5].palette.data())}));
    encoded.push_back(fli::frame({fli::line_delta_chunk(frames[5].pixels.data(), frames[6].pixels.data())}));
    std::string ring = fli::frame({fli::color_chunk(frames[6].palette.data(), frames[0].palette.data()),
                                   fli::line_delta_chunk(frames[6].pixels.data(), frames[0].pixels.data())});
    std::string file = fli::assemble(encoded, ring, 4);
    expect_same_frames(file);

    // And what the player made of it is what was drawn.
    std::vector<Decoded> ours = decode_with_player(file);
    for (size_t k = 0; k < frames.size(); ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        EXPECT_EQ(ours[k].pixels, frames[k].pixels);
        std::vector<uint8_t> palette8;
        for (uint8_t v : frames[k].palette) palette8.push_back(to8(v));
        EXPECT_EQ(ours[k].palette, palette8);
    }

    // encode_animation picks the same kinds of chunk by itself.
    std::string automatic = fli::encode_animation(frames, 4, fli::FirstFrame::copy);
    expect_same_frames(automatic);
}

}  // namespace
