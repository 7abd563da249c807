// Makes the sound files we ship: BOOM.WAV, TEASREEL.WAV and TEASREEL.DSM.
// Usage: make_sounds OUTPUT_DIR
#include <cstdio>
#include <exception>

#include "tools/make_sounds.h"
#include "tools/wav_writer.h"

constexpr uint32_t EFFECT_RATE = 22050;

// A deep explosion: a cracking noise burst that darkens quickly, a thump whose
// pitch falls away, and a long rumble underneath.
std::vector<uint8_t> make_boom(uint32_t rate) {
    const double seconds = 1.4;
    size_t n = static_cast<size_t>(seconds * rate);
    std::vector<float> out(n);
    Noise noise(0xB00Bu);
    Biquad burst, rumble1, rumble2, body;
    double phase = 0;
    for (size_t i = 0; i < n; ++i) {
        double t = static_cast<double>(i) / rate;
        // The burst: bright at first, closing down to a dull roar.
        burst.set(Biquad::LOWPASS, 180 + 3800 * std::exp(-t / 0.05), 0.8, rate);
        double crack = burst.run(noise.next()) * std::exp(-t / 0.09) * (t < 0.002 ? t / 0.002 : 1);
        // The thump: a sine falling from about 150 Hz to 38 Hz.
        double f = 38 + 115 * std::exp(-t / 0.07);
        phase += 2 * PI * f / rate;
        double thump = std::sin(phase) * std::exp(-t / 0.32) * (t < 0.004 ? t / 0.004 : 1);
        // The rumble: noise through two low resonant sections, swelling then dying slowly,
        // with a slow wobble so it does not sound like a steady hiss.
        rumble1.set(Biquad::LOWPASS, 95 + 25 * std::sin(2 * PI * 3.1 * t), 1.4, rate);
        rumble2.set(Biquad::LOWPASS, 160, 0.7, rate);
        double r = rumble2.run(rumble1.run(noise.next()));
        double swell = (1 - std::exp(-t / 0.03)) * std::exp(-t / 0.45);
        double rum = r * swell * 9.0;
        body.set(Biquad::BANDPASS, 70, 0.9, rate);
        double low = body.run(crack) * 2.0;
        double v = 0.55 * crack + 0.9 * thump + 0.8 * rum + 0.5 * low;
        double tail = t > seconds - 0.15 ? (seconds - t) / 0.15 : 1;
        out[i] = static_cast<float>(v * tail);
    }
    normalise(out, 1.0);
    // Drive it a little into a soft clip: grit, and a louder body.
    for (float& v : out) v = static_cast<float>(std::tanh(1.8 * v) / std::tanh(1.8));
    normalise(out, 0.97);
    return to_unsigned8(out);
}

// The title sound plays over the whole title animation (about 5.4 s), and
// the boom cuts it off. A WAV sample holds under 64 KiB, so it is made at a
// lower rate than the boom: partials stay below its Nyquist limit.
constexpr uint32_t TITLE_RATE = 11025;
constexpr double TITLE_SECONDS = 5.7;

// The title sound: a rising sweep that opens up, with a shimmering chime
// climbing an A minor chord over it; the chord it lands on rings, then a
// chorus of the same chord swells with a rising wash of noise into the boom.
std::vector<uint8_t> make_title_sound(uint32_t rate) {
    const double seconds = TITLE_SECONDS;
    const double limit = 0.45 * rate;  // highest partial
    size_t n = static_cast<size_t>(seconds * rate);
    std::vector<float> out(n);
    Noise noise(0x7EA5u);
    Biquad sweep_filter, whoosh, swell_filter, riser;
    double saw_phase[3] = {0, 0.3, 0.6};
    const double detune[3] = {1.0, 1.006, 0.994};
    // The chime notes: A4 C5 E5 A5 C6 E6 A6, one every 0.22 s.
    const double chime_notes[7] = {440.0, 523.25, 659.26, 880.0, 1046.5, 1318.5, 1760.0};
    const double chord[4] = {220.0, 440.0, 523.25, 659.26};
    // The swelling chorus: each chord note as three saws a few cents apart.
    double swell_phase[4][3] = {};
    const double spread[3] = {1.0, 1.0045, 0.9955};
    auto partial = [limit](double f, double u) { return f < limit ? std::sin(2 * PI * f * u) : 0.0; };
    for (size_t i = 0; i < n; ++i) {
        double t = static_cast<double>(i) / rate;
        // The sweep: three slightly detuned saws gliding from 110 Hz up three octaves.
        double rise = std::fmin(t / 2.0, 1.0);
        double f = 110 * std::pow(2.0, 3 * (rise * rise * (3 - 2 * rise)));
        double saw = 0;
        for (int k = 0; k < 3; ++k) {
            saw_phase[k] += f * detune[k] / rate;
            saw_phase[k] -= std::floor(saw_phase[k]);
            saw += 2 * saw_phase[k] - 1;
        }
        sweep_filter.set(Biquad::LOWPASS, std::fmin(300 + 4500 * rise, limit), 2.5, rate);
        double sweep_env = std::fmin(t / 0.4, 1.0) * (t < 2.0 ? 1 : std::exp(-(t - 2.0) / 0.18));
        double sweep = sweep_filter.run(saw / 3) * sweep_env;
        // The whoosh: noise through a band that rises with the sweep.
        whoosh.set(Biquad::BANDPASS, std::fmin(800 + 3400 * rise, limit), 1.2, rate);
        double air = whoosh.run(noise.next()) * 0.5 * sweep_env;
        // The chime: bell partials, each note a pair detuned by a few hertz for shimmer.
        double chime = 0;
        for (int k = 0; k < 7; ++k) {
            double start = 0.15 + 0.22 * k;
            if (t < start) continue;
            double u = t - start;
            double env = std::exp(-u / (k == 6 ? 0.9 : 0.55)) * std::fmin(u / 0.003, 1.0);
            double fk = chime_notes[k];
            double bell = partial(fk, u) + 0.7 * partial(fk + 3.5, u) +
                          0.35 * partial(fk * 2.76, u) * std::exp(-u / 0.2) +
                          0.2 * partial(fk * 5.4, u) * std::exp(-u / 0.08);
            chime += bell * env * 0.3;
        }
        // The chord it lands on rings down to a murmur...
        if (t > 1.9) {
            double u = t - 1.9;
            double env = std::fmin(u / 0.02, 1.0) * (0.4 + 0.6 * std::exp(-u / 0.6));
            for (double fk : chord)
                chime += 0.22 * env * (partial(fk, u) + 0.5 * partial(fk * 1.003, u));
        }
        // ...while the chorus of the same chord swells under it, opening up,
        // with a wash of noise rising to meet the boom.
        double swell = 0, wash = 0;
        if (t > 2.1) {
            double u = std::fmin((t - 2.1) / 3.2, 1.0);  // 0..1 up to 5.3 s, then held
            double level = 0.2 + 0.8 * u * std::sqrt(u);
            double tremolo = 1 + 0.12 * u * std::sin(2 * PI * (4 + 6 * u) * (t - 2.1));
            for (int c = 0; c < 4; ++c)
                for (int k = 0; k < 3; ++k) {
                    swell_phase[c][k] += chord[c] * spread[k] / rate;
                    swell_phase[c][k] -= std::floor(swell_phase[c][k]);
                    swell += (2 * swell_phase[c][k] - 1) * (c == 0 ? 1.2 : 1.0);
                }
            swell_filter.set(Biquad::LOWPASS, 350 + 3300 * u * u, 1.1, rate);
            swell = swell_filter.run(swell / 12) * level * tremolo * std::fmin((t - 2.1) / 0.5, 1.0);
            riser.set(Biquad::BANDPASS, 500 + 3500 * u * u, 1.5, rate);
            wash = riser.run(noise.next()) * u * u * u;
        }
        double fade = t > seconds - 0.1 ? (seconds - t) / 0.1 : 1;
        out[i] = static_cast<float>((0.7 * sweep + 0.25 * air + chime + 1.7 * swell + 0.5 * wash) * fade);
    }
    normalise(out, 0.95);
    return to_unsigned8(out);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sounds OUTPUT_DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    try {
        if (!write_wav(dir + "/BOOM.WAV", make_boom(EFFECT_RATE), EFFECT_RATE) ||
            !write_wav(dir + "/TEASREEL.WAV", make_title_sound(TITLE_RATE), TITLE_RATE) ||
            !make_music(dir + "/TEASREEL.DSM")) {
            std::fprintf(stderr, "make_sounds: cannot write into %s\n", dir.c_str());
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_sounds: %s\n", e.what());
        return 1;
    }
    return 0;
}
