#include "platform/display/display.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/display/text_font.h"
#include "platform/png_file.h"

// The VGA's text colours: its attribute palette points the 16 at these DAC entries.
const uint8_t TEXT_COLOURS[16][3] = {
    {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
    {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63}, {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63},
};

void display_source(const DisplayState& state, SourcePicture* picture) {
    if (!state.text) {
        picture->width = SOURCE_WIDTH;
        picture->height = SOURCE_HEIGHT;
        picture->indices.assign(state.video, state.video + SOURCE_WIDTH * SOURCE_HEIGHT);
        std::memcpy(picture->dac, state.dac, sizeof picture->dac);
        return;
    }
    picture->width = TEXT_WIDTH;
    picture->height = TEXT_HEIGHT;
    picture->indices.resize(static_cast<size_t>(TEXT_WIDTH) * TEXT_HEIGHT);
    std::memset(picture->dac, 0, sizeof picture->dac);
    std::memcpy(picture->dac, TEXT_COLOURS, sizeof TEXT_COLOURS);
    for (int cy = 0; cy < TEXT_ROWS; ++cy) {
        for (int cx = 0; cx < TEXT_COLUMNS; ++cx) {
            const uint16_t cell = state.cells[cy * TEXT_COLUMNS + cx];
            const int character = cell & 0xFF, attribute = cell >> 8;
            // Bit 7 of the attribute blinks the character (the BIOS's
            // default): a still picture shows it, on its background of 0-7.
            const uint8_t fore = static_cast<uint8_t>(attribute & 15), back = static_cast<uint8_t>((attribute >> 4) & 7);
            for (int y = 0; y < 16; ++y) {
                const uint8_t bits = TEXT_FONT[character][y];
                uint8_t* out = picture->indices.data() + static_cast<size_t>(cy * 16 + y) * TEXT_WIDTH + cx * 9;
                for (int x = 0; x < 8; ++x) out[x] = (bits & (0x80 >> x)) ? fore : back;
                out[8] = text_ninth_column_repeats(character) && (bits & 1) ? fore : back;
            }
        }
    }
}

namespace {

inline uint32_t blend(uint32_t a, uint32_t b, uint32_t weight) {
    const uint32_t keep = 256 - weight;
    const uint32_t low = (((a & 0x00FF00FFu) * keep + (b & 0x00FF00FFu) * weight) >> 8) & 0x00FF00FFu;
    const uint32_t high = (((a >> 8) & 0x00FF00FFu) * keep + ((b >> 8) & 0x00FF00FFu) * weight) & 0xFF00FF00u;
    return low | high;
}

void reach_of(const std::vector<AxisStep>& steps, int source, std::vector<int>& begin, std::vector<int>& end) {
    begin.assign(static_cast<size_t>(source), static_cast<int>(steps.size()));
    end.assign(static_cast<size_t>(source), 0);
    for (int i = 0; i < static_cast<int>(steps.size()); ++i) {
        const int touched[2] = {steps[i].first, steps[i].weight != 0 ? steps[i].second : steps[i].first};
        for (int s : touched) {
            begin[s] = std::min(begin[s], i);
            end[s] = std::max(end[s], i + 1);
        }
    }
}

void lay_out(DisplayView* d, Scaling scaling, int width, int height, int source_w, int source_h) {
    d->scaling = scaling;
    d->width = width;
    d->height = height;
    const double shape = source_w == TEXT_WIDTH ? TEXT_PIXEL_SHAPE : GRAPHICS_PIXEL_SHAPE;
    d->area = scaled_area_of(scaling, source_w, source_h, shape, width, height);
    const PictureArea& area = d->area;
    if (scaling == Scaling::crt) {
        crt_lay_out(&d->crt, source_w, source_h, area.w, area.h);
        return;
    }
    d->column_steps.resize(static_cast<size_t>(area.w));
    d->row_steps.resize(static_cast<size_t>(area.h));
    scale_axis(scaling, source_w, area.w, d->column_steps.data());
    scale_axis(scaling, source_h, area.h, d->row_steps.data());
    reach_of(d->column_steps, source_w, d->column_begin, d->column_end);
    reach_of(d->row_steps, source_h, d->row_begin, d->row_end);
    d->row_across.assign(static_cast<size_t>(area.w) * source_h, 0);
}

// Source row y spread across area columns [left, right). The crt look
// spreads the rows it needs as it draws.
void spread_row(DisplayView* d, int y, int left, int right) {
    if (d->scaling == Scaling::crt) return;
    const uint8_t* source = d->shown.indices.data() + static_cast<size_t>(y) * d->shown.width;
    uint32_t* out = d->row_across.data() + static_cast<size_t>(y) * d->area.w;
    for (int x = left; x < right; ++x) {
        const AxisStep& step = d->column_steps[x];
        const uint32_t a = d->colours[source[step.first]];
        out[x] = step.weight == 0 ? a : blend(a, d->colours[source[step.second]], step.weight);
    }
}

// Area rows [top, bottom), columns [left, right); out is the area's top left pixel.
void draw_rows(DisplayView* d, const PixelFormat& f, uint32_t* out, int pitch, int top, int bottom, int left, int right) {
    if (d->scaling == Scaling::crt) {
        crt_draw_rows(&d->crt, d->shown.indices.data(), out, pitch, f.red_shift, f.green_shift, f.blue_shift, f.fixed,
                      top, bottom, left, right);
        return;
    }
    const size_t across = static_cast<size_t>(d->area.w);
    for (int r = top; r < bottom; ++r) {
        const AxisStep& step = d->row_steps[r];
        uint32_t* row = out + static_cast<size_t>(r) * pitch;
        const uint32_t* __restrict a = d->row_across.data() + step.first * across;
        if (step.weight == 0) {
            std::memcpy(row + left, a + left, static_cast<size_t>(right - left) * 4);
            continue;
        }
        // Byte by byte in 16 bits: a * keep + b * weight stays below 65536,
        // and the loop vectorises into 16-bit multiplies.
        const auto* __restrict from = reinterpret_cast<const uint8_t*>(a + left);
        const auto* __restrict to = reinterpret_cast<const uint8_t*>(d->row_across.data() + step.second * across + left);
        auto* __restrict o = reinterpret_cast<uint8_t*>(row + left);
        const auto weight = static_cast<uint16_t>(step.weight), keep = static_cast<uint16_t>(256 - step.weight);
        const int bytes = (right - left) * 4;
        for (int i = 0; i < bytes; ++i)
            o[i] = static_cast<uint8_t>(static_cast<uint16_t>(from[i] * keep + to[i] * weight) >> 8);
    }
}

void set_colours(DisplayView* d, const PixelFormat& f) {
    if (d->scaling == Scaling::crt) {
        crt_set_colours(&d->crt, d->shown.dac);
        return;
    }
    for (int i = 0; i < 256; ++i) {
        const uint8_t* c = d->shown.dac + 3 * i;
        d->colours[i] = f.fixed | static_cast<uint32_t>(dac_to_8bit(c[0])) << f.red_shift |
                        static_cast<uint32_t>(dac_to_8bit(c[1])) << f.green_shift |
                        static_cast<uint32_t>(dac_to_8bit(c[2])) << f.blue_shift;
    }
}

const std::vector<int>& begins(const DisplayView* d, bool rows) {
    if (d->scaling == Scaling::crt) return rows ? d->crt.row_begin : d->crt.column_begin;
    return rows ? d->row_begin : d->column_begin;
}
const std::vector<int>& ends(const DisplayView* d, bool rows) {
    if (d->scaling == Scaling::crt) return rows ? d->crt.row_end : d->crt.column_end;
    return rows ? d->row_end : d->column_end;
}

// The state is what was drawn last.
bool unchanged(const DisplayView* d, const DisplayState& state) {
    if (state.text) {
        return d->shown.width == TEXT_WIDTH && d->shown_cells.size() == static_cast<size_t>(TEXT_COLUMNS * TEXT_ROWS) &&
               std::memcmp(d->shown_cells.data(), state.cells, d->shown_cells.size() * 2) == 0;
    }
    return d->shown.width == SOURCE_WIDTH && d->shown.height == SOURCE_HEIGHT &&
           std::memcmp(d->shown.dac, state.dac, sizeof d->shown.dac) == 0 &&
           std::memcmp(d->shown.indices.data(), state.video, static_cast<size_t>(SOURCE_WIDTH) * SOURCE_HEIGHT) == 0;
}

}  // namespace

void display_forget(DisplayView* display) { display->drawn = false; }

bool display_draw(DisplayView* d, const DisplayState& state, Scaling scaling, PixelFormat format, uint32_t* out, int width,
                  int height, int pitch) {
    d->changed.clear();
    // Most calls find nothing new (a still picture, 70 times a second): seen
    // without drawing the source again.
    if (d->drawn && scaling == d->scaling && width == d->width && height == d->height && unchanged(d, state))
        return false;
    static thread_local SourcePicture now;
    display_source(state, &now);
    if (state.text) d->shown_cells.assign(state.cells, state.cells + TEXT_COLUMNS * TEXT_ROWS);
    const bool layout = !d->drawn || scaling != d->scaling || width != d->width || height != d->height ||
                        now.width != d->shown.width || now.height != d->shown.height;
    const bool colours = layout || std::memcmp(now.dac, d->shown.dac, sizeof now.dac) != 0;
    if (!colours && now.indices == d->shown.indices) return false;
    if (layout) lay_out(d, scaling, width, height, now.width, now.height);
    const PictureArea& area = d->area;
    // The part of the area inside the output (an integer picture larger than the output is cut).
    const int left = std::max(0, -area.x), right = std::min(area.w, width - area.x);
    const int top = std::max(0, -area.y), bottom = std::min(area.h, height - area.y);
    uint32_t* origin = out + static_cast<ptrdiff_t>(area.y) * pitch + area.x;

    if (colours) {
        std::swap(d->shown, now);
        d->drawn = true;
        set_colours(d, format);
        for (int y = 0; y < height; ++y) {
            uint32_t* row = out + static_cast<size_t>(y) * pitch;
            if (y < area.y + top || y >= area.y + bottom) {
                std::fill(row, row + width, format.fixed);
            } else {
                std::fill(row, row + std::clamp(area.x, 0, width), format.fixed);
                std::fill(row + std::clamp(area.x + area.w, 0, width), row + width, format.fixed);
            }
        }
        if (left < right && top < bottom) {
            for (int y = 0; y < d->shown.height; ++y) spread_row(d, y, left, right);
            draw_rows(d, format, origin, pitch, top, bottom, left, right);
        }
        d->changed.push_back(OutputRect{0, 0, width, height});
        return true;
    }

    // Only pixels changed: each changed run of a source row (runs fewer than
    // MERGE_GAP unchanged pixels apart taken as one) is one rectangle, the
    // output rows the source row reaches over the columns the run reaches.
    // The starfield changes 160 pixels scattered over the rows: a rectangle
    // from a row's first change to its last would send most of the picture.
    constexpr int MERGE_GAP = 2;
    struct Piece {
        int y, l, r;
    };
    static thread_local std::vector<Piece> pieces;
    pieces.clear();
    const std::vector<int>&column_begin = begins(d, false), &column_end = ends(d, false);
    const std::vector<int>&row_begin = begins(d, true), &row_end = ends(d, true);
    const int w = d->shown.width;
    for (int y = 0; y < d->shown.height; ++y) {
        uint8_t* shown = d->shown.indices.data() + static_cast<size_t>(y) * w;
        const uint8_t* fresh = now.indices.data() + static_cast<size_t>(y) * w;
        if (std::memcmp(shown, fresh, static_cast<size_t>(w)) == 0) continue;
        for (int x = 0; x < w;) {
            while (x < w && shown[x] == fresh[x]) ++x;
            if (x == w) break;
            const int x0 = x;
            int x1 = x;  // the run's last changed pixel
            for (int gap = 0; x < w && gap < MERGE_GAP; ++x) {
                if (shown[x] != fresh[x]) {
                    x1 = x;
                    gap = 0;
                } else {
                    ++gap;
                }
            }
            x = x1 + 1;
            std::memcpy(shown + x0, fresh + x0, static_cast<size_t>(x1 - x0 + 1));
            // The columns the run reaches (a look that draws fewer columns
            // than the source has shows some source pixels in none).
            int reach_begin = column_begin[x0], reach_end = column_end[x1];
            for (int s = x0; s <= x1; ++s) {
                reach_begin = std::min(reach_begin, column_begin[s]);
                reach_end = std::max(reach_end, column_end[s]);
            }
            const int l = std::max(left, reach_begin), r = std::min(right, reach_end);
            if (l >= r) continue;
            spread_row(d, y, l, r);
            pieces.push_back(Piece{y, l, r});
        }
    }
    // Drawn once every changed row is spread: an output row that blends two
    // source rows takes both as they are now.
    for (const Piece& p : pieces) {
        const int o0 = std::max(top, row_begin[p.y]), o1 = std::min(bottom, row_end[p.y]);
        if (o0 >= o1) continue;
        draw_rows(d, format, origin, pitch, o0, o1, p.l, p.r);
        d->changed.push_back(OutputRect{area.x + p.l, area.y + o0, p.r - p.l, o1 - o0});
    }
    if (d->changed.empty()) return false;
    return true;
}
