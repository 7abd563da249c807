#include "platform/display/crt.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int GAMMA_STEPS = 1024;  // drive levels of the gamma table

// Light is encoded for sRGB through a table indexed by the light's place in
// a float: its exponent (2^-14 .. 2^0, below which every level is 0) and the
// first ten bits of its mantissa, so a step is a thousandth of the light
// (under 0.06 of an output level) wherever it is, and the table (15 KiB)
// stays in the first-level cache. Twice a light is the index 1024 further on.
constexpr int LIGHT_LOWEST_EXPONENT = -14;
constexpr int LIGHT_MANTISSA_BITS = 10;
constexpr int LIGHT_OCTAVE = 1 << LIGHT_MANTISSA_BITS;
constexpr int LIGHT_LEVELS = (1 - LIGHT_LOWEST_EXPONENT) * LIGHT_OCTAVE + 1;  // up to a light of 2
constexpr uint32_t LIGHT_BASE = static_cast<uint32_t>(127 + LIGHT_LOWEST_EXPONENT) << LIGHT_MANTISSA_BITS;

struct Tables {
    float gamma[GAMMA_STEPS + 1];
    uint8_t srgb[LIGHT_LEVELS];  // 0..255 of each light level, 255 from a light of 1 on
    Tables() {
        for (int i = 0; i <= GAMMA_STEPS; ++i)
            gamma[i] = static_cast<float>(std::pow(static_cast<double>(i) / GAMMA_STEPS, CRT_GAMMA));
        for (int i = 0; i < LIGHT_LEVELS; ++i) {
            // The middle of the level's span of lights.
            const int octave = i / LIGHT_OCTAVE, step = i % LIGHT_OCTAVE;
            double light = std::ldexp(1.0 + (step + 0.5) / LIGHT_OCTAVE, octave + LIGHT_LOWEST_EXPONENT);
            light = std::min(light, 1.0);
            const double e = light <= 0.0031308 ? 12.92 * light : 1.055 * std::pow(light, 1 / 2.4) - 0.055;
            srgb[i] = static_cast<uint8_t>(std::lround(e * 255));
        }
    }
};
const Tables& tables() {
    static const Tables t;
    return t;
}

// The ring's planes lie a little more than a tile apart: at a multiple of
// 4 KiB the rows a row's sums read would share the same few cache sets.
constexpr int RING_PLANE = CRT_TILE + 16;

constexpr double FWHM_TO_SIGMA = 1 / 2.3548200450309493;

// The light of a spot profile (a Gaussian holding 1, centred on 0, sigma in
// lines) between y0 and y1.
double spot_between(double y0, double y1, double sigma) {
    const double k = 1 / (sigma * std::sqrt(2.0));
    return 0.5 * (std::erf(y1 * k) - std::erf(y0 * k));
}

}  // namespace

void crt_lay_out(CrtTables* crt, int source_width, int source_height, int area_w, int area_h) {
    crt->source_width = source_width;
    crt->source_height = source_height;
    crt->area_w = area_w;
    crt->area_h = area_h;
    const size_t w = static_cast<size_t>(area_w), h = static_cast<size_t>(area_h);

    // Columns: the drive along the line, each change a linear ramp CRT_EDGE_MM
    // wide (in source pixels, ramp) centred on the pixels' border.
    const double ramp = CRT_EDGE_MM / 0.8 / (CRT_PICTURE_MM / source_width);  // 10-90% to 0-100%
    std::vector<uint16_t> first(w), second(w);
    std::vector<float> weight(w);
    crt->column_begin.assign(static_cast<size_t>(source_width), area_w);
    crt->column_end.assign(static_cast<size_t>(source_width), 0);
    for (int x = 0; x < area_w; ++x) {
        const double u = (x + 0.5) * source_width / area_w;
        const int k = std::min(static_cast<int>(u), source_width - 1);
        const double f = u - k;
        int neighbour = k;
        double share = 0;
        if (f < 0.5) {
            neighbour = k - 1;
            share = std::max(0.0, 0.5 - f / ramp);
        } else {
            neighbour = k + 1;
            share = std::max(0.0, 0.5 - (1 - f) / ramp);
        }
        if (neighbour < 0 || neighbour >= source_width) neighbour = source_width;  // the black border
        first[x] = static_cast<uint16_t>(k);
        second[x] = static_cast<uint16_t>(neighbour);
        weight[x] = static_cast<float>(share);
        for (int s : {k, neighbour}) {
            if (s >= source_width || (s != k && share == 0)) continue;
            crt->column_begin[s] = std::min(crt->column_begin[s], x);
            crt->column_end[s] = std::max(crt->column_end[s], x + 1);
        }
    }
    crt->entry_first.clear();
    crt->entry_second.clear();
    crt->entry_share.clear();
    crt->entry_of.assign(w, 0);
    for (int x = 0; x < area_w; ++x) {
        const bool same = x > 0 && weight[x] == 0 && weight[x - 1] == 0 && first[x] == first[x - 1];
        if (!same) {
            crt->entry_first.push_back(first[x]);
            crt->entry_second.push_back(second[x]);
            crt->entry_share.push_back(weight[x]);
        }
        crt->entry_of[x] = static_cast<uint16_t>(crt->entry_first.size() - 1);
    }
    const size_t entries = crt->entry_first.size();

    // The blended entries' shares, when there are few (outputs whose width
    // is a whole number or a simple fraction of the source's): each one's
    // light for every pair of 6-bit drives, so an entry's light is one look-up.
    crt->entry_class.assign(entries, 0);
    crt->share_light.clear();
    std::vector<float> shares;
    for (size_t e = 0; e < entries; ++e) {
        const float share = crt->entry_share[e];
        if (share == 0) continue;
        auto at = std::find(shares.begin(), shares.end(), share);
        if (at == shares.end()) {
            if (shares.size() == CRT_MOST_SHARES) {
                shares.clear();
                break;
            }
            at = shares.insert(shares.end(), share);
        }
        crt->entry_class[e] = static_cast<uint8_t>(at - shares.begin() + 1);
    }
    if (shares.empty()) {
        crt->entry_class.assign(entries, 0);
    } else {
        crt->share_light.resize(shares.size() * 64 * 64);
        for (size_t k = 0; k < shares.size(); ++k)
            for (int a = 0; a < 64; ++a)
                for (int b = 0; b < 64; ++b) {
                    const double drive = a / 63.0 + (b / 63.0 - a / 63.0) * shares[k];
                    crt->share_light[(k * 64 + a) * 64 + b] = static_cast<float>(std::pow(drive, CRT_GAMMA));
                }
    }

    // The grille, where there is room for it.
    const double triads_across = CRT_PICTURE_MM / CRT_GRILLE_PITCH_MM;
    const int stripe = std::max(1, static_cast<int>(std::lround(area_w / triads_across / 3)));
    crt->triad = static_cast<double>(area_w) / source_width >= CRT_MASK_MIN_TRIADS * 3 * stripe ? 3 * stripe : 0;

    // Rows: the light each source row's scan lines put on the output row,
    // the spot blended from narrow to wide by the light L, a * L + b * L^2.
    const int lines_per_row = static_cast<int>(CRT_SCAN_LINES) / source_height;
    const double rows_per_line = area_h / CRT_SCAN_LINES;
    const double dark = CRT_SPOT_DARK_MM * FWHM_TO_SIGMA / CRT_LINE_MM;
    const double bright = CRT_SPOT_BRIGHT_MM * FWHM_TO_SIGMA / CRT_LINE_MM;
    crt->taps.assign(h * CRT_MOST_TAPS, CrtTap{0, 0, 0});
    crt->tap_count.assign(h, 0);
    crt->row_begin.assign(static_cast<size_t>(source_height), area_h);
    crt->row_end.assign(static_cast<size_t>(source_height), 0);
    for (int r = 0; r < area_h; ++r) {
        const double y0 = r / rows_per_line, y1 = (r + 1) / rows_per_line;  // in lines
        const int centre = std::min(static_cast<int>((y0 + y1) / 2) / lines_per_row, source_height - 1);
        int count = 0;
        for (int j = centre - 2; j <= centre + 2; ++j) {
            if (j < 0 || j >= source_height) continue;
            double narrow = 0, wide = 0;
            for (int s = j * lines_per_row; s < (j + 1) * lines_per_row; ++s) {
                narrow += spot_between(y0 - (s + 0.5), y1 - (s + 0.5), dark);
                wide += spot_between(y0 - (s + 0.5), y1 - (s + 0.5), bright);
            }
            if (narrow + wide < 1e-5) continue;
            const double height = y1 - y0;
            crt->taps[static_cast<size_t>(r) * CRT_MOST_TAPS + count] =
                CrtTap{j, static_cast<float>(narrow / height), static_cast<float>((wide - narrow) / height)};
            ++count;
            crt->row_begin[j] = std::min(crt->row_begin[j], r);
            crt->row_end[j] = std::max(crt->row_end[j], r + 1);
        }
        crt->tap_count[r] = count;
    }

    crt->ring.assign(static_cast<size_t>(CRT_RING) * 3 * RING_PLANE, 0.0f);
    crt->levels.assign(3 * entries, 0);
}

void crt_set_colours(CrtTables* crt, const uint8_t* dac) {
    for (int i = 0; i < 256; ++i) {
        for (int c = 0; c < 3; ++c) {
            const int six = dac[3 * i + c] & 0x3F;
            const float light = static_cast<float>(std::pow(six / 63.0, CRT_GAMMA));
            crt->drive[i][c] = static_cast<float>(six / 63.0);
            crt->six[i][c] = static_cast<uint8_t>(six);
            crt->drive_light[i][c] = light;
        }
    }
}

namespace {

// The light of source row `row` (source_width indices) at entries [e0, e1),
// into three planes RING_PLANE floats apart (entry e0 first).
void spread_light(const CrtTables* crt, const uint8_t* row, float* light, int e0, int e1) {
    const bool by_share = !crt->share_light.empty();
    const Tables& t = tables();
    for (int e = e0; e < e1; ++e) {
        const int first = row[crt->entry_first[e]];
        const float share = crt->entry_share[e];
        const int i = e - e0;
        if (share == 0) {
            for (int c = 0; c < 3; ++c) light[c * RING_PLANE + i] = crt->drive_light[first][c];
            continue;
        }
        // The ramp is in the drive, before the gamma: the amplifier carries voltages.
        const int s = crt->entry_second[e];
        const int second = s < crt->source_width ? row[s] : 256;  // 256: the black border
        if (by_share) {
            const float* pairs = crt->share_light.data() + (crt->entry_class[e] - 1) * 64 * 64;  // class 1 first
            for (int c = 0; c < 3; ++c) light[c * RING_PLANE + i] = pairs[crt->six[first][c] * 64 + crt->six[second][c]];
            continue;
        }
        for (int c = 0; c < 3; ++c) {
            const float a = crt->drive[first][c];
            const float b = crt->drive[second][c];
            const float drive = a + (b - a) * share;
            light[c * RING_PLANE + i] = t.gamma[static_cast<int>(drive * GAMMA_STEPS + 0.5f)];
        }
    }
}

// Under the grille a gun's level is that of the other stripes, and its own
// stripe shows twice as much; without it, the level is the light.
float light_scale(const CrtTables* crt) {
    return static_cast<float>(crt->triad > 0 ? CRT_MASK_GAIN * CRT_MASK_OTHER : 1.0);
}

// A light (0..1) as a level of the sRGB table.
inline uint16_t level_of(float light) {
    constexpr float lowest = 1.0f / (1 << -LIGHT_LOWEST_EXPONENT);
    light = light < lowest ? lowest : light;
    light = light > 1.0f ? 1.0f : light;
    uint32_t bits;
    std::memcpy(&bits, &light, sizeof bits);
    return static_cast<uint16_t>((bits >> (23 - LIGHT_MANTISSA_BITS)) - LIGHT_BASE);
}

// One gun of one output row, entries [0, n) of the tile: the light L of each
// tap's source row, summed as L * (a + b * L), times scale, as a level of the
// sRGB table into out. One gun at a time keeps the taps' rows and constants
// in registers.
template <int TAPS>
inline __attribute__((always_inline)) void add_up(const float* const* rows, const CrtTap* taps, int c, float scale,
                                                  uint16_t* __restrict out, int n) {
    float a[TAPS], b[TAPS];
    for (int k = 0; k < TAPS; ++k) a[k] = taps[k].a * scale, b[k] = taps[k].b * scale;
    const float* __restrict l[TAPS];
    for (int k = 0; k < TAPS; ++k) l[k] = rows[k] + c * RING_PLANE;
    for (int x = 0; x < n; ++x) {
        float sum = 0;
        for (int k = 0; k < TAPS; ++k) sum += l[k][x] * (a[k] + b[k] * l[k][x]);
        out[x] = level_of(sum);
    }
}

// The same for the few entries of a small change (a star): plain loops, no
// set-up for long rows.
void add_up_few(const CrtTables* crt, const float* const* rows, const CrtTap* taps, int count, int e0, int n) {
    const size_t entries = crt->entry_first.size();
    const float scale = light_scale(crt);
    for (int c = 0; c < 3; ++c) {
        uint16_t* out = const_cast<uint16_t*>(crt->levels.data()) + c * entries + e0;
        for (int x = 0; x < n; ++x) {
            float sum = 0;
            for (int k = 0; k < count; ++k) {
                const float l = rows[k][c * RING_PLANE + x];
                sum += l * (taps[k].a + taps[k].b * l);
            }
            out[x] = level_of(sum * scale);
        }
    }
}

// One output column from its entry's levels, a table a gun.
inline __attribute__((always_inline)) uint32_t encode(const uint16_t* const* level, int e, const uint8_t* tr,
                                                      const uint8_t* tg, const uint8_t* tb, const int* shift,
                                                      uint32_t fixed) {
    return fixed | static_cast<uint32_t>(tr[level[0][e]]) << shift[0] |
           static_cast<uint32_t>(tg[level[1][e]]) << shift[1] | static_cast<uint32_t>(tb[level[2][e]]) << shift[2];
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define CRT_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define CRT_CLONES
#endif

// Output columns [x0, x1) of one row from their entries' levels (`each`:
// every column its own entry).
template <bool each>
CRT_CLONES void encode_row(const CrtTables* crt, const uint16_t* const* level,
                                                      uint32_t* __restrict row, int x0, int x1, const int* shift,
                                                      uint32_t fixed) {
    const Tables& t = tables();
    const uint8_t* __restrict one = t.srgb;
    const uint8_t* __restrict two = t.srgb + LIGHT_OCTAVE;
    const uint16_t* __restrict entry_of = crt->entry_of.data();
    auto entry = [&](int x) { return each ? x : entry_of[x]; };
    if (crt->triad == 0) {
        int x = x0;
        for (; x + 4 <= x1; x += 4) {
            __builtin_prefetch(row + x + 256, 1);  // as below
            for (int i = 0; i < 4; ++i) row[x + i] = encode(level, entry(x + i), one, one, one, shift, fixed);
        }
        for (; x < x1; ++x) row[x] = encode(level, entry(x), one, one, one, shift, fixed);
        return;
    }
    // Under the grille: a stripe of each gun in turn, stripe pixels wide,
    // each showing its own gun twice as bright as the others.
    const int stripe = crt->triad / 3;
    auto column = [&](int x) {
        const int own = x / stripe % 3;
        return encode(level, entry(x), own == 0 ? two : one, own == 1 ? two : one, own == 2 ? two : one, shift,
                      fixed);
    };
    int x = x0;
    if (stripe == 1) {
        for (; x < x1 && x % 3 != 0; ++x) row[x] = column(x);
        for (; x + 3 <= x1; x += 3) {
            // The output's next lines on their way while these are worked
            // out (a hint a triad: cheaper than working out when it is due).
            __builtin_prefetch(row + x + 256, 1);
            row[x] = encode(level, entry(x), two, one, one, shift, fixed);
            row[x + 1] = encode(level, entry(x + 1), one, two, one, shift, fixed);
            row[x + 2] = encode(level, entry(x + 2), one, one, two, shift, fixed);
        }
    }
    for (; x < x1; ++x) row[x] = column(x);
}

// One output row over columns [x0, x1), entries [e0, e0 + n): rows[k] is the
// light of tap k's source row.
CRT_CLONES void add_up_row(CrtTables* crt, const float* const* rows, const CrtTap* taps, int count, int e0, int n) {
    const size_t entries = crt->entry_first.size();
    const float scale = light_scale(crt);
    for (int c = 0; c < 3; ++c) {
        uint16_t* gun = crt->levels.data() + c * entries;
        switch (count) {
            case 1: add_up<1>(rows, taps, c, scale, gun + e0, n); break;
            case 2: add_up<2>(rows, taps, c, scale, gun + e0, n); break;
            case 3: add_up<3>(rows, taps, c, scale, gun + e0, n); break;
            case 4: add_up<4>(rows, taps, c, scale, gun + e0, n); break;
            default: add_up<5>(rows, taps, c, scale, gun + e0, n); break;
        }
    }
}

}  // namespace

void crt_draw_rows(CrtTables* crt, const uint8_t* source, uint32_t* out, int pitch, int red_shift, int green_shift,
                   int blue_shift, uint32_t fixed, int top, int bottom, int left, int right) {
    const int shift[3] = {red_shift, green_shift, blue_shift};
    const size_t width = static_cast<size_t>(crt->source_width);
    for (int x0 = left; x0 < right;) {
        // A tile: the columns of up to CRT_TILE entries.
        const int e0 = crt->entry_of[x0];
        int x1 = x0;
        while (x1 < right && crt->entry_of[x1] - e0 < CRT_TILE) ++x1;
        const int n = crt->entry_of[x1 - 1] - e0 + 1;
        for (int& held : crt->ring_row) held = -1;
        for (int r = top; r < bottom; ++r) {
            uint32_t* row = out + static_cast<size_t>(r) * pitch;
            const int count = crt->tap_count[r];
            if (count == 0) {
                std::fill(row + x0, row + x1, fixed);
                continue;
            }
            const CrtTap* taps = crt->taps.data() + static_cast<size_t>(r) * CRT_MOST_TAPS;
            const float* rows[CRT_MOST_TAPS];
            for (int k = 0; k < count; ++k) {
                const int j = taps[k].row;
                float* light = crt->ring.data() + static_cast<size_t>(j % CRT_RING) * 3 * RING_PLANE;
                if (crt->ring_row[j % CRT_RING] != j) {
                    spread_light(crt, source + j * width, light, e0, e0 + n);
                    crt->ring_row[j % CRT_RING] = j;
                }
                rows[k] = light;
            }
            if (n < 16)
                add_up_few(crt, rows, taps, count, e0, n);
            else
                add_up_row(crt, rows, taps, count, e0, n);
            const uint16_t* level[3];
            for (int c = 0; c < 3; ++c) level[c] = crt->levels.data() + c * crt->entry_first.size();
            if (static_cast<int>(crt->entry_first.size()) == crt->area_w)
                encode_row<true>(crt, level, row, x0, x1, shift, fixed);
            else
                encode_row<false>(crt, level, row, x0, x1, shift, fixed);
        }
        x0 = x1;
    }
}
