// The sound data we ship, synthesized and composed in code: shared helpers
// and the two halves of make_sounds (the effects and the music).
#pragma once
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

constexpr double PI = 3.14159265358979323846;

// A repeatable noise source, so every build makes the same bytes.
struct Noise {
    uint32_t state;
    explicit Noise(uint32_t seed) : state(seed ? seed : 1) {}
    double next() {  // -1..1
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<double>(state) / 2147483648.0 - 1.0;
    }
};

// Second-order filter sections (the usual audio cookbook forms).
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    enum Kind { LOWPASS, HIGHPASS, BANDPASS };
    void set(Kind kind, double frequency, double q, double rate) {
        double w = 2 * PI * frequency / rate, c = std::cos(w), alpha = std::sin(w) / (2 * q);
        double a0 = 1 + alpha;
        switch (kind) {
            case LOWPASS: b0 = (1 - c) / 2; b1 = 1 - c; b2 = (1 - c) / 2; break;
            case HIGHPASS: b0 = (1 + c) / 2; b1 = -(1 + c); b2 = (1 + c) / 2; break;
            case BANDPASS: b0 = alpha; b1 = 0; b2 = -alpha; break;
        }
        b0 /= a0; b1 /= a0; b2 /= a0;
        a1 = -2 * c / a0;
        a2 = (1 - alpha) / a0;
    }
    double run(double x) {
        double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1; x1 = x; y2 = y1; y1 = y;
        return y;
    }
};

// Scales so that the largest magnitude is peak.
inline void normalise(std::vector<float>& s, double peak) {
    double m = 0;
    for (float v : s) m = std::fmax(m, std::fabs(v));
    if (m > 0)
        for (float& v : s) v = static_cast<float>(v * peak / m);
}

std::vector<uint8_t> make_boom(uint32_t rate);
std::vector<uint8_t> make_title_sound(uint32_t rate);
bool make_music(const std::string& path);
