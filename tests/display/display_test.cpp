// The display unit: a frame drawn in parts ends as the same frame drawn whole,
// in every look; the text screen's font, ninth column and colours.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "platform/display/display.h"
#include "platform/display/text_font.h"

namespace {

struct Frame {
    std::vector<uint8_t> video = std::vector<uint8_t>(64000);
    uint8_t dac[768];
};

Frame test_frame() {
    Frame f;
    uint32_t seed = 21;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0xFF; };
    for (auto& v : f.video) v = static_cast<uint8_t>(next());
    for (auto& c : f.dac) c = static_cast<uint8_t>(next() & 63);
    return f;
}

std::vector<uint32_t> draw_fresh(const DisplayState& state, Scaling look, int w, int h) {
    DisplayView d;
    std::vector<uint32_t> out(static_cast<size_t>(w) * h, 0x12345678u);
    EXPECT_TRUE(display_draw(&d, state, look, ARGB8888, out.data(), w, h, w));
    return out;
}

TEST(Display, ChangedPixelsDrawnInPartsEqualTheWholeFrame) {
    const struct {
        Scaling look;
        int w, h;
    } cases[] = {
        {Scaling::sharp, 960, 720},   {Scaling::sharp, 1000, 1000},  {Scaling::nearest, 1024, 768},
        {Scaling::integer, 1920, 1080}, {Scaling::integer, 100, 100},  // cut off: larger than the output
        {Scaling::crt, 960, 720},     {Scaling::crt, 1920, 1440},     {Scaling::crt, 1000, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(scaling_name(c.look)) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        Frame before = test_frame(), after = before;
        // A star or two (one in the middle, which every output shows), a run
        // at the left edge, the last pixel, a whole row.
        after.video[320 * 100 + 160] ^= 0x55;
        after.video[320 * 50 + 100] ^= 0x55;
        after.video[320 * 51 + 101] ^= 0x0F;
        for (int x = 0; x < 7; ++x) after.video[320 * 120 + x] ^= 0xFF;
        after.video[63999] ^= 1;
        for (int x = 0; x < 320; ++x) after.video[320 * 199 + x] = 3;
        DisplayView d;
        std::vector<uint32_t> out(static_cast<size_t>(c.w) * c.h);
        DisplayState state{false, before.video.data(), before.dac, nullptr};
        ASSERT_TRUE(display_draw(&d, state, c.look, ARGB8888, out.data(), c.w, c.h, c.w));
        const std::vector<uint32_t> old_out = out;
        EXPECT_FALSE(display_draw(&d, state, c.look, ARGB8888, out.data(), c.w, c.h, c.w)) << "the same state again";
        EXPECT_TRUE(d.changed.empty());

        state.video = after.video.data();
        state.dac = after.dac;
        ASSERT_TRUE(display_draw(&d, state, c.look, ARGB8888, out.data(), c.w, c.h, c.w));
        EXPECT_EQ(out, draw_fresh(state, c.look, c.w, c.h));
        // Every pixel that changed lies in a rectangle reported as changed, and
        // only pixels were redrawn, not the whole output.
        std::vector<bool> covered(out.size(), false);
        long area = 0;
        for (const OutputRect& r : d.changed) {
            area += static_cast<long>(r.w) * r.h;
            for (int y = r.y; y < r.y + r.h; ++y)
                for (int x = r.x; x < r.x + r.w; ++x) covered[static_cast<size_t>(y) * c.w + x] = true;
        }
        for (size_t i = 0; i < out.size(); ++i)
            if (out[i] != old_out[i]) {
                ASSERT_TRUE(covered[i]) << "pixel " << i % c.w << "," << i / c.w;
            }
        EXPECT_LT(area, static_cast<long>(out.size()) / 4);

        // New colours (a fade step: every entry scaled): everything again, as
        // a fresh view draws it.
        for (auto& v : after.dac) v = static_cast<uint8_t>(v * 23 >> 5);
        ASSERT_TRUE(display_draw(&d, state, c.look, ARGB8888, out.data(), c.w, c.h, c.w));
        ASSERT_EQ(d.changed.size(), 1u);
        EXPECT_EQ(d.changed[0].w * d.changed[0].h, c.w * c.h);
        EXPECT_EQ(out, draw_fresh(state, c.look, c.w, c.h));
    }
}

// Stars far apart on one row are sent apart: the output sent is about what
// the changed pixels cover, not the row between them.
TEST(Display, ChangesOfOneRowFarApartAreSeparateRectangles) {
    for (Scaling look : {Scaling::sharp, Scaling::nearest, Scaling::integer, Scaling::crt}) {
        SCOPED_TRACE(scaling_name(look));
        Frame before = test_frame(), after = before;
        for (int x : {10, 13, 160, 300}) after.video[320 * 80 + x] ^= 0x55;  // 3 pixels apart, then far
        DisplayView d;
        std::vector<uint32_t> out(960 * 720);
        DisplayState state{false, before.video.data(), before.dac, nullptr};
        ASSERT_TRUE(display_draw(&d, state, look, ARGB8888, out.data(), 960, 720, 960));
        state.video = after.video.data();
        ASSERT_TRUE(display_draw(&d, state, look, ARGB8888, out.data(), 960, 720, 960));
        EXPECT_EQ(out, draw_fresh(state, look, 960, 720));
        long area = 0;
        for (const OutputRect& r : d.changed) area += static_cast<long>(r.w) * r.h;
        EXPECT_GE(d.changed.size(), 4u);
        EXPECT_LT(area, 4 * 960 / 320 * 10 * 720 / 200 * 2);  // each pixel's block, with room for blends
    }
}

TEST(Display, PixelFormatPutsEachComponentAtItsShift) {
    Frame f = test_frame();
    std::memset(f.video.data(), 9, f.video.size());
    f.dac[27] = 63, f.dac[28] = 32, f.dac[29] = 0;  // colour 9
    DisplayView d;
    std::vector<uint32_t> out(640 * 480);
    const PixelFormat bgr{0, 8, 16, 0};
    display_draw(&d, DisplayState{false, f.video.data(), f.dac, nullptr}, Scaling::sharp, bgr, out.data(), 640, 480, 640);
    EXPECT_EQ(out[640 * 240 + 320], 0x0082FFu);  // 32 -> 130
}

std::vector<uint16_t> cells_with(std::initializer_list<std::pair<int, uint16_t>> set) {
    std::vector<uint16_t> cells(2000, 0x0720);
    for (auto [at, cell] : set) cells[at] = cell;
    return cells;
}

TEST(TextScreen, NinthColumnRepeatsOnlyForLineDrawingCharacters) {
    // Cells 0..: characters whose eighth column is lit in some row.
    const struct {
        int character;
        bool repeats;
    } cases[] = {{0xC4, true}, {0xC0, true}, {0xDF, true}, {0xDE, true}, {0xDB, true}, {0xCD, true},
                 {0x1A, false}, {0xAE, false}, {0xB2, false}, {0xB1, false}, {'_', false}, {0x0D, false}};
    std::vector<uint16_t> cells(2000, 0x0720);
    for (size_t i = 0; i < std::size(cases); ++i) cells[i] = static_cast<uint16_t>(0x1F00 | cases[i].character);
    SourcePicture picture;
    display_source(DisplayState{true, nullptr, nullptr, cells.data()}, &picture);
    ASSERT_EQ(picture.width, 720);
    ASSERT_EQ(picture.height, 400);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const int c = cases[i].character;
        bool lit_eighth = false;
        for (int y = 0; y < 16; ++y) {
            const uint8_t* row = picture.indices.data() + y * 720 + i * 9;
            const bool eighth = row[7] == 15, ninth = row[8] == 15;
            lit_eighth |= eighth;
            EXPECT_EQ(ninth, cases[i].repeats && eighth) << std::hex << c << " row " << y;
            if (!ninth) {
                EXPECT_EQ(row[8], 1) << "background";
            }
        }
        EXPECT_TRUE(lit_eighth) << std::hex << c << ": a case that shows nothing";
    }
}

TEST(TextScreen, AttributesGiveTheSixteenColours) {
    // 0xDB (full block) shows the foreground, a space the background; bit 7 blinks.
    const auto cells = cells_with({{0, 0x1EDB}, {1, 0x1E20}, {2, 0x9EDB}, {3, 0xC720}, {4, 0x06DB}, {5, 0x08DB}});
    SourcePicture p;
    display_source(DisplayState{true, nullptr, nullptr, cells.data()}, &p);
    const int expected[] = {14, 1, 14, 4, 6, 8};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(p.indices[5 * 720 + i * 9 + 3], expected[i]) << "cell " << i;
    const uint8_t want[16][3] = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
                                 {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                                 {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
    EXPECT_EQ(std::memcmp(p.dac, want, sizeof want), 0);
}

TEST(TextFont, EveryCharacterIsDrawnAndNoTwoAreAlike) {
    std::set<std::vector<uint8_t>> seen;
    for (int c = 0; c < 256; ++c) {
        const std::vector<uint8_t> rows(TEXT_FONT[c], TEXT_FONT[c] + 16);
        const bool blank = std::all_of(rows.begin(), rows.end(), [](uint8_t r) { return r == 0; });
        EXPECT_EQ(blank, c == 0 || c == 0x20 || c == 0xFF) << std::hex << c;
        if (!blank) {
            EXPECT_TRUE(seen.insert(rows).second) << std::hex << c << " looks like another character";
        }
    }
    for (int y = 0; y < 16; ++y) EXPECT_EQ(TEXT_FONT[0xDB][y], 0xFF);
}

TEST(TextScreen, IntegerBlocksForTheTallTextPixels) {
    // 1.35 times as tall as wide: 3x4 blocks where they fit, else the largest that do.
    const struct {
        int w, h;
        PictureArea expected;
    } cases[] = {{2160, 1620, {0, 10, 2160, 1600}}, {1920, 1080, {240, 140, 1440, 800}}, {720, 400, {0, 0, 720, 400}}};
    for (const auto& c : cases) {
        const PictureArea a = scaled_area_of(Scaling::integer, 720, 400, TEXT_PIXEL_SHAPE, c.w, c.h);
        EXPECT_EQ(a.x, c.expected.x) << c.w;
        EXPECT_EQ(a.y, c.expected.y) << c.w;
        EXPECT_EQ(a.w, c.expected.w) << c.w;
        EXPECT_EQ(a.h, c.expected.h) << c.w;
    }
}

}  // namespace

namespace {

// The screen switching between the text screen and mode 13h, and a text cell
// changing: each drawn as a fresh view draws it, the same state again nothing.
TEST(Display, TextScreenAndPictureFollowEachOther) {
    auto cells = cells_with({{0, 0x1E41}, {81, 0x0742}});
    const Frame frame = test_frame();
    const DisplayState text{true, nullptr, nullptr, cells.data()};
    const DisplayState picture{false, frame.video.data(), frame.dac, nullptr};
    for (Scaling look : {Scaling::sharp, Scaling::crt}) {
        SCOPED_TRACE(scaling_name(look));
        cells[81] = 0x0742;
        DisplayView d;
        std::vector<uint32_t> out(640 * 480);
        auto draw = [&](const DisplayState& s) { return display_draw(&d, s, look, ARGB8888, out.data(), 640, 480, 640); };
        EXPECT_TRUE(draw(text));
        EXPECT_FALSE(draw(text));
        cells[81] = 0x0743;
        EXPECT_TRUE(draw(text));
        EXPECT_EQ(out, draw_fresh(text, look, 640, 480));
        EXPECT_TRUE(draw(picture));
        EXPECT_EQ(out, draw_fresh(picture, look, 640, 480));
        EXPECT_TRUE(draw(text));
        EXPECT_EQ(out, draw_fresh(text, look, 640, 480));
        EXPECT_FALSE(draw(text));
    }
}

}  // namespace
