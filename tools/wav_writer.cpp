/*
 * Builds a complete WAVE file in memory and then writes it out in one go, so the header's sizes
 * are known before anything reaches the disk. Float samples go through to_unsigned8 first, as the
 * header declares one unsigned byte a sample.
 */
#include "tools/wav_writer.h"

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sound/little_endian.h"

std::vector<uint8_t> wav_bytes(const std::vector<uint8_t>& samples, uint32_t rate) {
    uint32_t size = static_cast<uint32_t>(samples.size());
    std::vector<uint8_t> b(44 + samples.size());
    std::memcpy(&b[0], "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 1000 samples give 1036 here in a file of
    // 1044 bytes.
    set32(&b[4], 36 + size);
    std::memcpy(&b[8], "WAVEfmt ", 8);
    set32(&b[16], 16);
    set16(&b[20], 1);     // PCM
    set16(&b[22], 1);     // mono
    set32(&b[24], rate);
    set32(&b[28], rate);  // bytes per second
    set16(&b[32], 1);     // block alignment
    set16(&b[34], 8);     // bits per sample
    std::memcpy(&b[36], "data", 4);
    set32(&b[40], size);
    std::copy(samples.begin(), samples.end(), b.begin() + 44);
    return b;
}

bool write_wav(const std::string& path, const std::vector<uint8_t>& samples, uint32_t rate) {
    std::vector<uint8_t> b = wav_bytes(samples, rate);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    // Closes the file even after a short write; buffered bytes may fail only at this point, so its
    // result counts too.
    return std::fclose(f) == 0 && ok;
}

std::vector<uint8_t> to_unsigned8(const std::vector<float>& samples) {
    std::vector<uint8_t> out(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        // Silence becomes 128, 1.0 becomes 255 and -1.0 becomes 1. Louder input is held to 1..255,
        // so the range is even around 128 and 0 is never produced.
        float v = std::lround(samples[i] * 127.0f) + 128.0f;
        out[i] = static_cast<uint8_t>(v < 1 ? 1 : v > 255 ? 255 : v);
    }
    return out;
}
