// Small sound files built in code, and checks that nothing was left behind.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kit_internal.h"
#include "platform/pc.h"
#include "sound/records.h"

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void set16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void set32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// A file in /tmp holding the given bytes, removed again with the object.
class TempFile {
public:
    explicit TempFile(const Bytes& bytes) {
        static int serial = 0;
        path_ = "/tmp/test_sound_" + std::to_string(getpid()) + "_" + std::to_string(serial++);
        FILE* f = std::fopen(path_.c_str(), "wb");
        if (f != nullptr) {
            if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
    }
    ~TempFile() { std::remove(path_.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const char* path() const { return path_.c_str(); }

private:
    std::string path_;
};

// Far memory blocks handed out between two marks and still alive. Addresses
// only grow, so every block a load took lies between a block taken before it
// and one taken after it.
class FarMemoryWatch {
public:
    FarMemoryWatch() : before_(pc_mem_alloc(1)) {}
    ~FarMemoryWatch() { pc_mem_free(before_); }
    int live_blocks() const {
        uint32_t after = pc_mem_alloc(1);
        int live = 0;
        for (uint32_t a = before_ + 16; a < after; a += 16)
            if (pc_mem_size(a) != 0) ++live;
        pc_mem_free(after);
        return live;
    }

private:
    uint32_t before_;
};

// A 64-byte sample record as it stands in an INST chunk.
inline SampleRecord sample_record(uint32_t length, uint16_t flags = 0, uint16_t rate = 8363) {
    SampleRecord s{};
    std::memcpy(s.name, "instrument", 10);
    s.flags = flags;
    s.volume = 48;
    s.length = length;
    s.rate = rate;
    return s;
}

// A RIFF "DSMF" file put together chunk by chunk; bytes() fills in the RIFF length.
class ModuleFile {
public:
    ModuleFile& chunk(const char* id, const Bytes& content) {
        return chunk_with_length(id, static_cast<uint32_t>(content.size()), content);
    }
    ModuleFile& chunk_with_length(const char* id, uint32_t length, const Bytes& content) {
        body_.insert(body_.end(), id, id + 4);
        put32(body_, length);
        append(body_, content);
        return *this;
    }
    ModuleFile& song(const Bytes& header) { return chunk("SONG", header); }
    ModuleFile& inst(const SampleRecord& record, const Bytes& data) {
        Bytes content(64);
        std::memcpy(content.data(), &record, 64);
        append(content, data);
        return chunk("INST", content);
    }
    ModuleFile& patt(const Bytes& block) { return chunk("PATT", block); }
    Bytes bytes(int32_t riff_length_error = 0) const {
        Bytes b = {'R', 'I', 'F', 'F'};
        put32(b, static_cast<uint32_t>(body_.size() + 4 + riff_length_error));
        b.insert(b.end(), {'D', 'S', 'M', 'F'});
        append(b, body_);
        return b;
    }

private:
    Bytes body_;
};

// A 192-byte song header: channels, orders (the rest 0), speed 6, tempo 125.
inline Bytes song_header(uint16_t channels, const Bytes& orders) {
    Bytes h(SONG_HEADER_SIZE, 0);
    std::memcpy(h.data(), "test song", 9);
    set16(h, SONG_ORDER_COUNT, static_cast<uint16_t>(orders.size()));
    set16(h, SONG_CHANNEL_COUNT, channels);
    h[SONG_INITIAL_SPEED] = 6;
    h[SONG_INITIAL_TEMPO] = 125;
    for (int c = 0; c < 16; ++c) h[SONG_CHANNEL_PANS + c] = static_cast<uint8_t>(c * 8);
    for (size_t i = 0; i < orders.size() && i < 128; ++i) h[SONG_ORDERS + i] = orders[i];
    return h;
}

// A pattern block of 64 rows; the first row holds one note on channel 0.
inline Bytes pattern_block(uint8_t note = 49) {
    Bytes b = {0, 0, static_cast<uint8_t>(EVENT_NOTE | EVENT_INSTRUMENT), note, 1, 0};
    for (int row = 1; row < ROWS_PER_PATTERN; ++row) b.push_back(0);
    set16(b, 0, static_cast<uint16_t>(b.size()));
    return b;
}

// A canonical WAV: 44-byte header, then the data bytes.
inline Bytes wav_file(const Bytes& data, uint32_t rate = 11025, uint16_t channels = 1,
                      uint16_t bits = 8, uint16_t tag = 1) {
    Bytes b = {'R', 'I', 'F', 'F'};
    put32(b, static_cast<uint32_t>(36 + data.size()));
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(b, 16);
    put16(b, tag);
    put16(b, channels);
    put32(b, rate);
    put32(b, rate * channels * bits / 8);
    put16(b, static_cast<uint16_t>(channels * bits / 8));
    put16(b, bits);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put32(b, static_cast<uint32_t>(data.size()));
    append(b, data);
    return b;
}

inline Bytes ramp(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
}
