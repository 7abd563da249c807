// The bitmap font: file reading and its limits, the text cursor rules, glyph
// and shadow composition, and the shipped teasreel.fon.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "graphics/font.h"
#include "graphics/vga.h"
#include "platform/pc.h"
#include "platform/sim/sim.h"
#include "show/info_texts.h"

namespace {

// A font built in code: glyphs drawn as rows of '#' and '.'.
struct TestFont {
    // Zeroed, so a code that gets no glyph has width 0, height 0 and offset 0, and all flags start
    // clear.
    FontHeader header{};
    std::vector<uint8_t> bits;

    TestFont(int line_height = 10, int space = 3, int spacing = 1) {
        header.head_bytes = sizeof(FontHeader);
        header.line_height = static_cast<uint8_t>(line_height);
        header.space_width = static_cast<uint8_t>(space);
        header.char_spacing = static_cast<uint8_t>(spacing);
    }
    // Lies outside the range of int8_t, so it can't be mistaken for a real ascent, which may be
    // negative for a glyph below the baseline.
    static constexpr int ON_BASELINE = 999;  // ascent = number of rows
    // Appends the bitmap to `bits` and points the code's offset at it; the returned reference lets
    // calls be chained. The width comes from the first row unless it is given, which a glyph
    // without rows needs if it is to be wider than 1.
    TestFont& glyph(int code, std::vector<std::string> rows, int ascent = ON_BASELINE, int width = -1) {
        int w = width >= 0 ? width : rows.empty() ? 1 : static_cast<int>(rows[0].size());
        header.widths[code] = static_cast<uint8_t>(w);
        header.heights[code] = static_cast<uint8_t>(rows.size());
        header.ascents[code] = static_cast<int8_t>(ascent != ON_BASELINE ? ascent : static_cast<int>(rows.size()));
        header.bitmap_offsets[code] = static_cast<uint16_t>(bits.size());
        for (const std::string& row : rows)
            for (int byte = 0; byte < (w + 7) / 8; ++byte) {
                uint8_t value = 0;
                // The leftmost pixel goes into bit 0, so "#.." becomes 1 and "..#" becomes 4. Rows
                // shorter than the width are filled with clear bits.
                for (int k = 0; k < 8 && byte * 8 + k < w; ++k)
                    if (byte * 8 + k < static_cast<int>(row.size()) && row[byte * 8 + k] == '#')
                        value |= static_cast<uint8_t>(1 << k);
                bits.push_back(value);
            }
        header.bitmap_size = static_cast<uint16_t>(bits.size());
        return *this;
    }
    // A font file is the header as it lies in memory with the bitmap bytes straight after it.
    std::string bytes() const {
        std::string out(reinterpret_cast<const char*>(&header), sizeof header);
        out.append(reinterpret_cast<const char*>(bits.data()), bits.size());
        return out;
    }
    // Straight into the font areas, as a successful read leaves them.
    void install() const {
        // Skips the checks of read_font_file, so a test can draw with a header that a read would
        // refuse. It copies the header, so a later change to this object needs another install().
        font_header = header;
        std::memset(glyph_bits, 0, sizeof glyph_bits);
        // The data pointer of an empty vector may be null, which memcpy must not be given even for
        // 0 bytes.
        if (!bits.empty()) std::memcpy(glyph_bits, bits.data(), bits.size());
    }
};

std::string temp_path(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("font_test_" + name)).string();
}

void write_file(const std::string& path, const std::string& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

uint8_t pixel(int x, int y) { return screen[y * 320 + x]; }

// Every pixel that differs from colour `ground`, as (x, y, colour).
std::set<std::tuple<int, int, int>> painted(uint8_t ground = 0) {
    std::set<std::tuple<int, int, int>> out;
    for (int i = 0; i < 64000; ++i)
        if (screen[i] != ground) out.insert({i % 320, i / 320, screen[i]});
    return out;
}

class Font : public ::testing::Test {
protected:
    void SetUp() override {
        // The font and the text settings are globals that sim_reset() doesn't clear, so they are
        // put back by hand below. Tests that call sim_reset() half way rely on this: they get an
        // empty screen and keep their font.
        sim_reset();
        set_graphics_mode();
        std::memset(&font_header, 0, sizeof font_header);
        std::memset(glyph_bits, 0, sizeof glyph_bits);
        text_x = text_y = 0;
        text_colour = 15;
        shadow_colour = 1;
        shadow_distance = 1;
    }
};

TEST_F(Font, CursorRowIsRaisedToLineHeight) {
    TestFont().glyph('A', {"#"}).install();
    draw_text(20, 5, 7, 0, "A");
    EXPECT_EQ(pixel(20, 10), 7);  // baseline 10, not 5
    EXPECT_EQ(painted().size(), 1u);
    set_text_cursor(0, 150);
    EXPECT_EQ(text_y, 150);
    set_text_cursor(0, -40);
    EXPECT_EQ(text_y, 10);
}

TEST_F(Font, Flag0DrawsLowerCaseWithCapitals) {
    // Distinct widths show which glyph moved the cursor.
    TestFont font;
    font.glyph('O', {"###"}).glyph('F', {"##"}).glyph('o', {"#"}).glyph('f', {"#"});
    font.glyph('1', {"#"}).glyph('3', {"#"});
    font.install();
    draw_text(100, 50, 9, 0, "of 13");
    // Each glyph moves the cursor by its width plus the spacing of 1; the space moves it by
    // space_width alone. With the capitals, 'O' and 'F' give 4 and 3 in place of 2 and 2.
    EXPECT_EQ(text_x, 100 + 2 + 2 + 3 + 2 + 2);
    EXPECT_EQ(pixel(101, 50), 0);  // 'o' is one pixel wide

    font.header.flags = 1;
    font.install();
    sim_reset();
    set_graphics_mode();
    draw_text(100, 50, 9, 0, "of 13");
    EXPECT_EQ(text_x, 100 + 4 + 3 + 3 + 2 + 2);
    // 'O' fills columns 100 to 102 and 'F' 104 and 105, with the spacing at 103.
    for (int x : {100, 101, 102, 104, 105}) EXPECT_EQ(pixel(x, 50), 9) << x;
}

TEST_F(Font, ControlCodesAndHighBytesDrawNothing) {
    TestFont font(12, 4, 1);
    font.glyph('A', {"#"});
    // Glyphs for high bytes and controls must stay unused.
    for (int c : {9, 10, 13, 0x80, 0xE9, 0xFF}) font.glyph(c, {"####", "####"});
    font.install();
    struct Case {
        const char* text;
        int x, y;
    } cases[] = {
        {"\x80", 100, 50}, {"\xE9\xFF", 100, 50}, {"\t", 100, 50}, {"\r", 0, 50},
        {"\n", 100, 62},   {" ", 104, 50},        {"\x01\x1F", 100, 50},
    };
    for (const Case& c : cases) {
        draw_text(100, 50, 7, 3, c.text);
        EXPECT_EQ(text_x, c.x) << testing::PrintToString(c.text);
        EXPECT_EQ(text_y, c.y) << testing::PrintToString(c.text);
    }
    EXPECT_TRUE(painted().empty());
    // A space at the right edge never wraps.
    draw_text(318, 50, 7, 3, "   ");
    // Three spaces of 4 pixels: 318 + 12 = 330.
    EXPECT_EQ(text_x, 330);
    EXPECT_EQ(text_y, 50);
}

TEST_F(Font, WrapWhenTheBoxReachesColumn319) {
    TestFont font(10, 3, 1);
    font.glyph('A', {"#####"});  // w 5 + shadow 1: box 6 wide
    font.install();
    struct Case {
        int x;
        int drawn_x, drawn_y;
    } cases[] = {{313, 313, 50}, {314, 0, 60}, {319, 0, 60}, {400, 0, 60}};
    // At x 313 the box of 6 fills columns 313 to 318 and stays. At 314 it would reach column 319,
    // so the glyph goes to column 0, one line height down.
    for (const Case& c : cases) {
        sim_reset();
        set_graphics_mode();
        draw_text(static_cast<int16_t>(c.x), 50, 7, 3, "A");
        EXPECT_EQ(pixel(c.drawn_x, c.drawn_y), 7) << c.x;
        EXPECT_EQ(pixel(c.drawn_x + 5, c.drawn_y + 1), 3) << c.x;  // box's last column
        // The advance is width 5 plus spacing 1. The shadow doesn't count in it, though the box
        // happens to be 6 wide too.
        EXPECT_EQ(text_x, c.drawn_x + 6) << c.x;
        EXPECT_EQ(text_y, c.drawn_y) << c.x;
    }
}

TEST_F(Font, WrapBelowRow199GoesBackToTheFirstLine) {
    TestFont font(10, 3, 1);
    font.glyph('A', {"##"});
    font.install();
    // The box would fill 317 to 319, so it wraps; 195 + 10 = 205 is below the screen, so the row
    // becomes the line height, 10.
    draw_text(317, 195, 7, 3, "A");  // wraps to 205
    EXPECT_EQ(pixel(0, 10), 7);
    EXPECT_EQ(text_x, 3);
    EXPECT_EQ(text_y, 10);

    // The line feed itself leaves the cursor at 205; the next glyph makes the correction. That
    // also takes x back to 0, although 'A' would have fitted at 40.
    draw_text(40, 195, 7, 3, "\nA");  // the line feed leaves 205
    EXPECT_EQ(pixel(0, 10), 7);
    EXPECT_EQ(text_x, 3);
    EXPECT_EQ(text_y, 10);

    draw_text(40, 199, 7, 0, "A");  // 199 itself stays
    EXPECT_EQ(pixel(40, 199), 7);
    EXPECT_EQ(text_y, 199);
}

TEST_F(Font, HeightZeroGlyphOnlyAdvances) {
    TestFont font(10, 3, 2);
    font.glyph('A', {}, 0, 3);
    font.glyph('B', {}, 0, 3);
    font.header.bitmap_offsets['B'] = 60000;  // far past the bitmap: it has no rows to read there
    font.install();
    draw_text(100, 50, 7, 3, "AB");
    EXPECT_EQ(text_x, 110);
    EXPECT_TRUE(painted().empty());
    // Width 3 plus shadow 1 reaches column 319, so even a glyph without rows wraps: x ends at 0 +
    // 3 + 2 = 5.
    draw_text(316, 50, 7, 3, "A");  // the wrap test still applies
    EXPECT_EQ(text_x, 5);
    EXPECT_EQ(text_y, 60);
    shadow_off();  // a box of height 0
    draw_text(10, 50, 7, 3, "A");
    EXPECT_EQ(text_x, 15);
    EXPECT_TRUE(painted().empty());
}

TEST_F(Font, ShadowDistanceIsClamped) {
    struct Case {
        int16_t in, out;
    } cases[] = {{-300, 1}, {0, 1}, {1, 1}, {5, 5}, {10, 10}, {11, 10}, {25, 10}};
    for (const Case& c : cases) {
        // The setter keeps the distance within 1 to 10, so asking it for 0 gives 1; turning the
        // shadow off takes shadow_off().
        set_shadow_distance(c.in);
        EXPECT_EQ(shadow_distance, c.out) << c.in;
    }
    shadow_off();
    EXPECT_EQ(shadow_distance, 0);
}

TEST_F(Font, OnePixelGlyphMakesATwoByTwoBox) {
    TestFont().glyph('.', {"#"}).install();
    // A ground colour other than 0 shows the difference between a pixel left alone and one painted
    // with 0. The other two corners of the box must keep this 4.
    std::memset(screen, 4, 64000);
    draw_text(30, 40, 0x107, 0x209, ".");  // only the low 8 bits are drawn
    auto changed = painted(4);
    std::set<std::tuple<int, int, int>> expected = {{30, 40, 7}, {31, 41, 9}};
    EXPECT_EQ(changed, expected);
    EXPECT_EQ(text_x, 32);
}

TEST_F(Font, GlyphPixelsWinOverShadowAndShadowColour0IsTransparent) {
    TestFont font;
    font.glyph('\\', {"#..", ".#.", "..#"});
    font.install();
    std::memset(screen, 4, 64000);
    draw_text(10, 20, 7, 9, "\\");  // rows 18..20
    // The shadow is the glyph moved one right and one down. The shadows of the first two pixels
    // fall on glyph pixels and lose; only that of (12, 20) is seen, at (13, 21).
    std::set<std::tuple<int, int, int>> expected = {{10, 18, 7}, {11, 19, 7}, {12, 20, 7}, {13, 21, 9}};
    EXPECT_EQ(painted(4), expected);

    std::memset(screen, 4, 64000);
    draw_text(10, 20, 7, 0, "\\");
    expected = {{10, 18, 7}, {11, 19, 7}, {12, 20, 7}};
    EXPECT_EQ(painted(4), expected);

    // A wider shadow lands beside the glyph; the next glyph's box covers the
    // last shadow columns only where it has pixels of its own.
    font.glyph('A', {"##", "##"});
    font.install();
    std::memset(screen, 4, 64000);
    set_shadow_distance(2);
    // With width 2 and spacing 1 the second glyph starts at 13, on rows 19 and 20. The first one's
    // shadow covers columns 12 and 13 on rows 21 and 22, so (12, 19) lies between the glyphs and
    // keeps the ground colour.
    draw_text(10, 20, 7, 9, "AA");
    EXPECT_EQ(pixel(12, 21), 9);
    EXPECT_EQ(pixel(13, 19), 7);  // second glyph starts at 13
    EXPECT_EQ(pixel(12, 19), 4);
    EXPECT_EQ(pixel(15, 22), 9);
}

TEST_F(Font, RowsOffTheScreenAreClipped) {
    // A line height of 1 is needed here, or the baseline of 1 would be raised and no row would be
    // above the screen.
    TestFont font(1, 3, 1);
    font.glyph('I', {"#", "#", "#", "#"});  // stands on the baseline: rows y-3..y
    font.glyph('_', {"##"}, -20);           // 21 rows below the baseline
    font.install();
    draw_text(50, 1, 7, 9, "I");  // rows -2..1 and shadow -1..2
    std::set<std::tuple<int, int, int>> expected = {{50, 0, 7}, {50, 1, 7}, {51, 0, 9}, {51, 1, 9}, {51, 2, 9}};
    EXPECT_EQ(painted(), expected);

    sim_reset();
    set_graphics_mode();
    // The top row is y + 1 - ascent: 190 + 1 + 20 = 211.
    draw_text(50, 190, 7, 9, "_");  // top row 211
    EXPECT_TRUE(painted().empty());
    // The glyph is in column -3 and its shadow in -2, so nothing shows, yet the cursor still moves
    // by 2 to -1. Started at -1, the glyph is hidden and its shadow falls in column 0.
    draw_text(-3, 100, 7, 9, "I");  // columns left of 0
    EXPECT_TRUE(painted().empty());
    EXPECT_EQ(text_x, -1);
    draw_text(-1, 100, 7, 9, "I");
    expected = {{0, 98, 9}, {0, 99, 9}, {0, 100, 9}, {0, 101, 9}};
    EXPECT_EQ(painted(), expected);
}

TEST_F(Font, ShadowTooWideForTheBoxDrawsNothingButAdvances) {
    TestFont font;
    font.glyph('A', {"#####", "#####", "#####", "#####", "#####", "#####", "#####"});
    font.install();
    // The box grows with the shadow at drawing time, so a glyph that is fine at distance 1 can be
    // too big here. It is left out whole, but each 'A' still moves the cursor by 5 + 1.
    set_shadow_distance(10);  // 15 x 17 > 128
    draw_text(100, 50, 7, 9, "AA");
    EXPECT_TRUE(painted().empty());
    EXPECT_EQ(text_x, 112);
    set_shadow_distance(3);  // 8 x 10 fits
    draw_text(100, 50, 7, 9, "A");
    EXPECT_EQ(pixel(100, 44), 7);
    EXPECT_EQ(pixel(107, 53), 9);
}

TEST_F(Font, ReadsAFileAndMissingOrBrokenFilesChangeNothing) {
    TestFont good;
    good.glyph('A', {".#.", "#.#", "###"}).glyph('B', {"##", "##"});
    // Limits are taken with a shadow of 1: (15 + 1) x (7 + 1) = 128 bytes, exactly the largest
    // box.
    good.glyph('C', std::vector<std::string>(7, "###############"));  // 16 x 8: just fits
    std::string path = temp_path("good.fon");
    write_file(path, good.bytes());
    ASSERT_EQ(read_font_file(path.c_str()), 1);
    EXPECT_EQ(std::memcmp(&font_header, &good.header, sizeof font_header), 0);
    EXPECT_EQ(std::memcmp(glyph_bits, good.bits.data(), good.bits.size()), 0);

    EXPECT_EQ(read_font_file(temp_path("missing.fon").c_str()), 0);

    struct Case {
        const char* what;
        void (*spoil)(TestFont&);
    } cases[] = {
        {"bitmap_size over 875", [](TestFont& f) { f.header.bitmap_size = 876; f.bits.resize(876); }},
        {"bitmap past bitmap_size", [](TestFont& f) { f.header.bitmap_offsets['A'] = f.header.bitmap_size - 1; }},
        {"offset far outside", [](TestFont& f) { f.header.bitmap_offsets['B'] = 60000; }},
        {"box over 128 bytes", [](TestFont& f) {
             f.bits.resize(800);  // room for the bitmap: only the box is too big
             f.header.bitmap_size = 800;
             // (20 + 1) x (6 + 1) = 147, over 128, while the bitmap needs only 6 x 3 = 18 bytes.
             f.header.widths['A'] = 20;
             f.header.heights['A'] = 6;
         }},
        {"width 255", [](TestFont& f) { f.header.widths['B'] = 255; }},
        {"tall glyph", [](TestFont& f) { f.header.heights['B'] = 200; }},
    };
    for (const Case& c : cases) {
        TestFont bad;
        bad.glyph('A', {"#", "#"}).glyph('B', {"#"});
        // Differs from the line height of the good font, so even a header that was copied before
        // it was refused would show in the comparison below.
        bad.header.line_height = 33;
        c.spoil(bad);
        std::string bad_path = temp_path("bad.fon");
        write_file(bad_path, bad.bytes());
        EXPECT_EQ(read_font_file(bad_path.c_str()), 0) << c.what;
        EXPECT_EQ(std::memcmp(&font_header, &good.header, sizeof font_header), 0) << c.what;
        EXPECT_EQ(std::memcmp(glyph_bits, good.bits.data(), good.bits.size()), 0) << c.what;
    }
    // Glyphs that can never be drawn (controls, bytes 128..255, and a..z
    // when flag 0 draws them with the capitals) are not held to the limits;
    // without the flag a..z are drawn and are.
    struct Unused {
        int code;
        uint8_t flags;
        // The cases sit on both edges of a..z: with flag 0 set, 'a' and 'z' are exempt, but '{',
        // the code after 'z', is still drawn from its own glyph and so is refused.
        int result;
    } unused[] = {{200, 0, 1}, {9, 0, 1}, {'a', 1, 1}, {'z', 1, 1}, {'a', 0, 0}, {'{', 1, 0}};
    for (const Unused& u : unused) {
        TestFont odd;
        odd.glyph('A', {"#"}).glyph('Z', {"#"});
        odd.header.flags = u.flags;
        odd.header.widths[u.code] = 255;
        odd.header.heights[u.code] = 255;
        odd.header.bitmap_offsets[u.code] = 9999;
        write_file(path, odd.bytes());
        EXPECT_EQ(read_font_file(path.c_str()), u.result) << u.code << " flags " << int{u.flags};
    }
    std::remove(path.c_str());
}

TEST_F(Font, LoadFontWithoutAFileLeavesAnEmptyFont) {
    std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::path empty = std::filesystem::temp_directory_path() / "font_test_empty_dir";
    std::filesystem::create_directories(empty);
    // load_font() takes no path and looks from the current directory, so the test moves to an
    // empty one. It goes back before the checks, as other tests share the process and its
    // directory.
    std::filesystem::current_path(empty);
    // Set to 0 first, so the 1 expected below must come from load_font().
    shadow_distance = 0;
    EXPECT_EQ(load_font(), 0);
    std::filesystem::current_path(here);
    EXPECT_EQ(shadow_distance, 1);
    draw_text(5, 20, 113, 125, "HUEBLOX of 13");
    EXPECT_TRUE(painted().empty());
    EXPECT_EQ(text_y, 20);
}

TEST_F(Font, ShippedFontCoversTheShowsTextsWithinTheLimits) {
    std::string path = std::string(TEASREEL_DIST_DIR) + "/teasreel.fon";
    ASSERT_EQ(read_font_file(path.c_str()), 1) << path;
    const FontHeader& f = font_header;
    EXPECT_LE(f.bitmap_size, GLYPH_BITS_SIZE);
    EXPECT_GE(f.line_height, 8);
    EXPECT_GT(f.space_width, 0);

    // Collects the texts of the info pages, the closing words and then every printable ASCII code,
    // so a gap in the font is found even for a character that no page uses now.
    std::string used = "0123456789of 13";
    for (const InfoPage& page : info_page_rows)
        for (int r = 0; r < page.count; ++r) used += page.rows[r].text;
    used += "Thank you for watching the HUEBLOX slideshow.@\t!";  // and the closing text's kind
    for (int c = 33; c < 127; ++c) used += static_cast<char>(c);
    int top = 99, bottom = -99;
    // The unsigned type keeps codes of 128 and more from becoming negative indexes into the
    // tables.
    for (unsigned char c : used) {
        if (c <= 32) continue;
        ASSERT_GT(f.widths[c], 0) << "no glyph for '" << c << "'";
        EXPECT_LE((f.widths[c] + 1) * (f.heights[c] + 1), GLYPH_BOX_SIZE) << c;
        EXPECT_LE(f.bitmap_offsets[c] + f.heights[c] * ((f.widths[c] + 7) / 8), f.bitmap_size) << c;
        // Rows are counted from the baseline as 0. An ascent of 7 with 7 rows covers -6 to 0; an
        // ascent of 5 with 7 rows covers -4 to 2. Together these span 2 + 6 + 1 = 9 rows, the most
        // that is allowed below.
        top = std::min(top, 1 - f.ascents[c]);
        bottom = std::max(bottom, f.heights[c] - f.ascents[c]);
    }
    int rows = bottom - top + 1;
    EXPECT_GE(rows, 7);
    EXPECT_LE(rows, 9);
    EXPECT_EQ(f.flags & 1, 0);  // lower-case glyphs of its own
    EXPECT_NE(f.widths['a'], 0);
}

}  // namespace
