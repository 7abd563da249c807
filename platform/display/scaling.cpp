#include "platform/display/scaling.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The largest 4:3 rectangle centred in the window.
PictureArea four_by_three(int width, int height) {
    PictureArea area;
    if (static_cast<int64_t>(width) * 3 > static_cast<int64_t>(height) * 4) {
        area.h = height;
        area.w = height * 4 / 3;
    } else {
        area.w = width;
        area.h = width * 3 / 4;
    }
    area.x = (width - area.w) / 2;
    area.y = (height - area.h) / 2;
    return area;
}

double shape_error(int across, int down, double shape) {
    return std::fabs(std::log(static_cast<double>(down) / (across * shape)));
}

// Whole-number blocks: the tallest that fits whose shape stays within 30% of
// a VGA pixel's, its width the nearest whole number to that shape.
PictureArea integer_blocks(int source_width, int source_height, double shape, int width, int height) {
    const int most_across = width / source_width, most_down = height / source_height;
    int across = 1, down = 1;
    for (int d = most_down; d >= 1 && most_across >= 1; --d) {
        int a = static_cast<int>(d / shape);
        if (a < 1) a = 1;
        if (a + 1 <= most_across && shape_error(a + 1, d, shape) < shape_error(a, d, shape)) ++a;
        if (a > most_across) a = most_across;
        // None close enough (the text screen's tall pixels in a small
        // output): the largest blocks that fit, in the nearest shape.
        if (d == most_down) across = a, down = d;
        if (shape_error(a, d, shape) <= std::log(1.3)) {
            across = a;
            down = d;
            break;
        }
    }
    PictureArea area;
    area.w = source_width * across;
    area.h = source_height * down;
    area.x = (width - area.w) / 2;
    area.y = (height - area.h) / 2;
    return area;
}

}  // namespace

PictureArea scaled_area_of(Scaling scaling, int source_width, int source_height, double pixel_shape, int width,
                           int height) {
    if (scaling == Scaling::integer) return integer_blocks(source_width, source_height, pixel_shape, width, height);
    return four_by_three(width, height);
}

PictureArea scaled_area(Scaling scaling, int width, int height) {
    return scaled_area_of(scaling, SOURCE_WIDTH, SOURCE_HEIGHT, GRAPHICS_PIXEL_SHAPE, width, height);
}

void scale_axis(Scaling scaling, int source, int screen, AxisStep* steps) {
    if (screen <= 0) return;
    // sharp: the source made `block` times larger first (a whole number, at
    // least 1), then that stretched linearly over the screen, each screen
    // pixel's centre sampled between the two nearest enlarged pixels.
    int block = screen / source;
    if (block < 1) block = 1;
    const int64_t enlarged = static_cast<int64_t>(block) * source;
    for (int i = 0; i < screen; ++i) {
        AxisStep& step = steps[i];
        if (scaling != Scaling::sharp || enlarged == screen) {
            const auto s = static_cast<uint16_t>(static_cast<int64_t>(i) * source / screen);
            step = AxisStep{s, s, 0};
            continue;
        }
        // Position in enlarged pixels, in units of 1 / (2 * screen).
        int64_t at = (2 * static_cast<int64_t>(i) + 1) * enlarged - screen;
        if (at < 0) at = 0;
        const int64_t whole = at / (2 * screen);
        const int64_t next = whole + 1 < enlarged ? whole + 1 : whole;
        const auto first = static_cast<uint16_t>(whole / block);
        const auto second = static_cast<uint16_t>(next / block);
        auto weight = static_cast<uint16_t>((at % (2 * screen)) * 256 / (2 * screen));
        if (first == second) weight = 0;
        step = AxisStep{first, second, weight};
    }
}

bool scaling_by_name(const char* name, Scaling* scaling) {
    if (std::strcmp(name, "sharp") == 0) *scaling = Scaling::sharp;
    else if (std::strcmp(name, "nearest") == 0) *scaling = Scaling::nearest;
    else if (std::strcmp(name, "integer") == 0) *scaling = Scaling::integer;
    else if (std::strcmp(name, "crt") == 0) *scaling = Scaling::crt;
    else return false;
    return true;
}

const char* scaling_name(Scaling scaling) {
    switch (scaling) {
        case Scaling::sharp: return "sharp";
        case Scaling::nearest: return "nearest";
        case Scaling::integer: return "integer";
        case Scaling::crt: return "crt";
    }
    return "sharp";
}
