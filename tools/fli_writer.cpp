// FLI encoder for the title animation (see fli_writer.h).
#include "tools/fli_writer.h"

#include <cstdio>
#include <stdexcept>

namespace fli {
namespace {

// Encodes a list of 320x200 frames as an FLI file, built up in memory as byte strings with
// little-endian numbers. The first frame is stored whole, later ones as differences from the frame
// before, and a closing ring frame leads from the last picture back to the first. Packets are
// wrapped into chunks, chunks into frames, and assemble joins the frames behind the file header.
// The chunk builders that compare two pictures return an empty string when nothing changed, and
// frame leaves such chunks out.
void put16(std::string& out, uint32_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8 & 0xFF));
}

void put32(std::string& out, uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

void set32(std::string& out, size_t at, uint32_t value) {
    // Overwrites four bytes in place, so they must already exist.
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

void put8(std::string& out, uint32_t value) { out.push_back(static_cast<char>(value & 0xFF)); }

// Length of the run of equal bytes at p, at most limit.
int run_length(const uint8_t* p, int limit) {
    // The first byte counts without a look at limit, so callers must have at least one byte left.
    // The limit is tested before p[n] is read.
    int n = 1;
    while (n < limit && p[n] == p[0]) ++n;
    return n;
}

// Splits a span of pixels into packets; runs of three or more become runs,
// the rest literals. run_sign is the sign a run's size byte carries (line
// delta: negative; byte run: positive). Appends the packets after their
// skip byte (when with_skip) and returns how many it wrote.
int encode_span(std::string& out, const uint8_t* p, int length, int run_sign, bool with_skip,
                int first_skip) {
    int packets = 0;
    int i = 0;
    int skip = first_skip;
    auto begin_packet = [&]() {
        if (with_skip) put8(out, static_cast<uint32_t>(skip));
        // The span's first packet carries the distance from the previous one; those after it
        // follow on directly and skip nothing.
        skip = 0;
        ++packets;
    };
    while (i < length) {
        int run = run_length(p + i, length - i);
        if (run >= 3) {
            int n = run > 127 ? 127 : run;
            // The size byte is signed, so it reaches 127 one way and -128 the other. A run of 300
            // becomes 128, 128 and 44 in a line delta; 320 equal pixels become 127, 127 and 66 in
            // a byte run. A remainder of one or two pixels goes out as a literal.
            if (run_sign < 0 && run >= 128) n = 128;
            begin_packet();
            put8(out, static_cast<uint32_t>(run_sign < 0 ? -n : n));
            put8(out, p[i]);
            i += n;
            continue;
        }
        // A literal up to the next run of three or more.
        int start = i;
        int max_literal = run_sign < 0 ? 127 : 128;
        while (i < length && i - start < max_literal) {
            // The run at start is known to be shorter than three, so the literal takes at least
            // one pixel and the outer loop moves on.
            if (run_length(p + i, length - i) >= 3) break;
            ++i;
        }
        int n = i - start;
        begin_packet();
        // Literals carry the opposite sign to runs. Pixels 5 6 7 7 7 7 give sizes 2 and -4 in a
        // line delta, -2 and 4 in a byte run.
        put8(out, static_cast<uint32_t>(run_sign < 0 ? n : -n));
        out.append(reinterpret_cast<const char*>(p + start), static_cast<size_t>(n));
    }
    return packets;
}

// One row of a line-delta chunk: the packet count byte and the packets.
void encode_delta_row(std::string& out, const uint8_t* previous, const uint8_t* current) {
    // Packets are collected apart because their count has to be written ahead of them. An
    // unchanged row comes out as the single count byte 0.
    std::string packets_out;
    int packets = 0;
    int x = 0;
    for (;;) {
        int c = x;
        while (c < WIDTH && previous[c] == current[c]) ++c;
        if (c == WIDTH) break;
        // Skips are one byte: bridge a longer gap with a one-pixel copy of
        // an unchanged pixel (a packet of size 0 is never written).
        while (c - x > 255) {
            // A gap of 300 becomes a skip of 255 and one copied pixel, which uses up 256 and
            // leaves 44 for the next packet's skip. Copying the current pixel changes nothing on
            // screen, since it equals the previous one.
            put8(packets_out, 255);
            put8(packets_out, 1);
            put8(packets_out, current[x + 255]);
            ++packets;
            x += 256;
        }
        // The changed span, taking in unchanged gaps of up to two pixels,
        // which cost less as data than as a new packet.
        int end = c + 1;
        for (;;) {
            int next = end;
            while (next < WIDTH && previous[next] == current[next]) ++next;
            // With changes at 10 and 13, end is 11 and next is 13, a gap of 2, so both go into one
            // span. A change at 14 instead leaves a gap of 3 and starts a new packet.
            if (next == WIDTH || next - end > 2) break;
            end = next + 1;
        }
        packets += encode_span(packets_out, current + c, end - c, -1, true, c - x);
        x = end;
    }
    // The count is a single byte; a larger one would be cut off and the reader would lose its
    // place in the data.
    if (packets > 255) throw std::runtime_error("line delta row needs more than 255 packets");
    put8(out, static_cast<uint32_t>(packets));
    out += packets_out;
}

}  // namespace

std::string chunk(uint16_t type, const std::string& data) {
    std::string out;
    size_t padded = data.size() + (data.size() & 1);
    // The size covers the 6-byte chunk header and the padding byte: 3 bytes of data give a size of
    // 10. Padding keeps chunks at an even length.
    put32(out, static_cast<uint32_t>(6 + padded));
    put16(out, type);
    out += data;
    if (data.size() & 1) out.push_back('\0');
    return out;
}

std::string color_chunk(const uint8_t* from, const uint8_t* to) {
    std::string data;
    // Without an earlier palette to compare with, the whole of the new one is sent in one packet.
    if (from == nullptr) {
        put16(data, 1);
        put8(data, 0);
        put8(data, 0);  // 256 entries
        data.append(reinterpret_cast<const char*>(to), 768);
        return chunk(CHUNK_COLOR, data);
    }
    auto differs = [&](int e) {
        return from[3 * e] != to[3 * e] || from[3 * e + 1] != to[3 * e + 1] ||
               from[3 * e + 2] != to[3 * e + 2];
    };
    std::string packets_out;
    int packets = 0;
    int entry = 0;
    for (;;) {
        int c = entry;
        while (c < 256 && !differs(c)) ++c;
        if (c == 256) break;
        // Gaps of one unchanged entry are cheaper sent than skipped.
        int end = c + 1;
        while (end < 256 && (differs(end) || (end + 1 < 256 && differs(end + 1)))) ++end;
        // The skip counts from the end of the previous packet, not from entry 0. If the first
        // changed entries are 4 to 6, the packet is skip 4, count 3 and 9 colour bytes.
        put8(packets_out, static_cast<uint32_t>(c - entry));
        put8(packets_out, static_cast<uint32_t>((end - c) & 0xFF));  // 256 is written as 0
        packets_out.append(reinterpret_cast<const char*>(to + 3 * c), static_cast<size_t>(3 * (end - c)));
        ++packets;
        entry = end;
    }
    if (packets == 0) return "";
    put16(data, static_cast<uint32_t>(packets));
    data += packets_out;
    return chunk(CHUNK_COLOR, data);
}

std::string line_delta_chunk(const uint8_t* previous, const uint8_t* current) {
    int first = 0;
    auto row_changed = [&](int y) {
        for (int x = 0; x < WIDTH; ++x)
            if (previous[y * WIDTH + x] != current[y * WIDTH + x]) return true;
        return false;
    };
    while (first < HEIGHT && !row_changed(first)) ++first;
    if (first == HEIGHT) return "";
    // The search upwards needs no lower bound, because row first is known to have changed.
    int last = HEIGHT - 1;
    while (!row_changed(last)) --last;
    std::string data;
    put16(data, static_cast<uint32_t>(first));
    // Rows between the first and last change are written even when unchanged. If only rows 10 and
    // 20 differ, the chunk says 10 and 11, and the nine rows between them take one zero byte
    // apiece.
    put16(data, static_cast<uint32_t>(last - first + 1));
    for (int y = first; y <= last; ++y) encode_delta_row(data, previous + y * WIDTH, current + y * WIDTH);
    return chunk(CHUNK_LINE_DELTA, data);
}

std::string byte_run_chunk(const uint8_t* pixels) {
    std::string data;
    for (int y = 0; y < HEIGHT; ++y) {
        std::string row;
        int packets = encode_span(row, pixels + y * WIDTH, WIDTH, +1, false, 0);
        // Two packets in a row cover at least 4 pixels, so a row of 320 needs at most 160 and the
        // count fits its byte.
        put8(data, static_cast<uint32_t>(packets));
        data += row;
    }
    return chunk(CHUNK_BYTE_RUN, data);
}

std::string copy_chunk(const uint8_t* pixels) {
    return chunk(CHUNK_COPY, std::string(reinterpret_cast<const char*>(pixels), PIXELS));
}

std::string black_chunk() { return chunk(CHUNK_BLACK, ""); }

std::string frame(const std::vector<std::string>& chunks) {
    std::string body;
    int count = 0;
    for (const auto& c : chunks) {
        // The count in the header must match the chunks that follow, so empty ones are neither
        // added nor counted. A frame with no chunks is still written as its 16-byte header, so an
        // unchanged picture keeps its place in the sequence.
        if (c.empty()) continue;
        body += c;
        ++count;
    }
    std::string out;
    put32(out, static_cast<uint32_t>(16 + body.size()));
    put16(out, FRAME_MAGIC);
    put16(out, static_cast<uint32_t>(count));
    out.append(8, '\0');
    return out + body;
}

std::string file_header(uint32_t file_size, uint16_t frames, uint16_t speed) {
    std::string out;
    put32(out, file_size);
    put16(out, FILE_MAGIC);
    put16(out, frames);
    put16(out, WIDTH);
    put16(out, HEIGHT);
    put16(out, 8);  // depth
    put16(out, 0);  // flags
    put16(out, speed);
    // The fields above take 18 bytes; the rest of the 128-byte header is zero.
    out.resize(128, '\0');
    return out;
}

std::string assemble(const std::vector<std::string>& frames, const std::string& ring, uint16_t speed) {
    std::string body;
    for (const auto& f : frames) body += f;
    body += ring;
    // The header's frame count leaves the ring frame out, while the size patched in afterwards
    // includes it. The size starts as 0 because the total is known only once everything is joined.
    std::string out = file_header(0, static_cast<uint16_t>(frames.size()), speed) + body;
    set32(out, 0, static_cast<uint32_t>(out.size()));
    return out;
}

namespace {

bool all_zero(const std::vector<uint8_t>& pixels) {
    for (uint8_t p : pixels)
        if (p != 0) return false;
    return true;
}

// The chunks that take one frame to the next.
std::string delta_frame(const Frame& from, const Frame& to) {
    std::string colours = color_chunk(from.palette.data(), to.palette.data());
    std::string pixels;
    // Clearing the screen takes a chunk without data, far less than a delta of the changed rows.
    // If both pictures are black the other branch returns an empty string and no pixel chunk is
    // written.
    if (all_zero(to.pixels) && !all_zero(from.pixels))
        pixels = black_chunk();
    else
        pixels = line_delta_chunk(from.pixels.data(), to.pixels.data());
    return frame({colours, pixels});
}

}  // namespace

std::string encode_animation(const std::vector<Frame>& frames, uint16_t speed, FirstFrame first) {
    if (frames.empty()) throw std::runtime_error("an animation needs at least one frame");
    if (frames.size() > 0xFFFF) throw std::runtime_error("too many frames");
    for (const auto& f : frames)
        if (f.pixels.size() != PIXELS) throw std::runtime_error("a frame must have 320x200 pixels");
    std::vector<std::string> out;
    const Frame& f0 = frames[0];
    out.push_back(frame({color_chunk(nullptr, f0.palette.data()),
                         first == FirstFrame::copy ? copy_chunk(f0.pixels.data())
                                                   : byte_run_chunk(f0.pixels.data())}));
    for (size_t i = 1; i < frames.size(); ++i) out.push_back(delta_frame(frames[i - 1], frames[i]));
    // With a single frame the ring compares it with itself and becomes an empty frame.
    return assemble(out, delta_frame(frames.back(), frames.front()), speed);
}

bool write_file(const std::string& path, const std::string& bytes, std::string* error) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        if (error) *error = "cannot create " + path;
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The file is closed even after a short write, which is why fclose stands first in the
    // condition. Buffered data may reach the disk only here, so its result counts as well.
    ok = std::fclose(f) == 0 && ok;
    if (!ok && error) *error = "cannot write " + path;
    return ok;
}

}  // namespace fli
