// Writes the animation format the viewer plays: Autodesk Animator FLI
// (magic AF11h), 320x200, 8 bits a pixel, 6-bit palette values.
//
// A file is the 128-byte header, the frames, and a ring frame that leads from
// the last frame back to the first (the header's frame count leaves it out).
// The first frame carries the whole palette and a byte-run or copy picture;
// later frames carry colour chunks for palette changes and line-delta chunks
// for pixel changes (a black chunk when a frame is all colour 0). Chunks are
// padded to an even length, and no packet ever has size 0, which decoders
// disagree on.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace fli {

constexpr int WIDTH = 320;
constexpr int HEIGHT = 200;
constexpr int PIXELS = WIDTH * HEIGHT;
constexpr uint16_t FILE_MAGIC = 0xAF11;
constexpr uint16_t FRAME_MAGIC = 0xF1FA;

constexpr uint16_t CHUNK_COLOR = 11;
constexpr uint16_t CHUNK_LINE_DELTA = 12;
constexpr uint16_t CHUNK_BLACK = 13;
constexpr uint16_t CHUNK_BYTE_RUN = 15;
constexpr uint16_t CHUNK_COPY = 16;

using Palette6 = std::array<uint8_t, 768>;  // 256 x (red, green, blue), 0..63

struct Frame {
    std::vector<uint8_t> pixels;  // PIXELS colour indices, row after row
    Palette6 palette{};
};

// --- chunks: each is a whole chunk (6-byte header, data, pad byte) ----------
// A chunk of the given type around data, padded to even length.
std::string chunk(uint16_t type, const std::string& data);
// The entries of `to` that differ from `from`; "" when none do. With `from`
// null, all 256 entries in one packet (count byte 0).
std::string color_chunk(const uint8_t* from, const uint8_t* to);
// The rows from the first changed one to the last; "" when no pixel changed.
std::string line_delta_chunk(const uint8_t* previous, const uint8_t* current);
std::string byte_run_chunk(const uint8_t* pixels);
std::string copy_chunk(const uint8_t* pixels);
std::string black_chunk();

// --- frames and files -------------------------------------------------------
// A frame of the given chunks ("" entries are left out).
std::string frame(const std::vector<std::string>& chunks);
// The 128-byte header. speed is in 1/70 s (FLI's jiffies).
std::string file_header(uint32_t file_size, uint16_t frames, uint16_t speed);
// Header, the given frames and the given ring frame, with the sizes filled in.
std::string assemble(const std::vector<std::string>& frames, const std::string& ring, uint16_t speed);

enum class FirstFrame { byte_run, copy };
// The whole file for a sequence of frames (at least one).
std::string encode_animation(const std::vector<Frame>& frames, uint16_t speed,
                             FirstFrame first = FirstFrame::byte_run);

bool write_file(const std::string& path, const std::string& bytes, std::string* error);

}  // namespace fli
