// The info pages: the starfield rules, the page texts in the shipped font,
// the shipped backgrounds, and one page's run on the simulated PC.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "graphics/font.h"
#include "graphics/picture.h"
#include "graphics/vga.h"
#include "platform/pc.h"
#include "platform/sim/sim.h"
#include "show/info_pages.h"
#include "show/info_texts.h"
#include "show/show.h"

// The show's key flush (it lives with the show sequence, which this test does not link).
void flush_keys() {
    while (pc_key_waiting()) pc_read_char();
}

namespace {

const std::string dist = TEASREEL_DIST_DIR;

// Layers lie one after another in the shared array, so layer 2, star 7 is stars[2 *
// STARS_PER_LAYER + 7]. It returns a reference: assigning to it changes the field that move_stars
// and draw_stars work on. Nothing checks the range.
Star& star(int layer, int i = 0) { return stars[layer * STARS_PER_LAYER + i]; }

// Tests start with bounds of 320 by 200, which moving and drawing use here. Those that seed switch
// to 319 by 199 first.
class InfoPages : public ::testing::Test {
protected:
    void SetUp() override {
        sim_reset();
        set_graphics_mode();
        star_max_x = 320;
        star_max_y = 200;
        // Entries must start at 0 so that a test can tell which ones set_star_colours leaves
        // alone.
        std::memset(picture_palette, 0, sizeof(Palette));
    }
    // The bounds are globals that outlive the test, so they are put back.
    void TearDown() override {
        star_max_x = 319;
        star_max_y = 199;
    }
};

TEST_F(InfoPages, StarsMoveLeftAndComeBackAtTheRight) {
    // A layer moves by its number plus one. A star that passes the left edge comes back at 320
    // minus that step, whatever the overshoot: in layer 3, x 2 and x 3 would reach -2 and -1, and
    // both become 316. Landing exactly on 0 is no wrap, so x 4 gives 0.
    struct Case {
        int layer, x, after;
    } cases[] = {
        {0, 0, 319}, {0, 1, 0},   {0, 319, 318}, {1, 1, 318}, {1, 2, 0},
        {2, 2, 317}, {2, 3, 0},   {3, 2, 316},   {3, 3, 316}, {3, 4, 0}, {3, 200, 196},
    };
    for (const Case& c : cases) {
        for (Star& s : stars) s = {100, 50};
        star(c.layer, 7) = {static_cast<int16_t>(c.x), 77};
        move_stars();
        EXPECT_EQ(star(c.layer, 7).x, c.after) << "layer " << c.layer << " x " << c.x;
        EXPECT_EQ(star(c.layer, 7).y, 77);
        // Star 3 of each layer stands at 100 in every case, away from the edge, and shows that a
        // wrap elsewhere does not disturb the plain step.
        for (int layer = 0; layer < STAR_LAYERS; ++layer) EXPECT_EQ(star(layer, 3).x, 100 - (layer + 1));
    }
}

TEST_F(InfoPages, StarsDrawOnlyOnColour0AndEraseOnly240To243) {
    for (Star& s : stars) s = {-5, -5};  // off the field: never touched
    // One star per layer on background, and one on each kind of other pixel.
    const uint8_t under[] = {0, 7, 240, 243, 244, 239, 255};
    for (int layer = 0; layer < STAR_LAYERS; ++layer)
        for (int i = 0; i < 7; ++i) {
            star(layer, i) = {static_cast<int16_t>(10 + i), static_cast<int16_t>(30 + layer)};
            put_pixel(10 + i, 30 + layer, under[i]);
        }
    draw_stars(1);
    for (int layer = 0; layer < STAR_LAYERS; ++layer) {
        // The nearest colour to 243 belongs to layer 0; layer 3 draws in 240.
        EXPECT_EQ(get_pixel(10, 30 + layer), 243 - layer);
        for (int i = 1; i < 7; ++i) EXPECT_EQ(get_pixel(10 + i, 30 + layer), under[i]) << layer << " " << i;
    }
    // Erasing goes by the pixel's colour and not by who drew it: the 240 and 243 put there by hand
    // become 0 as well, while 239 and 244 stay. From the second round on those two columns count
    // as background, are drawn and erased again, and end the same.
    for (int16_t off : {0, 2, -1}) {
        draw_stars(1);
        draw_stars(off);  // any value but 1 erases
        for (int layer = 0; layer < STAR_LAYERS; ++layer) {
            const uint8_t after[] = {0, 7, 0, 0, 244, 239, 255};
            for (int i = 0; i < 7; ++i) EXPECT_EQ(get_pixel(10 + i, 30 + layer), after[i]) << off << " " << i;
        }
    }
    EXPECT_EQ(get_pixel(0, 0), 0);
}

TEST_F(InfoPages, SeedingKeepsTheTopMarginAndRow199Free) {
    // The bounds scale the random numbers: the largest, 32767, gives 32767 * 319 / 32768 = 318 for
    // x, and 32767 * 179 / 32768 + 20 = 198 for y.
    star_max_x = 319;  // the bounds as the show seeds with
    star_max_y = 199;
    for (uint32_t seconds : {0u, 1u, 754974720u, 0xFFFFFFFFu, 1234567u}) {
        sim_set_calendar_time(seconds);
        seed_stars();
        for (const Star& s : stars) {
            EXPECT_GE(s.x, 0);
            EXPECT_LE(s.x, 318);
            EXPECT_GE(s.y, STAR_TOP_MARGIN);
            EXPECT_LE(s.y, 198);
        }
    }
    // The run-time library's generator: seed 1 gives 16838, 5758, ...
    sim_set_calendar_time(1);
    seed_stars();
    // Each star takes x first and then y from the generator; swapping the two would change the
    // whole field. Here x is 163 and y is 31 + 20 = 51.
    EXPECT_EQ(stars[0].x, 16838 * 319 / 32768);
    EXPECT_EQ(stars[0].y, 5758 * 179 / 32768 + 20);
    std::vector<Star> first(stars, stars + 80);
    // The calendar still reads 1, so seeding again must restart the generator and give the same
    // field.
    seed_stars();
    EXPECT_TRUE(std::equal(first.begin(), first.end(), stars,
                           [](const Star& a, const Star& b) { return a.x == b.x && a.y == b.y; }));
}

TEST_F(InfoPages, StarColoursAreTheSixGreys) {
    set_star_colours();
    const int levels[] = {53, 43, 33, 23, 13, 3};
    for (int i = 0; i < 6; ++i) {
        const PaletteEntry& e = picture_palette[240 + i];
        EXPECT_EQ(e.red, levels[i]);
        EXPECT_EQ(e.green, levels[i]);
        EXPECT_EQ(e.blue, levels[i]);
    }
    // The neighbours on both sides keep the 0 from SetUp: exactly entries 240 to 245 are written.
    EXPECT_EQ(picture_palette[239].red, 0);
    EXPECT_EQ(picture_palette[246].red, 0);
}

TEST(InfoTexts, EveryRowHasItsLengthPlaceAndColoursAndFitsOnOneLine) {
    struct Row {
        int y, colour, shadow, length;
    };
    // One list per page in the order of info_page_rows, one entry per row from the top. A change
    // to a page text needs its length changed here too.
    const std::vector<std::vector<Row>> table = {
        {{20, 113, 125, 49}, {50, 50, 60, 46}, {80, 115, 125, 45}, {100, 116, 125, 45},
         {140, 117, 125, 46}, {160, 118, 125, 47}, {180, 119, 125, 12}},
        {{20, 97, 109, 52}, {40, 98, 109, 40}, {80, 99, 109, 49}, {100, 100, 109, 41},
         {140, 101, 109, 45}, {160, 102, 109, 45}, {180, 103, 109, 46}},
        {{40, 129, 141, 50}, {60, 130, 141, 52}, {80, 131, 141, 24}, {120, 132, 141, 51},
         {140, 133, 141, 49}, {160, 134, 141, 25}},
        {{20, 177, 189, 45}, {40, 178, 189, 33}, {60, 179, 189, 45}, {80, 180, 189, 34}, {100, 181, 189, 49},
         {120, 180, 189, 50}, {140, 179, 189, 25}, {160, 178, 189, 49}, {180, 177, 189, 13}},
        {{50, 50, 60, 34}, {90, 51, 60, 44}, {110, 52, 60, 31}, {130, 52, 60, 33}, {170, 53, 60, 34}},
    };
    sim_reset();
    set_graphics_mode();
    // The font must be loaded before the loop, which both draws with it and reads its glyph
    // widths.
    ASSERT_EQ(read_font_file((dist + "/teasreel.fon").c_str()), 1);
    set_shadow_distance(1);
    for (int p = 0; p < INFO_PAGES; ++p) {
        const InfoPage& page = info_page_rows[p];
        // This has to stop the test, since the loop below indexes the table by the page's own row
        // count.
        ASSERT_EQ(page.count, static_cast<int>(table[p].size())) << "page " << p;
        for (int r = 0; r < page.count; ++r) {
            const InfoRow& row = page.rows[r];
            const Row& want = table[p][r];
            SCOPED_TRACE(row.text);
            EXPECT_EQ(row.y, want.y);
            EXPECT_EQ(row.colour, want.colour);
            EXPECT_EQ(row.shadow, want.shadow);
            EXPECT_EQ(std::strlen(row.text), static_cast<size_t>(want.length));
            // No glyph wrapped: the cursor ends on the same baseline, right of where it began.
            draw_text(5, row.y, row.colour, row.shadow, row.text);
            EXPECT_EQ(text_y, row.y);
            EXPECT_GT(text_x, 5);
            EXPECT_LE(text_x, 319);
            for (const char* c = row.text; *c != '\0'; ++c)
                if (*c != ' ') {
                    // Width 0 means the font has no glyph for the character. The cast keeps codes
                    // above 127 from becoming negative indexes where char is signed.
                    EXPECT_NE(font_header.widths[static_cast<unsigned char>(*c)], 0) << *c;
                }
        }
    }
}

// The shipped backgrounds, each with its text and stars drawn as the show
// draws them; the frames are written as PNG files to look at.
class ShippedPages : public InfoPages {
protected:
    void SetUp() override {
        InfoPages::SetUp();
        // Saved before anything can fail, because TearDown runs even after a failed SetUp and
        // needs it. The fonts and pictures are opened by bare name, hence the change of directory.
        here = std::filesystem::current_path();
        std::filesystem::current_path(dist);
        ASSERT_EQ(load_font(), 1);
    }
    void TearDown() override {
        std::filesystem::current_path(here);
        InfoPages::TearDown();
    }
    std::filesystem::path here;
};

TEST_F(ShippedPages, BackgroundsLeaveTheTextRowsClearAndCarryTheRowColours) {
    for (int p = 0; p < INFO_PAGES; ++p) {
        std::string name = "INFO" + std::to_string(p + 1) + ".DAT";
        SCOPED_TRACE(name);
        clear_screen(0);
        ASSERT_EQ(load_picture(name.c_str(), screen, picture_palette, nullptr, nullptr), 1);
        std::vector<uint8_t> background(screen, screen + 64000);
        int zero = static_cast<int>(std::count(background.begin(), background.end(), 0));
        EXPECT_GT(zero, 64000 * 6 / 10) << "mostly open space for the stars";
        // The star colours must be absent from the picture: erasing would turn such pixels to 0,
        // and set_star_colours replaces these palette entries.
        for (int i = 240; i <= 245; ++i) EXPECT_EQ(std::count(background.begin(), background.end(), i), 0);

        // Loading the picture fills the palette, so the star greys have to be set after it.
        set_star_colours();
        draw_info_text(static_cast<int16_t>(p));
        const InfoPage& page = info_page_rows[p];
        int previous_level = -1;
        for (int r = 0; r < page.count; ++r) {
            const InfoRow& row = page.rows[r];
            // Every pixel the row paints was background, and the row's colours show.
            int text_pixels = 0;
            // Thirteen lines around the baseline. Rows are at least 20 apart, so this band never
            // reaches into the next row's, whose colours would fail the check.
            for (int y = row.y - 8; y <= row.y + 4; ++y)
                for (int x = 0; x < 320; ++x) {
                    uint8_t now = screen[y * 320 + x];
                    if (now != background[y * 320 + x]) {
                        EXPECT_EQ(background[y * 320 + x], 0) << x << "," << y;
                        EXPECT_TRUE(now == row.colour || now == row.shadow) << x << "," << y;
                        text_pixels += now == row.colour;
                    }
                }
            EXPECT_GT(text_pixels, 20) << row.text;
            const PaletteEntry& text = picture_palette[row.colour];
            const PaletteEntry& shadow = picture_palette[row.shadow];
            int text_level = text.red + text.green + text.blue;
            EXPECT_GT(text_level, 100) << row.text;
            EXPECT_LT(shadow.red + shadow.green + shadow.blue, text_level) << "shadow darker";
            // Neighbouring rows with different colour numbers must also differ in brightness; rows
            // sharing a colour are exempt.
            if (r > 0 && row.colour != page.rows[r - 1].colour) {
                EXPECT_NE(text_level, previous_level);
            }
            previous_level = text_level;
        }

        sim_set_calendar_time(754974720u + p);
        star_max_x = 319;
        star_max_y = 199;
        // Seeding uses the smaller bounds and moving the larger ones, so they are switched around
        // this call.
        seed_stars();
        star_max_x = 320;
        star_max_y = 200;
        set_palette(picture_palette);
        for (int pass = 0; pass < 40; ++pass) {
            // Erasing works at the stars' current positions, so it must come before the move or
            // each star would leave a trail. The last pass ends with the stars drawn, for the PNG.
            draw_stars(0);
            move_stars();
            draw_stars(1);
        }
        std::vector<uint8_t> now(screen, screen + 64000);
        for (int i = 0; i < 64000; ++i)
            if (now[i] >= 240 && now[i] <= 243) {
                EXPECT_EQ(background[i], 0);
            }
        sim_write_png(std::string(TEASREEL_BINARY_DIR) + "/info_page_" + std::to_string(p + 1) + ".png");
    }
}

// Milliseconds to the simulated clock's nanoseconds: 20 gives 20000000.
uint64_t ms(uint64_t n) { return n * 1000000u; }

TEST_F(ShippedPages, APageEndsOnlyAtAKeyPressedAfterItsFadeIn) {
    star_max_x = 319;
    star_max_y = 199;
    seed_stars();
    star_max_x = 320;
    star_max_y = 200;
    uint16_t space = 0;
    ASSERT_TRUE(sim_key_code("Space", &space));
    sim_add_key(ms(20), space);   // during the fade-in: dropped
    sim_add_key(ms(60), space);
    sim_add_key(ms(900), space);  // ends the page, and is left waiting
    sim_add_key(ms(2000), space);
    show_info_page("INFO1.DAT", 0);
    EXPECT_GE(sim_time_ns(), ms(900));
    EXPECT_LT(sim_time_ns(), ms(1100));
    EXPECT_TRUE(pc_key_waiting());
    // Only the key of 900 ms is queued: the two earlier ones were dropped and the one of 2000 ms
    // has not come yet.
    EXPECT_EQ(sim_keys_waiting(), 1u);

    // The DAC: ten loads of the fade-in, then one frame per pass, then the fade-out to black.
    const auto& dacs = sim_dac_log();
    // With 19 events the tenth from the end is index 9, the last load of the fade-in, so the
    // palette looked at below is never a partly faded-in one.
    ASSERT_GE(dacs.size(), 19u);
    const SimDacEvent& shown = dacs[dacs.size() - 10];
    EXPECT_EQ(shown.dac[240 * 3], 53);
    EXPECT_EQ(shown.dac[113 * 3], picture_palette[113].red);
    const SimDacEvent& last = dacs.back();
    EXPECT_TRUE(std::all_of(last.dac, last.dac + 768, [](uint8_t v) { return v == 0; }));

    // The next page goes on with the same stars, where the last one left them.
    std::vector<Star> before(stars, stars + 80);
    show_info_page("INFO2.DAT", 1);  // the waiting key is flushed; the next one ends it
    EXPECT_GE(sim_time_ns(), ms(2000));
    std::vector<Star> after(stars, stars + 80);
    // Replays the second page from where the first ended: stepping the saved field must reach the
    // final one. A page that seeded afresh would run into the limit of 5000 instead.
    std::copy(before.begin(), before.end(), stars);
    // Compares with the live array, so it sees every move made in the loop.
    auto same = [&] {
        for (int i = 0; i < 80; ++i)
            if (after[i].x != stars[i].x || after[i].y != stars[i].y) return false;
        return true;
    };
    int passes = 0;
    while (!same() && passes < 5000) {
        move_stars();
        ++passes;
    }
    EXPECT_GT(passes, 30);
    EXPECT_LT(passes, 5000);
}

TEST_F(ShippedPages, AMissingBackgroundShowsOverThePreviousScreen) {
    ASSERT_EQ(load_picture("INFO3.DAT", screen, picture_palette, nullptr, nullptr), 1);
    std::vector<uint8_t> before(screen, screen + 64000);
    Palette saved;
    std::memcpy(saved, picture_palette, sizeof saved);
    uint16_t key = 0;
    ASSERT_TRUE(sim_key_code("Enter", &key));
    sim_add_key(ms(500), key);
    show_info_page("NOSUCH.DAT", 4);
    // Only entries below 240 are compared, as the star greys are set even when the picture fails
    // to load.
    for (int i = 0; i < 240 * 3; ++i)
        EXPECT_EQ(reinterpret_cast<uint8_t*>(picture_palette)[i], reinterpret_cast<uint8_t*>(saved)[i]);
    EXPECT_EQ(picture_palette[240].red, 53);
    // The old picture is still there under the new text.
    int kept = 0;
    // Pixels that were 0 are left out, since empty background would match without proving that the
    // picture stayed.
    for (int i = 0; i < 64000; ++i) kept += before[i] != 0 && screen[i] == before[i];
    EXPECT_GT(kept, 1000);
    EXPECT_NE(std::memcmp(before.data(), screen, 64000), 0);
}

}  // namespace
