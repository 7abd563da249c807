// Where each scaling puts the picture for windows of several shapes, and
// that the axis tables give every source pixel the same share of the screen.
#include <gtest/gtest.h>

#include <vector>

#include SCALING_HEADER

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
        if (s.second >= source) {
            ADD_FAILURE() << "second source pixel " << s.second << " of " << source;
            continue;
        }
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

// Every step names source pixels that are there, for every scaling and size
// of screen up to 16 times the source: the last screen pixel too.
TEST(Scaling, StepsStayInsideTheSource) {
    for (Scaling scaling : {Scaling::sharp, Scaling::nearest, Scaling::integer})
        for (int source : {1, 2, 3, 200, 320})
            for (int screen = 1; screen <= 16 * source && screen <= 2000; ++screen) {
                std::vector<AxisStep> steps(static_cast<size_t>(screen));
                scale_axis(scaling, source, screen, steps.data());
                for (int i = 0; i < screen; ++i)
                    ASSERT_TRUE(steps[i].first < source && steps[i].second < source)
                        << source << " -> " << screen << " at " << i;
            }
}

// Sharp enlarges by the whole number of times the source fits (rounded
// down), then stretches that the rest of the way: the blends sit where the
// whole-number blocks meet, weighted by how far the screen pixel's centre
// lies past the last of one block.
TEST(Scaling, SharpStepsForSmallAxes) {
    struct Case {
        int source, screen;
        std::vector<AxisStep> steps;
    };
    const Case cases[] = {
        {3, 8, {{0, 0, 0}, {0, 0, 0}, {0, 1, 96}, {1, 1, 0}, {1, 1, 0}, {1, 2, 160}, {2, 2, 0}, {2, 2, 0}}},
        {4, 10, {{0, 0, 0}, {0, 0, 0}, {0, 1, 128}, {1, 1, 0}, {1, 2, 25}, {1, 2, 230}, {2, 2, 0}, {2, 3, 128},
                 {3, 3, 0}, {3, 3, 0}}},
        {3, 6, {{0, 0, 0}, {0, 0, 0}, {1, 1, 0}, {1, 1, 0}, {2, 2, 0}, {2, 2, 0}}},  // exactly 2: no blends
    };
    for (const Case& c : cases) {
        std::vector<AxisStep> steps(static_cast<size_t>(c.screen));
        scale_axis(Scaling::sharp, c.source, c.screen, steps.data());
        for (int i = 0; i < c.screen; ++i) {
            EXPECT_EQ(steps[i].first, c.steps[i].first) << c.source << " -> " << c.screen << " at " << i;
            EXPECT_EQ(steps[i].second, c.steps[i].second) << c.source << " -> " << c.screen << " at " << i;
            EXPECT_EQ(steps[i].weight, c.steps[i].weight) << c.source << " -> " << c.screen << " at " << i;
        }
    }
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
