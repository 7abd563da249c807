// module import: any tracker module libopenmpt reads (MOD, S3M, XM, IT and
// many more) as the show's DSMF music module.
//
// The patterns, orders and speeds come from libopenmpt's pattern API. Its
// API holds no sample data, so each instrument is heard instead: libopenmpt
// plays it once at C-5 (its own envelopes, fine-tune and volumes included)
// and the sound it makes becomes the 8-bit sample, with a loop found where
// the sound keeps repeating. A sample's default volume is heard the same way,
// from a note of the song that gives none.
#include <getopt.h>

#include <libopenmpt/libopenmpt.hpp>
#include <libopenmpt/libopenmpt_ext.hpp>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/module_writer.h"
#include "tools/teasreel_tool/tool.h"

namespace {

const char* usage =
    "usage: teasreel-tool module import [--channels N] IN OUT.DSM\n"
    "Makes the show's music (TEASREEL.DSM) from a tracker module: MOD, S3M, XM, IT\n"
    "and every other format libopenmpt reads. The orders, patterns, speeds and the\n"
    "effects the show's player plays are carried over; every instrument is played\n"
    "once by libopenmpt and kept as an 8-bit sample, looped where its sound repeats.\n"
    "What cannot be carried over (channels past the show's, effects it does not\n"
    "play, envelopes after a note's start) is said in one summary at the end.\n"
    "\n"
    "  --channels N   keep at most N channels, 1..16 (default 6: the show gives the\n"
    "                 music 6 voices; with more channels the busiest are kept)\n"
    "  --help         print this and exit\n";

// libopenmpt's own numbers for the pattern cells' effects and volume column.
enum : uint8_t {
    FX_NONE = 0, FX_ARPEGGIO = 1, FX_PORTA_UP = 2, FX_PORTA_DOWN = 3, FX_TONE_PORTA = 4, FX_VIBRATO = 5,
    FX_TONE_PORTA_VOL = 6, FX_VIBRATO_VOL = 7, FX_TREMOLO = 8, FX_PAN = 9, FX_OFFSET = 10, FX_VOLUME_SLIDE = 11,
    FX_JUMP = 12, FX_VOLUME = 13, FX_BREAK = 14, FX_RETRIGGER = 15, FX_SPEED = 16, FX_TEMPO = 17, FX_TREMOR = 18,
    FX_MOD_EXTENDED = 19, FX_S3M_EXTENDED = 20, FX_CHANNEL_VOLUME = 21, FX_CHANNEL_VOLUME_SLIDE = 22,
    FX_GLOBAL_VOLUME = 23, FX_GLOBAL_VOLUME_SLIDE = 24, FX_KEY_OFF = 25, FX_FINE_VIBRATO = 26, FX_PANBRELLO = 27,
    FX_EXTRA_FINE_PORTA = 28, FX_PAN_SLIDE = 29,
};
enum : uint8_t { VOL_NONE = 0, VOL_VOLUME = 1, VOL_PAN = 2, VOL_SLIDE_UP = 3, VOL_SLIDE_DOWN = 4,
                 VOL_FINE_UP = 5, VOL_FINE_DOWN = 6 };
constexpr uint8_t NOTE_FADE = 253, NOTE_CUT = 254, NOTE_OFF = 255;
constexpr int C5 = 61;  // libopenmpt's C-5, which the show's note 49 is

// The show's commands.
enum : uint8_t { C_ARPEGGIO = 0, C_SLIDE_UP = 1, C_SLIDE_DOWN = 2, C_PORTA = 3, C_VIBRATO = 4, C_PORTA_VOL = 5,
                 C_VIBRATO_VOL = 6, C_TREMOLO = 7, C_PAN = 8, C_OFFSET = 9, C_VOLUME_SLIDE = 10, C_JUMP = 11,
                 C_VOLUME = 12, C_BREAK = 13, C_EXTENDED = 14, C_SPEED_TEMPO = 15 };

constexpr int BASE_RATE = 8363;        // with it the notes take the standard periods
constexpr int MAX_SAMPLE = 65535;      // the show reads less than 64 KiB of a sample
constexpr int MAX_INSTRUMENTS = 100;
constexpr int MAX_PATTERNS = 128;
constexpr int MAX_ORDERS = 128;
constexpr double LONGEST_SOUND = 16.0; // seconds of an instrument listened to

// What could not be carried over, counted by kind; said once at the end.
struct Losses {
    std::map<std::string, int> counts;
    std::vector<std::string> lines;
    void add(const std::string& what, int n = 1) { counts[what] += n; }
    void line(const std::string& text) { lines.push_back(text); }
};

struct Cell {
    uint8_t note, instrument, volume_command, volume, effect, parameter;
};

Cell cell_at(openmpt::module& m, int pattern, int row, int channel) {
    return Cell{m.get_pattern_row_channel_command(pattern, row, channel, openmpt::module::command_note),
                m.get_pattern_row_channel_command(pattern, row, channel, openmpt::module::command_instrument),
                m.get_pattern_row_channel_command(pattern, row, channel, openmpt::module::command_volumeffect),
                m.get_pattern_row_channel_command(pattern, row, channel, openmpt::module::command_volume),
                m.get_pattern_row_channel_command(pattern, row, channel, openmpt::module::command_effect),
                m.get_pattern_row_channel_command(pattern, row, channel, openmpt::module::command_parameter)};
}

const char* effect_name(uint8_t effect) {
    switch (effect) {
    case FX_RETRIGGER: return "retrigger";
    case FX_TREMOR: return "tremor";
    case FX_CHANNEL_VOLUME: return "channel volume";
    case FX_CHANNEL_VOLUME_SLIDE: return "channel volume slide";
    case FX_GLOBAL_VOLUME: return "global volume";
    case FX_GLOBAL_VOLUME_SLIDE: return "global volume slide";
    case FX_KEY_OFF: return "key off";
    case FX_PANBRELLO: return "panbrello";
    case FX_EXTRA_FINE_PORTA: return "extra fine portamento";
    case FX_PAN_SLIDE: return "panning slide";
    default: return "other effect";
    }
}

// The song as played: order entries that name a pattern, up to the first end mark.
std::vector<int> played_orders(openmpt::module& m) {
    std::vector<int> orders;
    for (int o = 0; o < m.get_num_orders(); ++o) {
        int p = m.get_order_pattern(o);
        if (p == 0xFFFF) break;  // the end of the song
        orders.push_back(p < m.get_num_patterns() ? p : -1);  // -1: a skipped entry
    }
    return orders;
}

// ---- hearing the instruments ----------------------------------------------------

struct Heard {
    std::vector<float> sound;  // at `rate`, from the note's start
    int rate = BASE_RATE;
    bool loops = false;
    size_t loop_start = 0, loop_end = 0;
    int volume = 64;
    bool weak_loop = false;
};

openmpt::ext::interactive* interactive_of(openmpt::module_ext& m) {
    return static_cast<openmpt::ext::interactive*>(m.get_interface(openmpt::ext::interactive_id));
}

void mute_all_but(openmpt::module_ext& m, int keep) {
    auto* in = interactive_of(m);
    for (int c = 0; c < m.get_num_channels(); ++c) in->set_channel_mute_status(c, c != keep);
}

// One instrument at C-5, alone, as libopenmpt plays it: left and right added
// (the pans are linear, so a note sums to the same at every pan).
std::vector<float> listen(openmpt::module_ext& m, int instrument, int note, int rate, double seconds) {
    auto* in = interactive_of(m);
    mute_all_but(m, -1);
    m.set_position_order_row(0, 0);
    int channel = in->play_note(instrument, note - 1, 1.0, 0.0);
    std::vector<float> sound;
    std::vector<float> left(4096), right(4096);
    const size_t most = static_cast<size_t>(seconds * rate);
    size_t quiet = 0;
    while (sound.size() < most) {
        size_t got = m.read(rate, left.size(), left.data(), right.data());
        if (got == 0) break;
        for (size_t i = 0; i < got; ++i) {
            float v = left[i] + right[i];
            sound.push_back(v);
            quiet = std::fabs(v) < 1e-6f ? quiet + 1 : 0;
        }
        if (quiet > static_cast<size_t>(rate) / 4 && quiet < sound.size()) break;  // it has ended
    }
    in->stop_note(channel);
    m.read(rate, left.size(), left.data(), right.data());  // let it go
    return sound;
}

double rms(const std::vector<float>& v, size_t from, size_t to) {
    double sum = 0;
    to = std::min(to, v.size());
    if (to <= from) return 0;
    for (size_t i = from; i < to; ++i) sum += static_cast<double>(v[i]) * v[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

// The sample's default volume: a note of the song that gives no volume,
// heard on its channel alone, against the same note at full volume.
int default_volume(openmpt::module_ext& m, const std::vector<int>& orders, int instrument_number) {
    for (size_t o = 0; o < orders.size(); ++o) {
        int p = orders[o];
        if (p < 0) continue;
        for (int row = 0; row < m.get_pattern_num_rows(p); ++row)
            for (int c = 0; c < m.get_num_channels(); ++c) {
                Cell cell = cell_at(m, p, row, c);
                if (cell.instrument != instrument_number || cell.note == 0 || cell.note > 120) continue;
                if (cell.volume_command != VOL_NONE) continue;
                bool plain = cell.effect == FX_NONE || cell.effect == FX_SPEED || cell.effect == FX_TEMPO ||
                             cell.effect == FX_BREAK || cell.effect == FX_JUMP;
                if (!plain) continue;
                const int rate = 16726;
                std::vector<float> left(2048), right(2048), heard(2048);
                mute_all_but(m, c);
                m.set_position_order_row(static_cast<int32_t>(o), row);
                size_t got = m.read(rate, 2048, left.data(), right.data());
                for (size_t i = 0; i < got; ++i) heard[i] = left[i] + right[i];
                std::vector<float> full = listen(m, instrument_number - 1, cell.note, rate, 2048.0 / rate);
                double ours = rms(heard, 256, got), reference = rms(full, 256, 2048);
                if (reference <= 0) return 64;
                return std::clamp(static_cast<int>(std::lround(64 * ours / reference)), 0, 64);
            }
    }
    return 64;
}

// How well the last `window` values of s repeat `lag` values earlier: the
// normalised correlation of the two stretches, 1 for an exact repeat.
double repeat_score(const std::vector<float>& s, size_t window, size_t lag) {
    const size_t end = s.size();
    if (lag + window > end) return 0;
    double dot = 0, e1 = 0, e2 = 0;
    for (size_t i = end - window; i < end; ++i) {
        double a = s[i], b = s[i - lag];
        dot += a * b, e1 += a * a, e2 += b * b;
    }
    return e1 > 0 && e2 > 0 ? dot / std::sqrt(e1 * e2) : 0;
}

// The period (in samples, with its fraction) that the end of the sound
// repeats with, or 0 when it does not repeat. The search runs over the sound
// taken four samples at a time, for loops of up to half of what was heard;
// the shortest lag that repeats as well as the best one is the loop (a chord
// holds many near repeats of its waves, only its whole length repeats
// exactly), and it is then found to the sample and its fraction.
double repeat_period(const std::vector<float>& s, double* match) {
    *match = 0;
    constexpr size_t STEP = 4, WINDOW = 2048;
    if (s.size() < 4 * WINDOW) return 0;
    std::vector<float> coarse(s.size() / STEP);
    for (size_t i = 0; i < coarse.size(); ++i)
        coarse[i] = (s[STEP * i] + s[STEP * i + 1] + s[STEP * i + 2] + s[STEP * i + 3]) / 4;
    const size_t window = WINDOW / STEP, longest = (coarse.size() - window) / 2;
    std::vector<double> score(longest + 2, 0);
    for (size_t lag = 2; lag <= longest; ++lag) score[lag] = repeat_score(coarse, window, lag);
    std::vector<size_t> peaks;
    double best = 0;
    for (size_t lag = 3; lag < longest; ++lag)
        if (score[lag] >= score[lag - 1] && score[lag] >= score[lag + 1] && score[lag] > 0.5) {
            peaks.push_back(lag);
            best = std::max(best, score[lag]);
        }
    // Each peak found to the sample; the best of them sets the mark.
    auto refine = [&](size_t lag, double* at_best) {
        size_t from = lag * STEP > 8 ? lag * STEP - 8 : 2, found = from;
        double top = -1;
        for (size_t full = from; full <= lag * STEP + 8; ++full) {
            double v = repeat_score(s, WINDOW, full);
            if (v > top) top = v, found = full;
        }
        *at_best = top;
        return found;
    };
    double best_full = 0;
    for (size_t lag : peaks)
        if (score[lag] >= best - 0.002) {
            double v;
            refine(lag, &v);
            best_full = std::max(best_full, v);
        }
    for (size_t lag : peaks) {
        // Taken four at a time, a period with a fraction scores lower than it is.
        if (score[lag] < best - 0.05) continue;
        double top;
        size_t full = refine(lag, &top);
        if (top < best_full - 0.002) continue;
        double a = repeat_score(s, WINDOW, full - 1), c = repeat_score(s, WINDOW, full + 1);
        double bend = a - 2 * top + c;
        double offset = bend < 0 ? 0.5 * (a - c) / bend : 0;
        *match = top;
        return static_cast<double>(full) + std::clamp(offset, -0.5, 0.5);
    }
    return 0;
}

// Hears one instrument and finds its loop.
Heard hear(openmpt::module_ext& m, int instrument, int rate) {
    Heard h;
    h.rate = rate;
    h.sound = listen(m, instrument, C5, rate, LONGEST_SOUND);
    size_t last = h.sound.size();
    while (last > 0 && std::fabs(h.sound[last - 1]) < 1e-6f) --last;
    bool ended = h.sound.size() - last > static_cast<size_t>(rate) / 4 || h.sound.size() < LONGEST_SOUND * rate;
    if (ended || last == 0) {
        h.sound.resize(last);
        return h;
    }
    double match = 0;
    double period = repeat_period(h.sound, &match);
    if (period <= 0) {
        h.weak_loop = true;
        period = std::min<double>(h.sound.size() / 2.0, rate / 4.0);
    }
    // Loop whole periods spanning at least 2048 samples, as many as come
    // closest to a whole number of samples, so that the pitch stays within a
    // fraction of a cent and the jump back lands on the wave.
    int periods = std::max(1, static_cast<int>(std::ceil(2048.0 / period)));
    double worst = 1;
    int chosen = periods;
    for (int k = periods; k < periods * 4 && k * period < h.sound.size() / 3.0; ++k) {
        double off = std::fabs(k * period - std::round(k * period));
        if (off < worst - 1e-9) worst = off, chosen = k;
    }
    const double exact = period * chosen;
    size_t length = static_cast<size_t>(std::lround(exact));
    length = std::min(length, h.sound.size() / 3);
    // The earliest start from which the sound repeats after `exact` samples.
    size_t start = h.sound.size() - 2 * length - 2;
    const size_t step = std::max<size_t>(1, length / 8);
    auto later = [&](double at) {
        size_t i = static_cast<size_t>(at);
        double f = at - static_cast<double>(i);
        return h.sound[i] * (1 - f) + h.sound[i + 1] * f;
    };
    auto same = [&](size_t at) {
        double dot = 0, e1 = 0, e2 = 0;
        for (size_t i = 0; i < length; i += 2) {
            double a = h.sound[at + i], b = later(static_cast<double>(at + i) + exact);
            dot += a * b, e1 += a * a, e2 += b * b;
        }
        return e1 > 0 && e2 > 0 && dot / std::sqrt(e1 * e2) >= std::max(0.9, match - 0.01);
    };
    while (start >= step && same(start - step)) start -= step;
    // A sound that keeps changing (a tremolo, an envelope that loops) never
    // settles: it is kept for as long as the show's sample holds, then its
    // waves loop there.
    if (start + length > MAX_SAMPLE && length < MAX_SAMPLE) {
        start = MAX_SAMPLE - length;
        h.weak_loop = true;
    }
    h.loops = true;
    h.loop_start = start;
    h.loop_end = start + length;
    h.sound.resize(h.loop_end);
    return h;
}

// Brings a sound that is too long for the show's sample to a lower rate.
void fit_length(Heard& h, int number, Losses& losses) {
    if (h.sound.size() <= MAX_SAMPLE) return;
    int rate = h.rate;
    while (rate > 2000 && h.sound.size() * static_cast<double>(rate) / h.rate > MAX_SAMPLE) rate /= 2;
    double ratio = static_cast<double>(rate) / h.rate;
    std::vector<float> out(static_cast<size_t>(std::ceil(h.sound.size() * ratio)) + 16);
    size_t done = 0;
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t error = soxr_oneshot(h.rate, rate, 1, h.sound.data(), h.sound.size(), nullptr, out.data(), out.size(),
                                      &done, nullptr, &quality, nullptr);
    if (error != nullptr) throw std::runtime_error(std::string("resampling failed: ") + error);
    out.resize(std::min<size_t>(done, MAX_SAMPLE));
    char text[160];
    std::snprintf(text, sizeof text, "sample %d: %.1f s, kept at %d Hz (the show's samples hold less than 64 KiB)",
                  number, h.sound.size() / static_cast<double>(h.rate), rate);
    losses.line(text);
    if (h.loops) {
        h.loop_start = static_cast<size_t>(std::lround(h.loop_start * ratio));
        h.loop_end = std::min(out.size(), static_cast<size_t>(std::lround(h.loop_end * ratio)));
        if (h.loop_end <= h.loop_start) h.loops = false;
    }
    h.sound = std::move(out);
    h.rate = rate;
}

// ---- the patterns -------------------------------------------------------------------

struct Converter {
    Converter(openmpt::module_ext& module, Losses& lost) : m(module), losses(lost) {}
    openmpt::module_ext& m;
    Losses& losses;
    std::vector<int> kept;                 // module channel of each show channel
    std::map<int, int> instrument_of;      // module instrument number -> show instrument
    std::map<int, double> slide_scale;     // show instrument -> how its periods compare to the module's
    bool remembers = true;                 // zero parameters mean "the last one" (not in MOD)
    std::vector<int> orders;               // module order entries
    std::vector<int> first_piece_of_order; // show order index where each module entry starts
    std::vector<uint8_t> show_orders;
    std::vector<ModulePattern> patterns;
    std::map<int, int> first_piece;        // module pattern -> show pattern of its first 64 rows
    int current[MODULE_MAX_CHANNELS] = {}; // show instrument on each channel while converting
    uint8_t last_slide[MODULE_MAX_CHANNELS][3] = {};
    int notes_moved = 0;

    int scaled(int parameter, int channel, int most) {
        double scale = slide_scale.count(current[channel]) ? slide_scale[current[channel]] : 1.0;
        int v = static_cast<int>(std::lround(parameter * scale));
        if (parameter > 0 && v == 0) v = 1;
        if (v > most) {
            losses.add("slides faster than the show's periods allow");
            v = most;
        }
        return v;
    }

    // A volume slide's parameter in the show's form; fine slides become 14 A/B.
    void volume_slide(ModuleEvent& e, uint8_t command, uint8_t parameter, int channel) {
        if (parameter == 0 && remembers) parameter = last_slide[channel][2];
        if (parameter != 0) last_slide[channel][2] = parameter;
        uint8_t x = parameter >> 4, y = parameter & 15;
        e.has_command = true;
        if (command == C_VOLUME_SLIDE && x == 15 && y != 0) {
            e.command = C_EXTENDED, e.parameter = static_cast<uint8_t>(0xB0 | y);
        } else if (command == C_VOLUME_SLIDE && y == 15 && x != 0) {
            e.command = C_EXTENDED, e.parameter = static_cast<uint8_t>(0xA0 | x);
        } else {
            e.command = command;
            e.parameter = x != 0 ? static_cast<uint8_t>(x << 4) : y;
            if (x != 0 && y != 0) losses.add("volume slides up and down at once (played up)");
        }
    }

    void slide(ModuleEvent& e, bool up, uint8_t parameter, int channel) {
        int which = up ? 0 : 1;
        if (parameter == 0 && remembers) parameter = last_slide[channel][which];
        if (parameter != 0) last_slide[channel][which] = parameter;
        if (parameter == 0) return;
        uint8_t x = parameter >> 4;
        e.has_command = true;
        if (!remembers || x < 14) {
            e.command = up ? C_SLIDE_UP : C_SLIDE_DOWN;
            e.parameter = static_cast<uint8_t>(scaled(parameter, channel, 255));
        } else if (x == 15) {  // fine, once
            e.command = C_EXTENDED;
            e.parameter = static_cast<uint8_t>((up ? 0x10 : 0x20) | scaled(parameter & 15, channel, 15));
        } else {  // extra fine: a quarter of a fine step
            int quarter = (parameter & 15) / 4;
            if (quarter == 0) {
                e.has_command = false;
                losses.add("extra fine portamento");
                return;
            }
            e.command = C_EXTENDED;
            e.parameter = static_cast<uint8_t>((up ? 0x10 : 0x20) | scaled(quarter, channel, 15));
        }
    }

    // The order entry after module entry o, as a show order index.
    int after(size_t o) const {
        for (size_t next = o + 1; next < orders.size(); ++next)
            if (orders[next] >= 0) return first_piece_of_order[next];
        return 0;
    }

    void effect(ModuleEvent& e, const Cell& cell, int channel, int* break_row) {
        uint8_t p = cell.parameter, x = p >> 4, y = p & 15;
        auto set = [&](uint8_t command, uint8_t parameter) {
            e.has_command = true, e.command = command, e.parameter = parameter;
        };
        switch (cell.effect) {
        case FX_NONE: break;
        case FX_ARPEGGIO:
            if (p != 0) set(C_ARPEGGIO, p);
            break;
        case FX_PORTA_UP: slide(e, true, p, channel); break;
        case FX_PORTA_DOWN: slide(e, false, p, channel); break;
        case FX_TONE_PORTA: set(C_PORTA, static_cast<uint8_t>(scaled(p, channel, 255))); break;
        case FX_VIBRATO:
        case FX_FINE_VIBRATO: {
            int depth = cell.effect == FX_FINE_VIBRATO ? (y + 2) / 4 : y;
            if (y != 0 && depth == 0) depth = 1;
            if (depth != 0) depth = scaled(depth, channel, 15);
            set(C_VIBRATO, static_cast<uint8_t>(x << 4 | depth));
            break;
        }
        case FX_TONE_PORTA_VOL: volume_slide(e, C_PORTA_VOL, p, channel); break;
        case FX_VIBRATO_VOL: volume_slide(e, C_VIBRATO_VOL, p, channel); break;
        case FX_TREMOLO: set(C_TREMOLO, p); break;
        case FX_PAN: set(C_PAN, static_cast<uint8_t>((p * 128 + 127) / 255)); break;
        case FX_OFFSET:
            if (p != 0) set(C_OFFSET, p);
            else losses.add("sample offset 0 (the last offset again)");
            break;
        case FX_VOLUME_SLIDE: volume_slide(e, C_VOLUME_SLIDE, p, channel); break;
        case FX_JUMP: set(C_JUMP, static_cast<uint8_t>(p < orders.size() && orders[p] >= 0 ? first_piece_of_order[p] : 0)); break;
        case FX_VOLUME: set(C_VOLUME, std::min<uint8_t>(p, 64)); break;
        case FX_BREAK: *break_row = p; break;  // placed by the caller
        case FX_SPEED:
            if (p == 0) break;
            if (p > 31) losses.add("speeds above 31 ticks a row (played at 31)");
            set(C_SPEED_TEMPO, std::min<uint8_t>(p, 31));
            break;
        case FX_TEMPO:
            if (p >= 32) set(C_SPEED_TEMPO, p);
            else losses.add("tempo slides");
            break;
        case FX_MOD_EXTENDED:
        case FX_S3M_EXTENDED: {
            bool mod = cell.effect == FX_MOD_EXTENDED;
            if (mod && (x == 1 || x == 2)) {
                if (y != 0) set(C_EXTENDED, static_cast<uint8_t>(x << 4 | scaled(y, channel, 15)));
            } else if ((mod && (x == 10 || x == 11)) || x == 12 || x == 13) {
                set(C_EXTENDED, p);
            } else if (x == 8) {
                set(C_PAN, static_cast<uint8_t>(y * 128 / 15));
            } else if (mod && x == 0) {
                // the Amiga's filter: nothing to play
            } else {
                const char* name = (mod && x == 6) || (!mod && x == 11) ? "pattern loops"
                                   : (mod && x == 14) || (!mod && x == 14) ? "pattern delays"
                                   : (mod && x == 9) ? "retrigger"
                                   : (mod && x == 5) || (!mod && x == 2) ? "fine-tune changes"
                                   : "other extended effects";
                losses.add(name);
            }
            break;
        }
        default: losses.add(effect_name(cell.effect)); break;
        }
    }

    // The volume column: a volume, or an effect when the effect column is free.
    void volume_column(ModuleEvent& e, const Cell& cell) {
        uint8_t v = cell.volume;
        switch (cell.volume_command) {
        case VOL_NONE: return;
        case VOL_VOLUME: e.volume = std::min<uint8_t>(v, 64); return;
        default: break;
        }
        if (e.has_command) {
            losses.add("volume column effects beside an effect");
            return;
        }
        switch (cell.volume_command) {
        case VOL_PAN: e.has_command = true, e.command = C_PAN, e.parameter = static_cast<uint8_t>(std::min(v, uint8_t(64)) * 2); break;
        case VOL_SLIDE_UP: if (v) e.has_command = true, e.command = C_VOLUME_SLIDE, e.parameter = static_cast<uint8_t>(std::min(v, uint8_t(15)) << 4); break;
        case VOL_SLIDE_DOWN: if (v) e.has_command = true, e.command = C_VOLUME_SLIDE, e.parameter = std::min(v, uint8_t(15)); break;
        case VOL_FINE_UP: if (v) e.has_command = true, e.command = C_EXTENDED, e.parameter = static_cast<uint8_t>(0xA0 | std::min(v, uint8_t(15))); break;
        case VOL_FINE_DOWN: if (v) e.has_command = true, e.command = C_EXTENDED, e.parameter = static_cast<uint8_t>(0xB0 | std::min(v, uint8_t(15))); break;
        default: losses.add("volume column effects (vibrato, portamento, panning slides)"); break;
        }
    }

    // Module pattern p as show patterns of 64 rows, converted once.
    void convert_pattern(int p, size_t order, bool* full) {
        if (first_piece.count(p)) return;
        int rows = m.get_pattern_num_rows(p);
        int pieces = std::max(1, (rows + MODULE_ROWS - 1) / MODULE_ROWS);
        if (patterns.size() + pieces > MAX_PATTERNS) {
            *full = true;
            return;
        }
        first_piece[p] = static_cast<int>(patterns.size());
        for (int piece = 0; piece < pieces; ++piece) {
            ModulePattern out{};
            int first = piece * MODULE_ROWS, count = std::min(MODULE_ROWS, rows - first);
            bool last_piece = piece + 1 == pieces;
            for (int r = 0; r < count; ++r) {
                int break_row = -1;
                for (size_t ch = 0; ch < kept.size(); ++ch) {
                    Cell cell = cell_at(m, p, first + r, kept[ch]);
                    ModuleEvent& e = out.cells[r][ch];
                    if (cell.instrument != 0) {
                        auto found = instrument_of.find(cell.instrument);
                        if (found != instrument_of.end()) {
                            e.instrument = static_cast<uint8_t>(found->second);
                            current[ch] = found->second;
                        }
                    }
                    if (cell.note >= 1 && cell.note <= 120) {
                        int note = cell.note - (C5 - 49);
                        while (note < 1) note += 12, ++notes_moved;
                        while (note > 96) note -= 12, ++notes_moved;
                        e.note = static_cast<uint8_t>(note);
                    }
                    effect(e, cell, static_cast<int>(ch), &break_row);
                    volume_column(e, cell);
                    if (cell.note == NOTE_CUT || cell.note == NOTE_OFF || cell.note == NOTE_FADE) {
                        if (cell.note != NOTE_CUT) losses.add("key offs and fades (played as a cut)");
                        if (e.has_command) losses.add("note cuts beside an effect");
                        else e.has_command = true, e.command = C_EXTENDED, e.parameter = 0xC0;
                    }
                }
                // Speed, tempo, jumps and breaks act on the whole song, also from
                // a channel that is not kept.
                for (int c = 0; c < m.get_num_channels(); ++c) {
                    if (std::find(kept.begin(), kept.end(), c) != kept.end()) continue;
                    Cell cell = cell_at(m, p, first + r, c);
                    if (cell.effect == FX_BREAK) {
                        if (break_row < 0) break_row = cell.parameter;
                        continue;
                    }
                    if (cell.effect != FX_SPEED && cell.effect != FX_TEMPO && cell.effect != FX_JUMP) continue;
                    ModuleEvent e{};
                    int unused = -1;
                    effect(e, cell, 0, &unused);
                    if (e.has_command) place_song_command(out, r, e);
                }
                // Where playing goes after this row: a break, or the end of a short pattern.
                int target_row = break_row;
                if (target_row < 0 && r == count - 1 && count < MODULE_ROWS && last_piece) target_row = 0;
                if (target_row >= 0) {
                    ModuleEvent command{};
                    command.has_command = true;
                    if (last_piece && target_row < MODULE_ROWS) {
                        command.command = C_BREAK;
                        command.parameter = static_cast<uint8_t>((target_row / 10) << 4 | target_row % 10);
                    } else {
                        // To the next entry from inside a long pattern, or to a row past
                        // the next pattern's first 64: a jump, to that row's piece.
                        command.command = C_JUMP;
                        command.parameter = static_cast<uint8_t>(after(order) + target_row / MODULE_ROWS);
                        if (target_row % MODULE_ROWS != 0) losses.add("pattern breaks to a row inside a long pattern (to its piece's first row)");
                    }
                    place(out, r, command);
                }
            }
            patterns.push_back(out);
        }
    }

    // A speed, tempo or jump from a channel that is not kept: on the first
    // kept channel whose command is free, unless one like it is there.
    void place_song_command(ModulePattern& out, int row, const ModuleEvent& command) {
        for (size_t ch = 0; ch < kept.size(); ++ch) {
            ModuleEvent& e = out.cells[row][ch];
            if (e.has_command && e.command == command.command &&
                (command.command != C_SPEED_TEMPO || (e.parameter < 32) == (command.parameter < 32)))
                return;
            if (!e.has_command) {
                e.has_command = true, e.command = command.command, e.parameter = command.parameter;
                return;
            }
        }
        ModuleEvent& e = out.cells[row][0];
        losses.add("effects given up for the song's speed, tempo or jumps");
        e.command = command.command, e.parameter = command.parameter;
    }

    // A command of the row's own on the first channel whose command is free.
    void place(ModulePattern& out, int row, const ModuleEvent& command) {
        for (size_t ch = 0; ch < kept.size(); ++ch) {
            ModuleEvent& e = out.cells[row][ch];
            if (!e.has_command || (e.command == C_JUMP && command.command == C_BREAK)) {
                if (e.has_command && e.command == C_JUMP) return;  // the jump already leaves the pattern
                e.has_command = true, e.command = command.command, e.parameter = command.parameter;
                return;
            }
            if (e.command == C_BREAK || e.command == C_JUMP) return;
        }
        ModuleEvent& e = out.cells[row][0];
        losses.add("effects given up for a pattern's end");
        e.command = command.command, e.parameter = command.parameter;
    }
};

// Channels with notes in the song, the busiest first; at most `most`, in their own order.
std::vector<int> busiest_channels(openmpt::module& m, const std::vector<int>& orders, int most, Losses& losses) {
    int channels = m.get_num_channels();
    std::vector<long> notes(channels, 0);
    std::vector<bool> seen(m.get_num_patterns(), false);
    for (int p : orders) {
        if (p < 0 || seen[p]) continue;
        seen[p] = true;
        for (int row = 0; row < m.get_pattern_num_rows(p); ++row)
            for (int c = 0; c < channels; ++c) {
                Cell cell = cell_at(m, p, row, c);
                if ((cell.note >= 1 && cell.note <= 120) || cell.effect != FX_NONE) notes[c] += cell.note ? 1000 : 1;
            }
    }
    std::vector<int> order(channels);
    for (int c = 0; c < channels; ++c) order[c] = c;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return notes[a] > notes[b]; });
    std::vector<int> kept;
    std::vector<int> dropped;
    for (int c : order) {
        if (notes[c] == 0) continue;
        if (static_cast<int>(kept.size()) < most) kept.push_back(c);
        else dropped.push_back(c);
    }
    std::sort(kept.begin(), kept.end());
    std::sort(dropped.begin(), dropped.end());
    if (!dropped.empty()) {
        std::string names;
        for (size_t i = 0; i < dropped.size(); ++i)
            names += (i == 0 ? "" : i + 1 == dropped.size() ? " and " : ", ") + std::to_string(dropped[i] + 1);
        losses.line(std::string(dropped.size() == 1 ? "channel " : "channels ") + names + " of " +
                    std::to_string(channels) + " (the show's music plays " + std::to_string(most) +
                    "; the busiest are kept)");
    }
    if (kept.empty()) kept.push_back(0);
    return kept;
}

int module_import(int argc, char** argv) {
    const std::string command = "module import";
    static const option options[] = {{"channels", required_argument, nullptr, 'c'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {nullptr, 0, nullptr, 0}};
    long channel_limit = 6;
    int c;
    optind = 0;
    while ((c = getopt_long(argc, argv, "h", options, nullptr)) != -1) {
        switch (c) {
        case 'c':
            if (!parse_number(optarg, 1, MODULE_MAX_CHANNELS, &channel_limit))
                return usage_error(command, std::string("--channels takes 1 to 16, not '") + optarg + "'");
            break;
        case 'h': std::fputs(usage, stdout); return 0;
        default: return usage_error(command, "bad option");
        }
    }
    if (argc - optind != 2) return usage_error(command, "give the module to read and the file to write");
    const std::string in = argv[optind], out = argv[optind + 1];

    std::ifstream file(in, std::ios::binary);
    if (!file) return tool_error(command, in + ": cannot be opened");
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::ostringstream log;
    std::unique_ptr<openmpt::module_ext> loaded;
    try {
        loaded = std::make_unique<openmpt::module_ext>(bytes, log);
    } catch (const std::exception& e) {
        return tool_error(command, in + ": not a module libopenmpt reads (" + e.what() + ")");
    }
    openmpt::module_ext& m = *loaded;
    Losses losses;
    try {
        m.set_repeat_count(-1);
        m.set_render_param(openmpt::module::RENDER_VOLUMERAMPING_STRENGTH, 0);
        std::vector<int> orders = played_orders(m);
        bool any = false;
        for (int p : orders) any = any || p >= 0;
        if (!any) return tool_error(command, in + ": its song plays no pattern");

        Converter conv(m, losses);
        conv.orders = orders;
        conv.remembers = m.get_metadata("type") != "mod";
        conv.kept = busiest_channels(m, orders, static_cast<int>(channel_limit), losses);

        // The instruments the kept channels play, in the module's numbering.
        const bool instruments = m.get_num_instruments() > 0;
        const int slots = instruments ? m.get_num_instruments() : m.get_num_samples();
        std::vector<bool> used(slots + 1, false), sliding(slots + 1, false);
        {
            std::vector<int> playing(conv.kept.size(), 0);
            for (int p : orders) {
                if (p < 0) continue;
                for (int row = 0; row < m.get_pattern_num_rows(p); ++row)
                    for (size_t ch = 0; ch < conv.kept.size(); ++ch) {
                        Cell cell = cell_at(m, p, row, conv.kept[ch]);
                        if (cell.instrument >= 1 && cell.instrument <= slots) used[cell.instrument] = true, playing[ch] = cell.instrument;
                        bool slides = cell.effect == FX_PORTA_UP || cell.effect == FX_PORTA_DOWN ||
                                      cell.effect == FX_TONE_PORTA || cell.effect == FX_VIBRATO ||
                                      cell.effect == FX_TONE_PORTA_VOL || cell.effect == FX_VIBRATO_VOL ||
                                      (cell.effect == FX_MOD_EXTENDED && (cell.parameter >> 4 == 1 || cell.parameter >> 4 == 2));
                        if (slides && playing[ch] != 0) sliding[playing[ch]] = true;
                    }
            }
        }
        std::vector<ModuleInstrument> written;
        std::vector<Heard> heard;
        std::vector<int> numbers;
        std::vector<std::string> names = instruments ? m.get_instrument_names() : m.get_sample_names();
        int over = 0;
        {
            int total = 0;
            for (int i = 1; i <= slots; ++i) total += used[i];
            Progress progress("listening to the instruments", static_cast<uint64_t>(total));
            for (int i = 1; i <= slots; ++i) {
                if (!used[i]) continue;
                if (static_cast<int>(heard.size()) == MAX_INSTRUMENTS) {
                    ++over;
                    continue;
                }
                // Twice the standard rate keeps the treble; slides need the
                // standard periods, which only the standard rate gives.
                Heard h = hear(m, i - 1, sliding[i] ? BASE_RATE : 2 * BASE_RATE);
                h.volume = default_volume(m, orders, i);
                if (h.weak_loop) losses.line("sample " + std::to_string(heard.size() + 1) + ": its sound keeps changing; looped where it repeats best");
                fit_length(h, static_cast<int>(heard.size() + 1), losses);
                conv.instrument_of[i] = static_cast<int>(heard.size() + 1);
                conv.slide_scale[static_cast<int>(heard.size() + 1)] = static_cast<double>(BASE_RATE) / h.rate;
                heard.push_back(std::move(h));
                numbers.push_back(i);
                progress.update(heard.size());
            }
        }
        if (over > 0) losses.line(std::to_string(over) + " instruments past the show's 100");
        float peak = 0;
        for (const Heard& h : heard)
            for (float v : h.sound) peak = std::max(peak, std::fabs(v));
        const float gain = peak > 0 ? 127.0f / peak : 1.0f;
        for (size_t k = 0; k < heard.size(); ++k) {
            const Heard& h = heard[k];
            ModuleInstrument inst;
            std::string name = static_cast<size_t>(numbers[k] - 1) < names.size() ? names[numbers[k] - 1] : "";
            inst.name = name.substr(0, 27);
            char file_name[16];
            std::snprintf(file_name, sizeof file_name, "SAMPLE%02d.SMP", numbers[k] % 100);
            inst.file_name = file_name;
            inst.flags = 2;  // signed
            inst.volume = static_cast<uint8_t>(h.volume);
            inst.rate = static_cast<uint16_t>(h.rate);
            for (float v : h.sound)
                inst.data.push_back(static_cast<uint8_t>(static_cast<int8_t>(std::clamp(std::lround(v * gain), -128L, 127L))));
            if (h.loops && h.loop_end > h.loop_start && h.loop_end <= inst.data.size()) {
                inst.flags |= 1;
                inst.loop_start = static_cast<uint32_t>(h.loop_start);
                inst.loop_end = static_cast<uint32_t>(h.loop_end);
            }
            written.push_back(std::move(inst));
        }

        // The song, entry by entry; each module pattern becomes show patterns of 64 rows.
        conv.first_piece_of_order.assign(orders.size(), 0);
        // Where each entry will start, before any is converted (jumps point forward too).
        {
            std::map<int, int> starts;
            int next = 0, index = 0;
            for (size_t o = 0; o < orders.size(); ++o) {
                int p = orders[o];
                if (p < 0) continue;
                int pieces = std::max(1, (m.get_pattern_num_rows(p) + MODULE_ROWS - 1) / MODULE_ROWS);
                if (!starts.count(p)) starts[p] = next, next += pieces;
                conv.first_piece_of_order[o] = index;
                index += pieces;
            }
        }
        bool full = false;
        size_t played = 0;
        for (size_t o = 0; o < orders.size() && !full; ++o) {
            int p = orders[o];
            if (p < 0) continue;
            conv.convert_pattern(p, o, &full);
            if (full) break;
            int pieces = std::max(1, (m.get_pattern_num_rows(p) + MODULE_ROWS - 1) / MODULE_ROWS);
            if (conv.show_orders.size() + pieces > MAX_ORDERS) {
                full = true;
                break;
            }
            for (int k = 0; k < pieces; ++k) conv.show_orders.push_back(static_cast<uint8_t>(conv.first_piece[p] + k));
            ++played;
        }
        if (full) {
            size_t entries = 0;
            for (int p : orders) entries += p >= 0;
            losses.line("the song after entry " + std::to_string(played) + " of " + std::to_string(entries) +
                        " (the show holds 128 patterns of 64 rows and 128 entries)");
        }
        // Jumps to entries that were cut off go to the start.
        for (ModulePattern& pattern : conv.patterns)
            for (auto& row : pattern.cells)
                for (ModuleEvent& e : row)
                    if (e.has_command && e.command == C_JUMP && e.parameter >= conv.show_orders.size()) e.parameter = 0;
        if (conv.notes_moved > 0) losses.add("notes moved by octaves into the show's 8", conv.notes_moved);

        ModuleSong song;
        song.name = m.get_metadata("title").substr(0, 27);
        song.channels = static_cast<int>(conv.kept.size());
        m.set_position_order_row(0, 0);
        song.speed = static_cast<uint8_t>(std::clamp(m.get_current_speed(), 1, 31));
        song.tempo = static_cast<uint8_t>(std::clamp(static_cast<int>(m.get_current_tempo()), 32, 255));
        for (int k = 0; k < MODULE_MAX_CHANNELS; ++k) song.pans[k] = 64;
        song.orders = conv.show_orders;
        if (m.get_num_instruments() > 0)
            losses.line("instruments: each plays the sample it plays at C-5, with its envelopes as far as a held note goes");
        std::vector<uint8_t> module = module_bytes(song, written, conv.patterns);
        if (!replace_file(out, module)) return tool_error(command, out + ": cannot be written");

        std::fprintf(stderr, "%s: %d channels, %zu entries, %zu patterns, %zu instruments into %s\n", in.c_str(),
                     song.channels, song.orders.size(), conv.patterns.size(), written.size(), out.c_str());
        if (!losses.lines.empty() || !losses.counts.empty()) {
            std::fprintf(stderr, "not carried over:\n");
            for (const std::string& line : losses.lines) std::fprintf(stderr, "  %s\n", line.c_str());
            for (const auto& [what, count] : losses.counts) std::fprintf(stderr, "  %d %s\n", count, what.c_str());
        }
    } catch (const std::exception& e) {
        return tool_error(command, in + ": " + e.what());
    }
    return 0;
}

}  // namespace

int module_import_command(int argc, char** argv) { return module_import(argc, argv); }
