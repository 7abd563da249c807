// How the 320x200 frame fills a window: the area the picture takes, and for
// each screen column and row the one or two source pixels it shows.
//
//   sharp    every source pixel first made an integer block (the largest that
//            fits), then the whole scaled smoothly to the 4:3 area: all pixels
//            look the same size, with a blended line where a block meets the next
//   nearest  each screen pixel takes the nearest source pixel in the 4:3 area
//            (rows of unequal height where the scale is not a whole number)
//   integer  whole-number blocks only, the shape nearest to 4:3 that fits,
//            black around it
#pragma once
#include <cstdint>

enum class Scaling { sharp, nearest, integer };

constexpr int SOURCE_WIDTH = 320;
constexpr int SOURCE_HEIGHT = 200;

struct PictureArea {
    int x, y, w, h;
};

// Where the picture goes in a window of the given size (both at least 1).
PictureArea scaled_area(Scaling scaling, int width, int height);

// Along one axis: screen position i of the area shows source pixel first[i]
// blended with second[i], weight[i] / 256 of the second (0: first alone).
struct AxisStep {
    uint16_t first;
    uint16_t second;
    uint16_t weight;
};

// Fills steps[0 .. screen) for an axis of the area; source is 320 or 200.
void scale_axis(Scaling scaling, int source, int screen, AxisStep* steps);

// "sharp", "nearest" or "integer"; false for any other name.
bool scaling_by_name(const char* name, Scaling* scaling);
