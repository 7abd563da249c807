// The desktop machine's surface path: where GL would only rasterise in
// software, the frame is scaled here into the window's own 32-bit surface
// through two axis tables (scaling.h): each source row is first spread across
// the picture's width (row_across), then each screen row is one such row or a
// blend of two. When only some pixels changed under the same colours (the
// starfield moves a few dozen a frame) only the screen spans they reach are
// drawn and sent.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/sdl/desktop.h"
#include "platform/sdl/desktop_machine.h"

namespace desktop {

namespace {

uint32_t surface_colours[256];
PictureArea surface_area;
int surface_w = -1, surface_h = -1;
Scaling surface_scaling = Scaling::sharp;
std::vector<AxisStep> column_steps, row_steps;
// For each source column / row: the screen columns / rows it reaches, [begin, end).
std::vector<int> column_begin, column_end, row_begin, row_end;
std::vector<uint32_t> row_across;  // HEIGHT rows of surface_area.w pixels

// weight / 256 of b, the rest of a; each byte on its own (any 32-bit format).
inline uint32_t blend(uint32_t a, uint32_t b, uint32_t weight) {
    const uint32_t keep = 256 - weight;
    const uint32_t low = (((a & 0x00FF00FFu) * keep + (b & 0x00FF00FFu) * weight) >> 8) & 0x00FF00FFu;
    const uint32_t high = (((a >> 8) & 0x00FF00FFu) * keep + ((b >> 8) & 0x00FF00FFu) * weight) & 0xFF00FF00u;
    return low | high;
}

void reach_of(const std::vector<AxisStep>& steps, int source, std::vector<int>& begin, std::vector<int>& end) {
    begin.assign(static_cast<size_t>(source), 0);
    end.assign(static_cast<size_t>(source), 0);
    std::vector<bool> seen(static_cast<size_t>(source), false);
    for (int i = 0; i < static_cast<int>(steps.size()); ++i) {
        const int touched[2] = {steps[i].first, steps[i].weight != 0 ? steps[i].second : steps[i].first};
        for (int s : touched) {
            if (!seen[s]) begin[s] = i;
            seen[s] = true;
            end[s] = i + 1;
        }
    }
}

void lay_out_surface(SDL_Surface* surface) {
    if (surface->w == surface_w && surface->h == surface_h && surface_scaling == desktop_choices.scaling) return;
    surface_w = surface->w;
    surface_h = surface->h;
    surface_scaling = desktop_choices.scaling;
    surface_area = scaled_area(surface_scaling, surface->w, surface->h);
    column_steps.resize(static_cast<size_t>(surface_area.w));
    row_steps.resize(static_cast<size_t>(surface_area.h));
    scale_axis(surface_scaling, WIDTH, surface_area.w, column_steps.data());
    scale_axis(surface_scaling, HEIGHT, surface_area.h, row_steps.data());
    reach_of(column_steps, WIDTH, column_begin, column_end);
    reach_of(row_steps, HEIGHT, row_begin, row_end);
    row_across.assign(static_cast<size_t>(surface_area.w) * HEIGHT, 0);
}

// Source row y spread across screen columns [left, right) of the picture.
void spread_row(int y, int left, int right) {
    const uint8_t* source = shown_video + y * WIDTH;
    uint32_t* out = row_across.data() + static_cast<size_t>(y) * surface_area.w;
    for (int x = left; x < right; ++x) {
        const AxisStep& step = column_steps[x];
        const uint32_t a = surface_colours[source[step.first]];
        out[x] = step.weight == 0 ? a : blend(a, surface_colours[source[step.second]], step.weight);
    }
}

// Screen rows [top, bottom) of the picture, columns [left, right).
void draw_rows(SDL_Surface* surface, int top, int bottom, int left, int right) {
    auto* pixels = static_cast<uint8_t*>(surface->pixels);
    const size_t across = static_cast<size_t>(surface_area.w);
    for (int r = top; r < bottom; ++r) {
        const AxisStep& step = row_steps[r];
        auto* row = reinterpret_cast<uint32_t*>(pixels + static_cast<size_t>(surface_area.y + r) * surface->pitch) +
                    surface_area.x;
        const uint32_t* __restrict a = row_across.data() + step.first * across;
        if (step.weight == 0) {
            std::memcpy(row + left, a + left, static_cast<size_t>(right - left) * 4);
            continue;
        }
        // Byte by byte in 16 bits: a * keep + b * weight stays below 65536,
        // and the loop vectorises into 16-bit multiplies.
        const auto* __restrict from = reinterpret_cast<const uint8_t*>(a + left);
        const auto* __restrict to = reinterpret_cast<const uint8_t*>(row_across.data() + step.second * across + left);
        auto* __restrict out = reinterpret_cast<uint8_t*>(row + left);
        const auto weight = static_cast<uint16_t>(step.weight), keep = static_cast<uint16_t>(256 - step.weight);
        const int bytes = (right - left) * 4;
        for (int i = 0; i < bytes; ++i)
            out[i] = static_cast<uint8_t>(static_cast<uint16_t>(from[i] * keep + to[i] * weight) >> 8);
    }
}

}  // namespace

bool surface_laid_out(const SDL_Surface* surface) {
    return surface->w == surface_w && surface->h == surface_h && surface_scaling == desktop_choices.scaling;
}

void draw_whole_surface(SDL_Surface* surface, const uint32_t* colours) {
    std::memcpy(surface_colours, colours, sizeof surface_colours);
    lay_out_surface(surface);
    if (surface_area.w <= 0 || surface_area.h <= 0) return;
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
    // Black around the picture; the picture's own pixels are all drawn anew.
    const PictureArea& area = surface_area;
    auto* pixels = static_cast<uint8_t*>(surface->pixels);
    for (int y = 0; y < surface->h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(pixels + static_cast<size_t>(y) * surface->pitch);
        if (y < area.y || y >= area.y + area.h) {
            std::memset(row, 0, static_cast<size_t>(surface->w) * 4);
        } else {
            std::memset(row, 0, static_cast<size_t>(area.x) * 4);
            std::memset(row + area.x + area.w, 0, static_cast<size_t>(surface->w - area.x - area.w) * 4);
        }
    }
    for (int y = 0; y < HEIGHT; ++y) spread_row(y, 0, area.w);
    draw_rows(surface, 0, area.h, 0, area.w);
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    SDL_UpdateWindowSurface(window);
}

void draw_changes_into_surface(SDL_Surface* surface) {
    int left[HEIGHT], right[HEIGHT];  // changed screen columns of each source row
    bool changed = false;
    for (int y = 0; y < HEIGHT; ++y) {
        left[y] = right[y] = 0;
        uint8_t* shown = shown_video + y * WIDTH;
        const uint8_t* now = video_memory + y * WIDTH;
        if (std::memcmp(shown, now, WIDTH) == 0) continue;
        int x0 = 0, x1 = WIDTH - 1;
        while (shown[x0] == now[x0]) ++x0;
        while (shown[x1] == now[x1]) --x1;
        std::memcpy(shown + x0, now + x0, static_cast<size_t>(x1 - x0 + 1));
        left[y] = column_begin[x0];
        right[y] = column_end[x1];
        spread_row(y, left[y], right[y]);
        changed = true;
    }
    if (!changed) return;
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
    SDL_Rect rects[HEIGHT];
    int count = 0;
    for (int y = 0; y < HEIGHT; ++y) {
        if (right[y] <= left[y]) continue;
        // A blended screen row also shows its neighbour's columns.
        int l = left[y], r = right[y];
        if (y > 0 && right[y - 1] > left[y - 1]) l = std::min(l, left[y - 1]), r = std::max(r, right[y - 1]);
        if (y + 1 < HEIGHT && right[y + 1] > left[y + 1]) l = std::min(l, left[y + 1]), r = std::max(r, right[y + 1]);
        draw_rows(surface, row_begin[y], row_end[y], l, r);
        rects[count++] = SDL_Rect{surface_area.x + l, surface_area.y + row_begin[y], r - l, row_end[y] - row_begin[y]};
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    if (count > 0) SDL_UpdateWindowSurfaceRects(window, rects, count);
}

}  // namespace desktop
