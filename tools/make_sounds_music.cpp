// TEASREEL.DSM: the show's music, composed here. Six channels (the seventh
// voice stays free for the effects), A minor, 125 BPM: an intro that swells
// in, two themes, a break, the themes again with an arpeggio, and a jump
// back to the first theme, so that the song goes round at full drive.
#include <algorithm>

#include "tools/make_sounds.h"
#include "tools/module_writer.h"
#include "tools/wav_writer.h"

namespace {

// Instrument samples: at 16744 Hz one cycle of C4 is exactly 64 samples, so
// looped tones join seamlessly and note 49 sounds as C4.
constexpr uint32_t RATE = 16744;
constexpr int CYCLE = 64;

// Band-limited sums of harmonics of one cycle of CYCLE samples.
double saw_cycle(double phase, int harmonics, double brightness) {
    double v = 0;
    for (int k = 1; k <= harmonics; ++k) {
        double roll = 1.0 / (1.0 + std::pow(k / brightness, 2));
        v += std::sin(2 * PI * k * phase) / k * roll;
    }
    return v;
}

double pulse_cycle(double phase, double duty, int harmonics) {
    double v = 0;
    for (int k = 1; k <= harmonics; ++k)
        v += 2.0 / (k * PI) * std::sin(PI * k * duty) * std::cos(2 * PI * k * phase) *
             (1.0 / (1.0 + std::pow(k / 14.0, 2)));
    return v;
}

ModuleInstrument instrument(const char* file, const char* name, std::vector<float> wave,
                            uint8_t volume) {
    ModuleInstrument in;
    in.file_name = file;
    in.name = name;
    in.volume = volume;
    in.rate = static_cast<uint16_t>(RATE);
    in.data = to_unsigned8(wave);
    return in;
}

void set_loop(ModuleInstrument& in, uint32_t start, uint32_t end) {
    in.flags |= 1;
    in.loop_start = start;
    in.loop_end = end;
}

// Bass: a saw that is bright on the attack and settles darker, then loops.
ModuleInstrument bass() {
    const int attack_cycles = 52;
    std::vector<float> w;
    for (int c = 0; c < attack_cycles + 1; ++c) {
        double u = static_cast<double>(c) / attack_cycles;
        double bright = 3.0 + 9.0 * std::exp(-u * 4);
        double env = c < attack_cycles ? 0.75 + 0.25 * std::exp(-u * 5) : 0.75;
        for (int i = 0; i < CYCLE; ++i)
            w.push_back(static_cast<float>(env * 0.8 * saw_cycle(double(i) / CYCLE, 24, bright)));
    }
    normalise(w, 0.98);
    ModuleInstrument in = instrument("BASS.SMP", "Fat saw bass", w, 56);
    set_loop(in, attack_cycles * CYCLE, (attack_cycles + 1) * CYCLE);
    return in;
}

// Lead: a pulse whose width sweeps slowly (one sweep over the 64-cycle loop).
// Its cycle is half as long, at half the rate: the player's periods for its
// notes are then twice as large, so the smallest vibrato depth swings the
// pitch by about a sixth of a tone rather than a third.
constexpr uint32_t LEAD_RATE = RATE / 2;
constexpr int LEAD_CYCLE = CYCLE / 2;

ModuleInstrument lead() {
    const int attack_cycles = 8, loop_cycles = 64;
    std::vector<float> w;
    for (int c = 0; c < attack_cycles + loop_cycles; ++c) {
        int l = c < attack_cycles ? 0 : c - attack_cycles;
        double duty = 0.32 + 0.16 * std::sin(2 * PI * l / loop_cycles);
        double env = c < attack_cycles ? 1.0 + 0.3 * (1 - double(c) / attack_cycles) : 1.0;
        for (int i = 0; i < LEAD_CYCLE; ++i)
            w.push_back(static_cast<float>(env * pulse_cycle(double(i) / LEAD_CYCLE, duty, LEAD_CYCLE / 2 - 1)));
    }
    normalise(w, 0.95);
    ModuleInstrument in = instrument("LEAD.SMP", "Sweeping pulse lead", w, 44);
    in.rate = static_cast<uint16_t>(LEAD_RATE);
    set_loop(in, attack_cycles * LEAD_CYCLE, (attack_cycles + loop_cycles) * LEAD_CYCLE);
    return in;
}

// Strings: three soft saws a few cents apart (127, 128 and 129 cycles in the
// 8192-sample loop), swelling in.
ModuleInstrument strings() {
    const int attack = 4096, loop = 8192;
    std::vector<float> w;
    for (int i = 0; i < attack + loop; ++i) {
        double v = 0;
        for (int cycles : {127, 128, 129}) v += saw_cycle(std::fmod(double(i) * cycles / loop, 1.0), 18, 5.0);
        double env = i < attack ? std::sin(PI / 2 * double(i) / attack) : 1.0;
        w.push_back(static_cast<float>(v * env));
    }
    normalise(w, 0.95);
    ModuleInstrument in = instrument("STRINGS.SMP", "Chorus strings", w, 32);
    set_loop(in, attack, attack + loop);
    return in;
}

// Bell: inharmonic partials that die away at different speeds.
ModuleInstrument bell() {
    const int n = static_cast<int>(1.3 * RATE);
    std::vector<float> w(n);
    const double f0 = 261.63;
    for (int i = 0; i < n; ++i) {
        double t = double(i) / RATE;
        double v = std::sin(2 * PI * f0 * t) * std::exp(-t / 0.5) +
                   0.5 * std::sin(2 * PI * f0 * 2.0 * t + 0.3) * std::exp(-t / 0.35) +
                   0.35 * std::sin(2 * PI * f0 * 2.76 * t) * std::exp(-t / 0.2) +
                   0.2 * std::sin(2 * PI * f0 * 5.4 * t) * std::exp(-t / 0.08) +
                   0.12 * std::sin(2 * PI * f0 * 8.9 * t) * std::exp(-t / 0.04);
        w[i] = static_cast<float>(v * std::fmin(t / 0.002, 1.0));
    }
    normalise(w, 0.95);
    return instrument("BELL.SMP", "Glass bell", w, 40);
}

ModuleInstrument kick() {
    const int n = static_cast<int>(0.36 * RATE);
    std::vector<float> w(n);
    double phase = 0;
    Noise noise(0x4B1Cu);
    for (int i = 0; i < n; ++i) {
        double t = double(i) / RATE;
        phase += 2 * PI * (48 + 130 * std::exp(-t / 0.035)) / RATE;
        double click = noise.next() * std::exp(-t / 0.003) * 0.5;
        w[i] = static_cast<float>(std::tanh(1.6 * std::sin(phase)) * std::exp(-t / 0.12) + click);
    }
    normalise(w, 0.98);
    return instrument("KICK.SMP", "Kick drum", w, 64);
}

ModuleInstrument snare() {
    const int n = static_cast<int>(0.26 * RATE);
    std::vector<float> w(n);
    Noise noise(0x5A4Eu);
    Biquad band;
    band.set(Biquad::BANDPASS, 3200, 0.7, RATE);
    for (int i = 0; i < n; ++i) {
        double t = double(i) / RATE;
        double tone = std::sin(2 * PI * 185 * t) * std::exp(-t / 0.045);
        double rattle = band.run(noise.next()) * 2.2 * std::exp(-t / 0.075);
        w[i] = static_cast<float>(0.6 * tone + rattle);
    }
    normalise(w, 0.97);
    return instrument("SNARE.SMP", "Snare drum", w, 52);
}

// Cymbals are made at twice the rate and played an octave up (note 61), so
// that they reach up to 16 kHz.
constexpr uint32_t HIGH_RATE = 2 * RATE;
constexpr uint8_t CYMBAL_NOTE = 61;

ModuleInstrument hat(bool open) {
    const int n = static_cast<int>((open ? 0.32 : 0.07) * HIGH_RATE);
    std::vector<float> w(n);
    Noise noise(open ? 0x0AE7u : 0xC1A7u);
    Biquad high, ring;
    high.set(Biquad::HIGHPASS, 7000, 0.8, HIGH_RATE);
    ring.set(Biquad::BANDPASS, 10500, 3.0, HIGH_RATE);
    for (int i = 0; i < n; ++i) {
        double t = double(i) / HIGH_RATE;
        double x = noise.next();
        double v = high.run(x) + 0.6 * ring.run(x);
        w[i] = static_cast<float>(v * std::exp(-t / (open ? 0.11 : 0.018)));
    }
    normalise(w, 0.9);
    return instrument(open ? "OHAT.SMP" : "CHAT.SMP", open ? "Open hi-hat" : "Closed hi-hat", w, 40);
}

ModuleInstrument crash() {
    const int n = static_cast<int>(1.6 * HIGH_RATE);
    std::vector<float> w(n);
    Noise noise(0xC2A5u);
    Biquad high, low;
    high.set(Biquad::HIGHPASS, 3500, 0.7, HIGH_RATE);
    low.set(Biquad::LOWPASS, 13000, 0.7, HIGH_RATE);
    for (int i = 0; i < n; ++i) {
        double t = double(i) / HIGH_RATE;
        double v = low.run(high.run(noise.next()));
        w[i] = static_cast<float>(v * std::exp(-t / 0.45) * std::fmin(t / 0.004, 1.0));
    }
    normalise(w, 0.9);
    return instrument("CRASH.SMP", "Crash cymbal", w, 44);
}

// Instrument numbers in the module.
enum : uint8_t { BASS = 1, LEAD, STRINGS, BELL, KICK, SNARE, CHAT, OHAT, CRASH };

// Channels. The show pans 0, 2, 4 hard left and 1, 3, 5 hard right, so each
// side gets rhythm and melody: bass and hi-hats on the left against kick and
// snare on the right; the lead on the right and its echo on the left (the
// echo takes the lower string voice's channel while the lead plays).
enum { CH_BASS, CH_DRUMS, CH_HATS, CH_LEAD, CH_PAD_LOW, CH_PAD_HIGH };
constexpr int CH_ECHO = CH_PAD_LOW;

// Notes: C4 is 49.
constexpr uint8_t C = 0, D = 2, E = 4, F = 5, G = 7, A = 9, B = 11;
constexpr uint8_t n(uint8_t pitch, int octave, int sharp = 0) {
    return static_cast<uint8_t>(1 + octave * 12 + pitch + sharp);
}

struct Chord {
    uint8_t root;           // bass note, octave 2
    uint8_t low, high;      // the two string voices
    uint8_t arpeggio;       // command 0 parameter: the chord's third and fifth above the root
};
const Chord Am = {n(A, 2), n(C, 5), n(E, 5), 0x37};
const Chord Fmaj = {n(F, 2), n(C, 5), n(F, 5), 0x47};
const Chord Fmaj_low = {n(F, 2), n(A, 4), n(C, 5), 0x47};
const Chord Cmaj = {n(C, 2), n(E, 5), n(G, 5), 0x47};
const Chord Gmaj = {n(G, 2), n(D, 5), n(G, 5), 0x47};
const Chord Gmaj_low = {n(G, 2), n(B, 4), n(D, 5), 0x47};
const Chord Dm = {n(D, 2), n(D, 5), n(F, 5), 0x37};
const Chord Emaj = {n(E, 2), n(G, 4, 1), n(B, 4), 0x47};
const Chord Em = {n(E, 2), n(G, 4), n(B, 4), 0x37};
const Chord Am_low = {n(A, 2), n(A, 4), n(C, 5), 0x37};

using Progression = std::vector<Chord>;  // one chord per bar of 16 rows
const Progression PROG_A = {Am, Fmaj, Cmaj, Gmaj};
const Progression PROG_B = {Dm, Am, Fmaj_low, Emaj};
const Progression PROG_BREAK = {Fmaj_low, Gmaj_low, Em, Am_low};

void note(ModulePattern& p, int row, int ch, uint8_t pitch, uint8_t inst, uint8_t volume = NO_VOLUME) {
    ModuleEvent& e = p.cells[row][ch];
    e.note = pitch;
    e.instrument = inst;
    e.volume = volume;
}
void command(ModulePattern& p, int row, int ch, uint8_t cmd, uint8_t parameter) {
    ModuleEvent& e = p.cells[row][ch];
    e.command = cmd;
    e.parameter = parameter;
    e.has_command = true;
}
void silence(ModulePattern& p, int row, int ch) { command(p, row, ch, 12, 0); }

void strings_part(ModulePattern& p, const Progression& prog, uint8_t volume, bool low_voice = true) {
    for (int bar = 0; bar < 4; ++bar) {
        if (low_voice) note(p, bar * 16, CH_PAD_LOW, prog[bar].low, STRINGS, volume);
        note(p, bar * 16, CH_PAD_HIGH, prog[bar].high, STRINGS, volume);
    }
}

// Strings that rise from near silence over the first bar.
void strings_swell(ModulePattern& p, const Progression& prog) {
    strings_part(p, prog, 30);
    p.cells[0][CH_PAD_LOW].volume = 4;
    p.cells[0][CH_PAD_HIGH].volume = 4;
    for (int row = 1; row < 16; ++row) {
        command(p, row, CH_PAD_LOW, 10, 0x10);  // up 1 a tick: 4 to 30 over the bar
        command(p, row, CH_PAD_HIGH, 10, 0x10);
    }
    for (int row = 16; row < 64; row += 16) {
        p.cells[row][CH_PAD_LOW].volume = 30;
        p.cells[row][CH_PAD_HIGH].volume = 30;
    }
}

// Eighth notes on the root, with octave jumps and a fifth to push forward.
void bass_part(ModulePattern& p, const Progression& prog) {
    const int steps[8] = {0, 0, 12, 0, 0, 12, 0, 7};
    for (int bar = 0; bar < 4; ++bar)
        for (int i = 0; i < 8; ++i) {
            uint8_t volume = i == 0 ? 60 : (i % 2 ? 44 : 52);
            note(p, bar * 16 + i * 2, CH_BASS, static_cast<uint8_t>(prog[bar].root + steps[i]), BASS, volume);
        }
}

// Held roots for the gentler sections.
void bass_held(ModulePattern& p, const Progression& prog) {
    for (int bar = 0; bar < 4; ++bar) {
        note(p, bar * 16, CH_BASS, prog[bar].root, BASS, 54);
        note(p, bar * 16 + 10, CH_BASS, static_cast<uint8_t>(prog[bar].root + 12), BASS, 40);
    }
}

void drums_part(ModulePattern& p, bool fill, bool crash_first) {
    for (int bar = 0; bar < 4; ++bar) {
        int r = bar * 16;
        note(p, r + 0, CH_DRUMS, n(C, 4), KICK, 64);
        note(p, r + 4, CH_DRUMS, n(C, 4), SNARE, 50);
        note(p, r + 6, CH_DRUMS, n(C, 4), KICK, 52);
        note(p, r + 8, CH_DRUMS, n(C, 4), KICK, 64);
        note(p, r + 12, CH_DRUMS, n(C, 4), SNARE, 50);
        if (bar == 1 || bar == 3) note(p, r + 14, CH_DRUMS, n(C, 4), KICK, 44);
        for (int i = 0; i < 16; i += 2) note(p, r + i, CH_HATS, CYMBAL_NOTE, CHAT, i % 4 ? 20 : 30);
        note(p, r + 14, CH_HATS, CYMBAL_NOTE, OHAT, 26);
    }
    if (fill) {  // a snare run into the next section
        for (int i = 0; i < 4; ++i) note(p, 60 + i, CH_DRUMS, n(C, 4), SNARE, static_cast<uint8_t>(34 + 8 * i));
        note(p, 56, CH_DRUMS, n(C, 4), SNARE, 30);
        note(p, 58, CH_DRUMS, n(C, 4), SNARE, 36);
    }
    if (crash_first) note(p, 0, CH_HATS, CYMBAL_NOTE, CRASH, 40);
}

// Vibrato: speed 8 (about 5 Hz), the smallest depth.
constexpr uint8_t VIBRATO = 0x81;

struct Phrase {
    int row;
    uint8_t pitch;  // 0: a rest
    int vibrato_from = 0;  // rows into the note where vibrato starts (0: none)
};

// The lead line; a rest cuts the note, long notes get vibrato.
void lead_part(ModulePattern& p, const std::vector<Phrase>& line, uint8_t inst, uint8_t volume, int ch = CH_LEAD) {
    for (size_t i = 0; i < line.size(); ++i) {
        const Phrase& ph = line[i];
        if (ph.pitch == 0) {
            silence(p, ph.row, ch);
            continue;
        }
        note(p, ph.row, ch, ph.pitch, inst, volume);
        if (ph.vibrato_from > 0) {
            int end = i + 1 < line.size() ? line[i + 1].row : 64;
            for (int r = ph.row + ph.vibrato_from; r < end; ++r) command(p, r, ch, 4, VIBRATO);
        }
    }
}

// The lead's echo, a dotted eighth (three rows) later and softer, on the
// other side: everything of the lead's channel moved down three rows.
constexpr int ECHO_ROWS = 3;
void echo_part(ModulePattern& p, uint8_t volume) {
    for (int row = MODULE_ROWS - 1; row >= 0; --row) {
        p.cells[row][CH_ECHO] = ModuleEvent{};
        if (row < ECHO_ROWS) continue;
        ModuleEvent e = p.cells[row - ECHO_ROWS][CH_LEAD];
        if (e.volume != NO_VOLUME) e.volume = volume;
        p.cells[row][CH_ECHO] = e;
    }
}

// Bell notes climbing through each chord.
void bell_part(ModulePattern& p, const Progression& prog, uint8_t volume) {
    for (int bar = 0; bar < 4; ++bar) {
        const Chord& c = prog[bar];
        uint8_t tones[4] = {static_cast<uint8_t>(c.root + 36), static_cast<uint8_t>(c.low + 12),
                            static_cast<uint8_t>(c.high + 12), static_cast<uint8_t>(c.low + 24)};
        for (int i = 0; i < 4; ++i)
            note(p, bar * 16 + i * 4, CH_LEAD, tones[i], BELL, static_cast<uint8_t>(volume - i * 4));
    }
}

// The strings' upper voice turned into a chip arpeggio on the pulse.
void arpeggio_part(ModulePattern& p, const Progression& prog) {
    for (int bar = 0; bar < 4; ++bar) {
        for (int r = 0; r < 16; ++r) {
            int row = bar * 16 + r;
            p.cells[row][CH_PAD_HIGH] = ModuleEvent{};
            if (r % 4 == 0) note(p, row, CH_PAD_HIGH, static_cast<uint8_t>(prog[bar].root + 24), LEAD, r == 0 ? 22 : 16);
            command(p, row, CH_PAD_HIGH, 0, prog[bar].arpeggio);
        }
    }
}

const std::vector<Phrase> THEME_A1 = {
    {0, n(E, 5)}, {6, n(A, 5)}, {8, n(C, 6)}, {12, n(B, 5)}, {14, n(A, 5)},
    {16, n(C, 6), 4}, {24, n(A, 5)}, {28, n(F, 5)},
    {32, n(G, 5)}, {38, n(E, 5)}, {40, n(G, 5)}, {44, n(C, 6)},
    {48, n(B, 5), 3}, {56, n(A, 5)}, {58, n(G, 5)}, {60, n(D, 5)}, {63, 0},
};
const std::vector<Phrase> THEME_A2 = {
    {0, n(E, 5)}, {6, n(A, 5)}, {8, n(C, 6)}, {12, n(D, 6)}, {14, n(E, 6)},
    {16, n(F, 6), 4}, {24, n(E, 6)}, {26, n(D, 6)}, {28, n(C, 6)},
    {32, n(E, 6)}, {36, n(D, 6)}, {38, n(C, 6)}, {40, n(G, 5), 3}, {46, n(C, 6)},
    {48, n(B, 5)}, {52, n(D, 6)}, {56, n(E, 6), 3},
};
const std::vector<Phrase> THEME_B1 = {
    {0, n(F, 5)}, {4, n(E, 5)}, {6, n(D, 5)}, {8, n(A, 5), 3},
    {16, n(C, 6)}, {20, n(B, 5)}, {22, n(A, 5)}, {24, n(E, 5), 3},
    {32, n(F, 5)}, {36, n(A, 5)}, {40, n(C, 6)}, {44, n(F, 6)},
    {48, n(E, 6), 3}, {56, n(D, 6)}, {60, n(B, 5)},
};
const std::vector<Phrase> THEME_B2 = {
    {0, n(A, 5)}, {4, n(G, 5)}, {6, n(F, 5)}, {8, n(D, 6), 3},
    {16, n(E, 6)}, {20, n(D, 6)}, {22, n(C, 6)}, {24, n(A, 5), 3},
    {32, n(C, 6)}, {36, n(A, 5)}, {40, n(F, 5)}, {44, n(A, 5)},
    {48, n(G, 5, 1)}, {52, n(B, 5)}, {56, n(E, 6), 2}, {62, 0},
};
// In the break the lead holds long notes over the strings.
const std::vector<Phrase> BREAK_LINE = {
    {0, n(A, 5), 4}, {16, n(B, 5), 4}, {32, n(G, 5), 4}, {48, n(E, 5), 4}, {60, 0},
};

ModulePattern intro_swell() {
    ModulePattern p;
    strings_swell(p, PROG_A);
    bell_part(p, PROG_A, 36);
    for (int bar = 0; bar < 4; ++bar) note(p, bar * 16, CH_BASS, PROG_A[bar].root, BASS, 30);
    return p;
}

ModulePattern intro_build() {
    ModulePattern p;
    strings_part(p, PROG_A, 30);
    bell_part(p, PROG_A, 40);
    bass_held(p, PROG_A);
    for (int bar = 0; bar < 4; ++bar) {
        note(p, bar * 16, CH_DRUMS, n(C, 4), KICK, 56);
        note(p, bar * 16 + 8, CH_DRUMS, n(C, 4), KICK, 56);
        for (int i = 0; i < 16; i += 2) note(p, bar * 16 + i, CH_HATS, CYMBAL_NOTE, CHAT, i % 4 ? 14 : 22);
    }
    for (int i = 0; i < 8; ++i) note(p, 56 + i, CH_DRUMS, n(C, 4), SNARE, static_cast<uint8_t>(20 + 5 * i));
    return p;
}

ModulePattern theme(const Progression& prog, const std::vector<Phrase>& line, bool fill, bool crash,
                    bool arpeggio) {
    ModulePattern p;
    strings_part(p, prog, 28, false);
    bass_part(p, prog);
    drums_part(p, fill, crash);
    lead_part(p, line, LEAD, 44);
    echo_part(p, 24);
    if (arpeggio) arpeggio_part(p, prog);
    return p;
}

// The last pattern of the song: after its last row playing goes on with the
// first theme (order entry 2), not with the quiet intro.
constexpr uint8_t FIRST_THEME_ORDER = 2;
ModulePattern with_jump_back(ModulePattern p) {
    command(p, MODULE_ROWS - 1, CH_BASS, 11, FIRST_THEME_ORDER);
    return p;
}

ModulePattern break_pattern() {
    ModulePattern p;
    strings_part(p, PROG_BREAK, 34);
    bass_held(p, PROG_BREAK);
    lead_part(p, BREAK_LINE, LEAD, 36);
    for (int bar = 0; bar < 4; ++bar) note(p, bar * 16, CH_DRUMS, n(C, 4), KICK, 48);
    note(p, 0, CH_HATS, CYMBAL_NOTE, CRASH, 36);
    for (int i = 0; i < 16; ++i)  // the roll that brings the band back
        note(p, 48 + i, CH_HATS, n(C, 4), SNARE, static_cast<uint8_t>(12 + 3 * i));
    return p;
}

}  // namespace

bool make_music(const std::string& path) {
    std::vector<ModuleInstrument> instruments = {bass(),  lead(),  strings(),  bell(),  kick(),
                                                 snare(), hat(false), hat(true), crash()};
    std::vector<ModulePattern> patterns = {
        intro_swell(),                                     // 0
        intro_build(),                                     // 1
        theme(PROG_A, THEME_A1, false, true, false),       // 2
        theme(PROG_A, THEME_A2, true, false, false),       // 3
        theme(PROG_B, THEME_B1, false, true, false),       // 4
        theme(PROG_B, THEME_B2, true, false, false),       // 5
        break_pattern(),                                   // 6
        theme(PROG_A, THEME_A1, false, true, true),        // 7
        theme(PROG_A, THEME_A2, true, false, true),        // 8
        with_jump_back(theme(PROG_B, THEME_B2, true, false, false)),  // 9: 5, then round
    };
    ModuleSong song;
    song.name = "HUEBLOX teaser";
    song.channels = 6;
    song.speed = 6;
    song.tempo = 125;
    const uint8_t pans[6] = {56, 72, 40, 88, 60, 68};
    std::copy(pans, pans + 6, song.pans);
    for (int c = 6; c < 16; ++c) song.pans[c] = 64;
    song.orders = {0, 1, 2, 3, 4, 5, 6, 7, 8, 4, 9};
    return write_module(path, song, instruments, patterns);
}
