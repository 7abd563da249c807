// The crt look: the picture as a 1994 14-inch VGA colour monitor showed it.
//
// The figures of that monitor, and what we make of them:
//   - 400 scan lines at 31.47 kHz, 70 Hz. Mode 13h is double-scanned (each of
//     its 200 rows is drawn as two lines), the text screen's 400 rows are one
//     line each. On a picture about 264 x 198 mm a line is 0.495 mm high.
//   - The beam spot: about 0.35 mm across (full width at half maximum) at a
//     low beam current, growing to about 0.75 mm at full current, so bright
//     lines fill the gap to the next and dark ones leave it open. Modelled
//     as a blend of a narrow and a wide Gaussian by the beam current, each
//     holding the same light, so a line's light stays its current's.
//   - The tube's gamma: light = drive ^ 2.5, the drive being the DAC's
//     voltage (6-bit value / 63). The light is then written for today's
//     screen in sRGB.
//   - The video amplifier's bandwidth, about 30 MHz (a 12 ns rise), with the
//     spot's own edge: a change of colour along a line takes about 0.25 mm,
//     a ramp of 0.30 of a mode 13h pixel, 0.68 of a text pixel.
//   - An aperture grille of red, green and blue stripes, 0.28 mm from one
//     red stripe to the next (943 across the picture). An output pixel is
//     the narrowest a stripe can be drawn, so the grille is drawn with
//     stripes of one pixel (or more on very large outputs), and only where
//     a source pixel is at least one and a half triads wide: with fewer,
//     which stripe a thin line lands on would colour it. Below that the
//     tube is drawn with its scan lines alone. A stripe passes its own
//     colour and half of the others' (drawn stripes are wider than the
//     real ones and blend with the black between), and the picture is made
//     1.5 times as bright to keep a flat field's average light.
//   - A flat screen: no curvature.
// Each output pixel shows the light that falls on it: the rows average the
// spot profiles over their height, the columns sample the line's drive at
// their centre.
#pragma once
#include <cstdint>
#include <vector>

constexpr double CRT_GAMMA = 2.5;
constexpr double CRT_SCAN_LINES = 400;
constexpr double CRT_PICTURE_MM = 264;          // width of the 4:3 picture
constexpr double CRT_LINE_MM = 198 / CRT_SCAN_LINES;
constexpr double CRT_SPOT_DARK_MM = 0.35;       // full width at half maximum
constexpr double CRT_SPOT_BRIGHT_MM = 0.75;
constexpr double CRT_EDGE_MM = 0.25;            // 10% to 90% of a colour change
constexpr double CRT_GRILLE_PITCH_MM = 0.28;
constexpr double CRT_MASK_OTHER = 0.5;          // what a stripe passes of the other colours
constexpr double CRT_MASK_GAIN = 1.5;
constexpr double CRT_MASK_MIN_TRIADS = 1.5;     // per source pixel, for the grille to be drawn
constexpr int CRT_MOST_TAPS = 5;                // source rows that light one output row
constexpr int CRT_MOST_SHARES = 16;             // blends along a line given as tables

struct CrtTap {
    int row;
    float a, b;  // the output row's light: a * L + b * L * L, L the source row's light
};

// Output columns are drawn in tiles of up to this many entries (below): the
// light of the source rows that a tile's output rows need is spread as they are reached
// and kept for the next few rows in a ring (in the second-level cache), and
// output rows of usual widths are written whole, one after the next. (Tiles
// of 256 columns keep the ring in the first-level cache but write the output
// in short pieces: slower.)
constexpr int CRT_TILE = 2048;
constexpr int CRT_RING = 8;  // source rows held, more than the taps of a row reach

struct CrtTables {
    int source_width = 0, source_height = 0, area_w = 0, area_h = 0;
    int triad = 0;  // output pixels a grille triad, 0 where scan lines alone are drawn
    // The line's drive at a column is that of the source pixel at its centre
    // blended with a neighbour (source_width: the black border) by a share.
    // Neighbouring columns that show the same pixel alone light alike up to
    // the grille, so the light is worked out once for each run of them: an
    // entry. For each entry its pixel, neighbour and share; for each column
    // its entry.
    std::vector<uint16_t> entry_first, entry_second, entry_of;
    std::vector<float> entry_share;
    // With few distinct shares: each entry's share (1 the first, 0 for the
    // entries that blend nothing), and each share's light for every pair of
    // 6-bit drives (the entry's own, the neighbour's).
    std::vector<uint8_t> entry_class;
    std::vector<float> share_light;
    // For each output row its taps; for each source row the output rows it lights.
    std::vector<CrtTap> taps;  // CRT_MOST_TAPS a row, unused ones with a = b = 0
    std::vector<int> tap_count, row_begin, row_end, column_begin, column_end;
    // The light of the source rows in the ring along one tile's entries: for
    // each a plane of red, one of green, one of blue; which source row each holds.
    std::vector<float> ring;
    int ring_row[CRT_RING] = {};
    std::vector<uint16_t> levels;  // each entry's guns as levels of the sRGB table, before the grille
    // Each index's drive (6 bits, and as a voltage 0..1) and light; a 257th
    // entry for the black beyond the picture's edges.
    uint8_t six[257][3] = {};
    float drive[257][3] = {}, drive_light[257][3] = {};
};

// The tables for a source of the given size shown in an area of the given size.
void crt_lay_out(CrtTables* crt, int source_width, int source_height, int area_w, int area_h);
// New colours: each index's drive through the tube's gamma.
void crt_set_colours(CrtTables* crt, const uint8_t* dac);
// Output rows [top, bottom), columns [left, right) of the area, from the
// source's indices (source_width x source_height), into out (the area's top
// left pixel), each component at its shift.
void crt_draw_rows(CrtTables* crt, const uint8_t* source, uint32_t* out, int pitch, int red_shift, int green_shift,
                   int blue_shift, uint32_t fixed, int top, int bottom, int left, int right);
