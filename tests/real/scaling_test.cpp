// Where each scaling puts the picture for windows of several shapes, and
// that the axis tables give every source pixel the same share of the screen.
#include <gtest/gtest.h>

#include <vector>

#include "platform/sdl/scaling.h"

namespace {

struct AreaCase {
    Scaling scaling;
    int width, height;
    PictureArea expected;
};

TEST(Scaling, PictureAreas) {
    const AreaCase cases[] = {
        {Scaling::sharp, 960, 720, {0, 0, 960, 720}},
        {Scaling::sharp, 1920, 1080, {240, 0, 1440, 1080}},  // bars left and right
        {Scaling::nearest, 1000, 1000, {0, 125, 1000, 750}},  // bars above and below
        {Scaling::integer, 960, 720, {0, 60, 960, 600}},       // 3x3: 3x3.6 does not exist
        {Scaling::integer, 1920, 1080, {320, 40, 1280, 1000}},  // 4x5, nearly a VGA pixel's shape
        {Scaling::integer, 1600, 1200, {0, 0, 1600, 1200}},    // 5x6: exactly 4:3
        {Scaling::integer, 640, 1080, {0, 240, 640, 600}},     // narrow: 2x3, not a 2x5 sliver
        {Scaling::integer, 320, 240, {0, 20, 320, 200}},
        {Scaling::integer, 100, 100, {-110, -50, 320, 200}},  // too small: 1x1, cut off
    };
    for (const AreaCase& c : cases) {
        const PictureArea area = scaled_area(c.scaling, c.width, c.height);
        EXPECT_EQ(area.x, c.expected.x) << c.width << "x" << c.height;
        EXPECT_EQ(area.y, c.expected.y) << c.width << "x" << c.height;
        EXPECT_EQ(area.w, c.expected.w) << c.width << "x" << c.height;
        EXPECT_EQ(area.h, c.expected.h) << c.width << "x" << c.height;
    }
}

// Each source pixel's share of the screen along one axis: a screen pixel
// gives 1 - weight to its first source pixel and weight to its second.
std::vector<double> shares(Scaling scaling, int source, int screen) {
    std::vector<AxisStep> steps(static_cast<size_t>(screen));
    scale_axis(scaling, source, screen, steps.data());
    std::vector<double> share(static_cast<size_t>(source), 0.0);
    for (const AxisStep& s : steps) {
        EXPECT_LT(s.first, source);
        EXPECT_LE(s.second, s.first + 1);  // only neighbours blend
        EXPECT_LT(s.weight, 256);
        share[s.first] += 1 - s.weight / 256.0;
        share[s.second] += s.weight / 256.0;
    }
    return share;
}

TEST(Scaling, SharpAndIntegerGiveEveryPixelTheSameSize) {
    struct Axis {
        Scaling scaling;
        int source, screen;
        double most_off;  // from screen / source
    } axes[] = {
        {Scaling::sharp, 200, 720, 0.2},  {Scaling::sharp, 320, 1024, 0.05}, {Scaling::sharp, 200, 1080, 0.2},
        {Scaling::sharp, 320, 960, 0.0},  {Scaling::integer, 200, 600, 0.0}, {Scaling::integer, 320, 1280, 0.0},
    };
    for (const Axis& a : axes) {
        const std::vector<double> share = shares(a.scaling, a.source, a.screen);
        const double size = static_cast<double>(a.screen) / a.source;
        // The first and last pixels keep the clamped edge; the rest are alike.
        for (int i = 1; i + 1 < a.source; ++i)
            EXPECT_NEAR(share[i], size, a.most_off + 1e-9) << a.source << " -> " << a.screen << " at " << i;
    }
    // Nearest at 3.6 rows a pixel: rows of 3 and of 4, the fault sharp mends.
    const std::vector<double> nearest = shares(Scaling::nearest, 200, 720);
    double low = 10, high = 0;
    for (double s : nearest) low = std::min(low, s), high = std::max(high, s);
    EXPECT_EQ(low, 3.0);
    EXPECT_EQ(high, 4.0);
}

TEST(Scaling, Names) {
    Scaling s = Scaling::nearest;
    EXPECT_TRUE(scaling_by_name("sharp", &s));
    EXPECT_EQ(s, Scaling::sharp);
    EXPECT_TRUE(scaling_by_name("integer", &s));
    EXPECT_EQ(s, Scaling::integer);
    EXPECT_FALSE(scaling_by_name("Sharp", &s));
    EXPECT_FALSE(scaling_by_name("", &s));
    EXPECT_EQ(s, Scaling::integer);
}

}  // namespace
