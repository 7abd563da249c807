// Writes 8-bit unsigned mono PCM as a canonical RIFF WAVE file: a 16-byte
// format chunk directly followed by the data chunk (a 44-byte header).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

std::vector<uint8_t> wav_bytes(const std::vector<uint8_t>& samples, uint32_t rate);
bool write_wav(const std::string& path, const std::vector<uint8_t>& samples, uint32_t rate);

// Samples in -1..1 to 8-bit unsigned (128 is silence), clipped.
std::vector<uint8_t> to_unsigned8(const std::vector<float>& samples);
