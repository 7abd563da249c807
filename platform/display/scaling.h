// How a source picture (mode 13h's 320x200, or the text screen's 720x400)
// fills an output: the area the picture takes, and for each output column
// and row the one or two source pixels it shows.
//
//   sharp    every source pixel first made an integer block (the largest that
//            fits), then the whole scaled smoothly to the 4:3 area: all pixels
//            look the same size, with a blended line where a block meets the next
//   nearest  each output pixel takes the nearest source pixel in the 4:3 area
//            (rows of unequal height where the scale is not a whole number)
//   integer  whole-number blocks only, the shape nearest to the monitor's
//            that fits, black around it
//   crt      the 4:3 area drawn as a VGA monitor's tube showed it (crt.h)
#pragma once
#include <cstdint>

enum class Scaling { sharp, nearest, integer, crt };

constexpr int SOURCE_WIDTH = 320;
constexpr int SOURCE_HEIGHT = 200;

// On a 4:3 monitor a mode 13h pixel is 1.2 times as tall as it is wide, a
// text mode pixel (720x400) 1.35 times.
constexpr double GRAPHICS_PIXEL_SHAPE = 1.2;
constexpr double TEXT_PIXEL_SHAPE = 1.35;

struct PictureArea {
    int x, y, w, h;
};

// Where the 320x200 picture goes in an output of the given size (both at least 1).
PictureArea scaled_area(Scaling scaling, int width, int height);
// The same for a source of any size whose pixels have the given shape (height / width).
PictureArea scaled_area_of(Scaling scaling, int source_width, int source_height, double pixel_shape, int width,
                           int height);

// Along one axis: output position i of the area shows source pixel first[i]
// blended with second[i], weight[i] / 256 of the second (0: first alone).
struct AxisStep {
    uint16_t first;
    uint16_t second;
    uint16_t weight;
};

// Fills steps[0 .. screen) for an axis of the area; source is its length in source pixels.
void scale_axis(Scaling scaling, int source, int screen, AxisStep* steps);

// "sharp", "nearest", "integer" or "crt"; false for any other name.
bool scaling_by_name(const char* name, Scaling* scaling);
const char* scaling_name(Scaling scaling);
