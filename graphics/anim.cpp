// The title animation player: a subset of Autodesk Animator's FLI, decoded
// straight into the destination byte by byte from the stream buffer, with
// the chunk ends found from the decoded content rather than from the size
// fields.
#include "graphics/anim.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "graphics/vga.h"
#include "platform/pc_files.h"
#include "platform/pc.h"

namespace {

constexpr uint32_t DESTINATION_SIZE = 64000;
constexpr uint16_t CHUNK_COLOR = 11;
constexpr uint16_t CHUNK_LINE_DELTA = 12;
constexpr uint16_t CHUNK_BLACK = 13;
constexpr uint16_t CHUNK_BYTE_RUN = 15;
constexpr uint16_t CHUNK_COPY = 16;

// The open animation, for the readers below, read through the stream buffer
// a block at a time: anim_buffer holds the file's bytes [anim_buffer_end -
// anim_buffer_fill, anim_buffer_end) and anim_next is the next one to take.
// anim_ended is set by the first read that finds the end of the file (or an
// error); from then on nothing more is read and playback stops.
// anim_consumed counts the bytes taken, from which the pad rule is taken.
FILE* anim_file = nullptr;
uint8_t* anim_buffer = nullptr;
size_t anim_buffer_size = 0;
size_t anim_next = 0, anim_buffer_fill = 0;
bool anim_ended = false;
uint32_t anim_consumed = 0;
uint8_t* anim_destination = nullptr;

// The next block of the file into the buffer; false at its end.
bool refill() {
    if (anim_ended) return false;
    anim_next = 0;
    anim_buffer_fill = std::fread(anim_buffer, 1, anim_buffer_size, anim_file);
    if (anim_buffer_fill == 0) anim_ended = true;
    return !anim_ended;
}

inline uint8_t read_byte() {
    if (anim_next == anim_buffer_fill && !refill()) return 0;
    ++anim_consumed;
    return anim_buffer[anim_next++];
}

uint16_t read_word() {
    uint16_t low = read_byte();
    uint16_t high = read_byte();
    return static_cast<uint16_t>(low | high << 8);
}

// size bytes of the file, those that fall inside the destination from
// `position` on stored there (into == nullptr: none kept, the bytes only
// consumed), the rest dropped. The stream stays in step with the file.
void read_into(uint8_t* into, uint32_t position, uint32_t limit, uint32_t size) {
    while (size > 0) {
        if (anim_next == anim_buffer_fill && !refill()) return;
        const uint32_t take = static_cast<uint32_t>(std::min<size_t>(size, anim_buffer_fill - anim_next));
        if (into != nullptr && position < limit)
            std::memcpy(into + position, anim_buffer + anim_next, std::min(take, limit - position));
        anim_next += take;
        anim_consumed += take;
        position += take;
        size -= take;
    }
}

void read_block(uint8_t* into, uint32_t size) {
    read_into(into, 0, size, size);
}

// Writes that would fall past the 64000-byte destination are dropped; the
// bytes are still consumed, so the stream stays in step with the file.
void put_run(uint32_t position, uint32_t count, uint8_t value) {
    if (position < DESTINATION_SIZE)
        std::memset(anim_destination + position, value, std::min(count, DESTINATION_SIZE - position));
}

void put_literal(uint32_t position, uint32_t count) {
    read_into(anim_destination, position, DESTINATION_SIZE, count);
}

// FLI chunks are padded to an even length; the length is that of the data
// decoded since `start`.
void skip_pad(uint32_t start) {
    if ((anim_consumed - start) & 1) read_byte();
}

// Each decoder returns false when the file ended under it.

bool decode_color() {
    uint32_t start = anim_consumed;
    uint32_t entry = 0;
    uint16_t packets = read_word();
    for (uint16_t p = 0; p < packets && !anim_ended; ++p) {
        entry += read_byte();
        uint32_t count = read_byte();
        if (count == 0) count = 256;
        for (uint32_t i = 0; i < count && !anim_ended; ++i, ++entry) {
            uint8_t red = read_byte();
            uint8_t green = read_byte();
            uint8_t blue = read_byte();
            if (entry < 256 && !anim_ended) work_palette[entry] = PaletteEntry{red, green, blue};
        }
    }
    if (anim_ended) return false;
    set_palette(work_palette);
    skip_pad(start);
    return !anim_ended;
}

bool decode_line_delta() {
    uint32_t first_row = read_word();
    uint16_t rows = read_word();
    uint32_t start = anim_consumed;
    for (uint32_t j = 0; j < rows && !anim_ended; ++j) {
        uint32_t position = (first_row + j) * 320;
        uint8_t packets = read_byte();
        for (uint8_t p = 0; p < packets && !anim_ended; ++p) {
            position += read_byte();
            int8_t size = static_cast<int8_t>(read_byte());
            if (size > 0) {
                put_literal(position, static_cast<uint32_t>(size));
                position += static_cast<uint32_t>(size);
            } else {
                uint32_t count = static_cast<uint32_t>(-size);
                uint8_t value = read_byte();
                if (anim_ended) break;
                put_run(position, count, value);
                position += count;
            }
        }
    }
    if (anim_ended) return false;
    skip_pad(start);
    if (anim_ended) return false;
    set_palette(work_palette);
    return true;
}

bool decode_byte_run() {
    uint32_t start = anim_consumed;
    uint32_t position = 0;
    for (int row = 0; row < 200 && !anim_ended; ++row) {
        uint8_t packets = read_byte();
        for (uint8_t p = 0; p < packets && !anim_ended; ++p) {
            int8_t size = static_cast<int8_t>(read_byte());
            if (size < 0) {
                uint32_t count = static_cast<uint32_t>(-size);
                put_literal(position, count);
                position += count;
            } else {
                uint8_t value = read_byte();
                if (anim_ended) break;
                put_run(position, static_cast<uint32_t>(size), value);
                position += static_cast<uint32_t>(size);
            }
        }
    }
    if (anim_ended) return false;
    skip_pad(start);
    if (anim_ended) return false;
    set_palette(work_palette);
    return true;
}

bool decode_copy() {
    read_block(anim_destination, DESTINATION_SIZE);
    return !anim_ended;
}

// Plays frames until the last one, an unknown chunk type or the end of the file.
void play_frames(uint16_t frames, int16_t frame_time) {
    for (uint32_t k = 0; k < frames; ++k) {
        uint32_t t0 = pc_bios_ticks();
        uint8_t frame_header[16];
        read_block(frame_header, sizeof frame_header);
        if (anim_ended) return;
        uint32_t frame_size = frame_header[0] | frame_header[1] << 8 | frame_header[2] << 16 |
                              static_cast<uint32_t>(frame_header[3]) << 24;
        uint16_t chunks = static_cast<uint16_t>(frame_header[6] | frame_header[7] << 8);
        if (frame_size != 0) {
            for (uint16_t c = 0; c < chunks; ++c) {
                uint8_t chunk_size[4];
                read_block(chunk_size, sizeof chunk_size);
                uint16_t type = read_word();
                if (anim_ended) return;
                bool more;
                switch (type) {
                    case CHUNK_COLOR: more = decode_color(); break;
                    case CHUNK_LINE_DELTA: more = decode_line_delta(); break;
                    case CHUNK_BLACK: clear_screen(0); more = true; break;
                    case CHUNK_BYTE_RUN: more = decode_byte_run(); break;
                    case CHUNK_COPY: more = decode_copy(); break;
                    default: return;
                }
                if (!more) return;
            }
        }
        if (k + 1 == frames) return;
        while (static_cast<int32_t>(pc_bios_ticks() - t0) < frame_time) {
        }
    }
}

}  // namespace

int16_t play_animation(const char* name, uint8_t* destination, int16_t frame_time) {
    clear_screen(0);
    black_palette();
    FILE* file = pc_open_read(name);
    if (file == nullptr) return 0;

    // The stream buffer: 8192 bytes, else 4096; where the heap has neither,
    // a small one of the player's own in place of the library's default.
    uint8_t small_buffer[512];
    size_t buffer_size = 8192;
    auto* buffer = static_cast<uint8_t*>(std::malloc(buffer_size));
    if (buffer == nullptr) {
        buffer_size = 4096;
        buffer = static_cast<uint8_t*>(std::malloc(buffer_size));
    }
    // The file's bytes go straight into that buffer (one read a block).
    std::setvbuf(file, nullptr, _IONBF, 0);

    anim_file = file;
    anim_buffer = buffer != nullptr ? buffer : small_buffer;
    anim_buffer_size = buffer != nullptr ? buffer_size : sizeof small_buffer;
    anim_next = anim_buffer_fill = 0;
    anim_ended = false;
    anim_consumed = 0;
    anim_destination = destination;

    uint8_t header[128];
    read_block(header, sizeof header);
    if (!anim_ended) play_frames(static_cast<uint16_t>(header[6] | header[7] << 8), frame_time);

    std::fclose(file);
    std::free(buffer);
    anim_file = nullptr;
    anim_buffer = nullptr;
    anim_destination = nullptr;
    return 1;
}
