// The VGA layer on the simulated PC: fades as the DAC sees them, the palette
// operations, and the primitives on screen and on an off-screen buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "graphics/vga.h"
#include "platform/pc.h"
#include "platform/sim/sim.h"

namespace {

// Runs the drawing and palette functions, then reads the outcome back from the simulated video
// memory, the DAC contents, the logs of DAC loads and mode switches, and the frame counter. The
// fixture resets the simulator and the global palettes before each test, because the functions
// work on globals that would carry one test's state into the next. Fade tests build their expected
// loads as lists of 768-byte blocks and hand them to one shared checker. Tests that need an
// off-screen buffer point the draw target at a vector of their own, so the target is put back
// afterwards.
class Vga : public ::testing::Test {
protected:
    void SetUp() override {
        // The log sizes asserted below count from zero, so the logs have to be empty when a test
        // begins.
        sim_reset();
        set_draw_target(screen);
        std::memset(picture_palette, 0, sizeof(Palette));
        std::memset(work_palette, 0, sizeof(Palette));
    }
    // A test may leave the draw target pointing into a local vector that is gone once its body
    // ends; without this the global would keep a dangling pointer.
    void TearDown() override { set_draw_target(screen); }
};

void fill_palette(PaletteEntry* palette, uint8_t value) {
    std::memset(palette, value, sizeof(Palette));
}

// Every DAC load of the log from `from` on is a whole block load, one per
// retrace with no frame between them, holding the given 768 bytes.
void expect_block_loads(size_t from, const std::vector<std::vector<uint8_t>>& expected) {
    const auto& log = sim_dac_log();
    // Subtracting the log size from before the action counts just the new loads. A mismatch must
    // stop here, since the loop indexes the log by the expected count.
    ASSERT_EQ(log.size() - from, expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const SimDacEvent& event = log[from + i];
        SCOPED_TRACE("load " + std::to_string(i));
        EXPECT_FALSE(event.single_entry);
        EXPECT_EQ(event.first, 0);
        EXPECT_EQ(event.count, 256);
        // The first load has no predecessor to compare with; from the second on, a skipped frame
        // or two loads in one frame fails.
        if (i > 0) EXPECT_EQ(event.frame, log[from + i - 1].frame + 1);
        EXPECT_EQ(std::vector<uint8_t>(event.dac, event.dac + 768), expected[i]);
    }
}

std::vector<std::vector<uint8_t>> uniform_loads(std::initializer_list<int> levels) {
    std::vector<std::vector<uint8_t>> loads;
    for (int level : levels) loads.emplace_back(768, static_cast<uint8_t>(level));
    return loads;
}

TEST_F(Vga, LayoutOfScreenAndPaletteBlock) {
    EXPECT_EQ(screen, pc_video_memory());
    EXPECT_EQ(draw_target, screen);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(work_palette),
              reinterpret_cast<uint8_t*>(picture_palette) + 768);
    EXPECT_EQ(sizeof(Palette), 768u);
    for (int y = 0; y < 200; ++y) ASSERT_EQ(row_offsets[y], 320 * y);
}

TEST_F(Vga, FadesOfFullWhite) {
    struct Case {
        const char* name;
        bool in;
        bool from_work;
        std::vector<std::vector<uint8_t>> loads;
    };
    // The levels are 63 * m >> 5: m = 4 gives 252 >> 5 = 7, m = 31 gives 61, and the fade in ends
    // on the source's own 63. In the third case each step overwrites the palette it reads, so the
    // losses add up: 63 * 31 >> 5 = 61, 61 * 27 >> 5 = 51, 51 * 23 >> 5 = 36, reaching 0 two steps
    // early.
    const Case cases[] = {
        {"fade in", true, false, uniform_loads({0, 7, 15, 23, 31, 39, 47, 55, 61, 63})},
        {"fade out", false, false, uniform_loads({61, 53, 45, 37, 29, 21, 13, 5, 0})},
        {"fade out of the work palette itself", false, true,
         uniform_loads({61, 51, 36, 21, 9, 3, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one log; emptying it lets each be checked from load 0.
        sim_reset();
        PaletteEntry* source = c.from_work ? work_palette : picture_palette;
        fill_palette(source, 63);
        if (c.in)
            fade_in(source);
        else
            fade_out(source);
        expect_block_loads(0, c.loads);
        if (!c.in) {
            std::vector<uint8_t> zeros(768, 0);
            EXPECT_EQ(std::memcmp(work_palette, zeros.data(), 768), 0);
        }
        if (!c.from_work) {
            // The source itself is only read.
            for (int i = 0; i < 768; ++i)
                ASSERT_EQ(reinterpret_cast<uint8_t*>(picture_palette)[i], 63);
        }
    }
}

// Every byte is scaled on its own: source * m >> 5, for every level 0..63.
TEST_F(Vga, FadeStepsScaleEachByte) {
    auto* bytes = reinterpret_cast<uint8_t*>(picture_palette);
    // 7 and 64 share no factor, so the bytes run through all 64 levels and neighbours differ; a
    // step that mixed up channels or entries would show.
    for (int i = 0; i < 768; ++i) bytes[i] = static_cast<uint8_t>((i * 7) % 64);
    // The lambda reads the palette when it is called, after the fade, so the expected values hold
    // only if the fade left its source alone.
    auto scaled = [&](int m) {
        std::vector<uint8_t> out(768);
        for (int i = 0; i < 768; ++i) out[i] = static_cast<uint8_t>((bytes[i] * m) >> 5);
        return out;
    };
    fade_in(picture_palette);
    std::vector<std::vector<uint8_t>> in;
    for (int m : {0, 4, 8, 12, 16, 20, 24, 28, 31}) in.push_back(scaled(m));
    // The last load is the source itself: a byte of 63 scaled by 31 would stop at 61.
    in.emplace_back(bytes, bytes + 768);
    expect_block_loads(0, in);

    size_t before = sim_dac_log().size();
    fade_out(picture_palette);
    std::vector<std::vector<uint8_t>> out;
    for (int m : {31, 27, 23, 19, 15, 11, 7, 3, 0}) out.push_back(scaled(m));
    expect_block_loads(before, out);
    EXPECT_EQ(std::memcmp(sim_dac(), std::vector<uint8_t>(768, 0).data(), 768), 0);
}

TEST_F(Vga, EveryPaletteLoadStartsAtARetrace) {
    fill_palette(picture_palette, 20);
    uint64_t frame = sim_frame();
    set_palette(picture_palette);
    ASSERT_EQ(sim_dac_log().size(), 1u);
    EXPECT_EQ(sim_frame(), frame + 1);
    // The load carries the new frame number, so the wait for the retrace comes before the load,
    // not after it.
    EXPECT_EQ(sim_dac_log()[0].frame, frame + 1);
    EXPECT_EQ(sim_dac()[767], 20);

    fill_palette(work_palette, 40);
    black_palette();
    EXPECT_EQ(sim_frame(), frame + 2);
    EXPECT_EQ(sim_dac()[0], 0);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(work_palette)[767], 0);

    set_dac_entry(7, 10, 20, 30);
    EXPECT_EQ(sim_frame(), frame + 3);
    const SimDacEvent& entry = sim_dac_log().back();
    EXPECT_TRUE(entry.single_entry);
    EXPECT_EQ(entry.first, 7);
    EXPECT_EQ(entry.count, 1);
    // The DAC holds three bytes an entry, red first, so entry 7 sits at bytes 21 to 23.
    EXPECT_EQ(sim_dac()[21], 10);
    EXPECT_EQ(sim_dac()[22], 20);
    EXPECT_EQ(sim_dac()[23], 30);
    EXPECT_EQ(picture_palette[7].red, 20);  // no buffer changes

    PaletteEntry range[4] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
    set_palette_range(100, 4, range);
    EXPECT_EQ(sim_frame(), frame + 4);
    EXPECT_EQ(sim_dac_log().back().first, 100);
    EXPECT_EQ(sim_dac_log().back().count, 4);
    EXPECT_EQ(sim_dac()[300], 1);
    EXPECT_EQ(sim_dac()[311], 12);
    // Byte 312 is the red of entry 104, the first past the range, and is still 0 from
    // black_palette.
    EXPECT_EQ(sim_dac()[312], 0);
}

TEST_F(Vga, PictureGreyChangesOnlyTheBuffer) {
    size_t loads = sim_dac_log().size();
    set_picture_grey(243, 37);
    EXPECT_EQ(picture_palette[243].red, 37);
    EXPECT_EQ(picture_palette[243].green, 37);
    EXPECT_EQ(picture_palette[243].blue, 37);
    EXPECT_EQ(picture_palette[242].red, 0);
    EXPECT_EQ(sim_dac_log().size(), loads);
}

TEST_F(Vga, ModeSwitchesAndDrawTarget) {
    std::vector<uint8_t> buffer(64000);
    // Starting from an off-screen target shows that the switch to graphics mode itself brings the
    // target back to the screen.
    set_draw_target(buffer.data());
    set_graphics_mode();
    EXPECT_EQ(draw_target, screen);
    EXPECT_EQ(sim_video_mode(), PC_MODE_GRAPHICS);
    set_text_mode();
    EXPECT_EQ(sim_video_mode(), PC_MODE_TEXT);
    ASSERT_EQ(sim_mode_log().size(), 2u);
    EXPECT_EQ(sim_mode_log()[0].mode, 0x13);
    EXPECT_EQ(sim_mode_log()[1].mode, 0x03);
}

TEST_F(Vga, PixelsAreUnsigned) {
    put_pixel(319, 199, 243);
    EXPECT_EQ(screen[63999], 243);
    EXPECT_EQ(get_pixel(319, 199), 243);
    // 128 is the smallest value that would come back negative, as -128, through a signed byte.
    put_pixel(5, 1, 128);
    EXPECT_EQ(screen[325], 128);
    EXPECT_EQ(int{get_pixel(5, 1)}, 128);
}

TEST_F(Vga, TransparentBlitKeepsTheScreenUnderZeros) {
    for (int i = 0; i < 64000; ++i) screen[i] = static_cast<uint8_t>(i * 31);
    std::vector<uint8_t> before(screen, screen + 64000);
    std::vector<uint8_t> zeros(37 * 11, 0);
    blit_transparent(100, 50, 37, 11, zeros.data());
    EXPECT_EQ(std::memcmp(screen, before.data(), 64000), 0);

    // A checkerboard of 0 and 9: only the 9s land.
    const uint8_t block[2 * 3] = {9, 0, 9, 0, 9, 0};
    blit_transparent(10, 20, 3, 2, block);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            uint8_t want = block[y * 3 + x] ? 9 : before[(20 + y) * 320 + 10 + x];
            EXPECT_EQ(screen[(20 + y) * 320 + 10 + x], want) << x << "," << y;
        }
    // Column 13 is the first to the right of a block 3 wide at column 10.
    EXPECT_EQ(screen[20 * 320 + 13], before[20 * 320 + 13]);

    // blit copies zeros too.
    blit(10, 20, 3, 2, block);
    EXPECT_EQ(screen[20 * 320 + 11], 0);
    EXPECT_EQ(screen[21 * 320 + 10], 0);
    EXPECT_EQ(screen[21 * 320 + 11], 9);
}

// Rectangles of every width modulo 4 fill exactly their pixels and no neighbour.
TEST_F(Vga, FillsCoverExactlyTheirRectangle) {
    for (int16_t w : {1, 2, 3, 4, 5, 7, 8, 13, 320}) {
        SCOPED_TRACE(w);
        clear_screen(1);
        // Column 3 makes the fills start off a four-byte boundary; a width of 320 fits only from
        // column 0.
        int16_t x = w == 320 ? 0 : 3;
        fill_rect(x, 10, w, 4, 200);
        // Rows 9 and 14 border the filled rows 10 to 13, so a fill one row too tall is caught.
        for (int y = 9; y <= 14; ++y)
            for (int px = 0; px < 320; ++px) {
                bool inside = y >= 10 && y < 14 && px >= x && px < x + w;
                ASSERT_EQ(screen[y * 320 + px], inside ? 200 : 1) << px << "," << y;
            }
    }
    clear_screen(77);
    for (int i = 0; i < 64000; ++i) ASSERT_EQ(screen[i], 77);
    fill_rows(3, 5);
    EXPECT_EQ(screen[0], 5);
    EXPECT_EQ(screen[959], 5);
    EXPECT_EQ(screen[960], 77);
    fill_run(199, 310, 10, 6);  // row first, then column
    EXPECT_EQ(screen[199 * 320 + 309], 77);
    EXPECT_EQ(screen[199 * 320 + 310], 6);
    EXPECT_EQ(screen[63999], 6);
}

TEST_F(Vga, CopiesFromAnOffScreenBuffer) {
    std::vector<uint8_t> buffer(64000);
    // 320 % 251 is 69, so each row starts at a different value from the one above and a copy from
    // the wrong row shows.
    for (int i = 0; i < 64000; ++i) buffer[i] = static_cast<uint8_t>(i % 251);
    clear_screen(0);
    set_draw_target(buffer.data());

    copy_rect_to_screen(10, 5, 6, 2);
    for (int y = 4; y <= 7; ++y)
        for (int x = 9; x <= 16; ++x) {
            bool inside = y >= 5 && y < 7 && x >= 10 && x < 16;
            ASSERT_EQ(screen[y * 320 + x], inside ? buffer[y * 320 + x] : 0) << x << "," << y;
        }

    uint64_t frame = sim_frame();
    copy_rows_to_screen_synced(2);
    EXPECT_EQ(sim_frame(), frame + 1);
    EXPECT_EQ(std::memcmp(screen, buffer.data(), 640), 0);
    // The buffer holds 640 % 251 = 138 here, so a third row copied by mistake would not pass for
    // 0.
    EXPECT_EQ(screen[640], 0);

    copy_rect_to_screen_synced(0, 199, 320, 1);
    EXPECT_EQ(std::memcmp(screen + 63680, buffer.data() + 63680, 320), 0);

    copy_to_screen_synced();
    EXPECT_EQ(sim_frame(), frame + 3);
    EXPECT_EQ(std::memcmp(screen, buffer.data(), 64000), 0);

    // Drawing went to the buffer, not the screen.
    put_pixel(0, 0, 250);
    EXPECT_EQ(buffer[0], 250);
    EXPECT_EQ(screen[0], 0);
    EXPECT_EQ(get_pixel(0, 0), 250);
}

// Outside the screen nothing is drawn or read; the visible part of a block
// lands where it would without clipping.
TEST_F(Vga, NothingReachesBeyondTheFrameBuffer) {
    constexpr size_t GUARD = 4096;
    std::vector<uint8_t> memory(GUARD + 64000 + GUARD, 0xEE);
    uint8_t* frame = memory.data() + GUARD;
    std::memset(frame, 0, 64000);
    set_draw_target(frame);

    put_pixel(-1, 0, 1);
    // Unclipped, y * 320 + x would give 64000 here, the first guard byte after the frame; the
    // pixel at (-1, 0) would land on the last one before it.
    put_pixel(320, 199, 1);
    put_pixel(0, -1, 1);
    put_pixel(0, 200, 1);
    put_pixel(-32768, 32767, 1);
    // A read that was not clipped would return the guard's 0xEE.
    EXPECT_EQ(get_pixel(0, 200), 0);
    EXPECT_EQ(get_pixel(-1, -1), 0);

    std::vector<uint8_t> block(20 * 10, 3);
    blit_transparent(-5, -4, 20, 10, block.data());
    blit(310, 195, 20, 10, block.data());
    fill_rect(-10, 190, 400, 30, 4);
    fill_rows(300, 5);
    // A negative row count must draw nothing: frame[0] is checked below to hold the 5 of the call
    // before, not 6.
    fill_rows(-1, 6);
    fill_rect(5, 5, 0, 5, 7);
    fill_rect(5, 5, 5, 0, 7);
    blit_transparent(5, 5, 0, 5, block.data());
    copy_rect_to_screen(-4, -4, 8, 8);
    copy_rows_to_screen(500);
    // One range runs past entry 255 and the other starts before entry 0.
    set_palette_range(250, 20, work_palette);
    set_palette_range(-3, 5, work_palette);

    for (size_t i = 0; i < GUARD; ++i) {
        ASSERT_EQ(memory[i], 0xEE) << "before the frame, " << GUARD - i;
        ASSERT_EQ(memory[GUARD + 64000 + i], 0xEE) << "after the frame, " << i;
    }

    // fill_rows(300) filled the whole frame with 5; then redo the blits on
    // a clear frame to see where their visible parts land.
    EXPECT_EQ(frame[0], 5);
    std::memset(frame, 0, 64000);
    // The values 1 to 200 are distinct and none is 0, so each pixel tells its place in the block
    // and the transparent blit skips none.
    for (int i = 0; i < 200; ++i) block[i] = static_cast<uint8_t>(i + 1);
    blit_transparent(-5, -4, 20, 10, block.data());
    // Five columns and four rows are cut off, so the corner shows block[85], which is 86. The
    // block ends at column 14 and row 5, hence the zeros at column 15 and row 6.
    EXPECT_EQ(frame[0], block[4 * 20 + 5]);
    EXPECT_EQ(frame[5 * 320 + 14], block[9 * 20 + 19]);
    EXPECT_EQ(frame[5 * 320 + 15], 0);
    EXPECT_EQ(frame[6 * 320], 0);
    blit(310, 195, 20, 10, block.data());
    EXPECT_EQ(frame[195 * 320 + 310], block[0]);
    // Ten columns and five rows fit, so the last pixel of the frame is column 9 of row 4:
    // block[89], which is 90.
    EXPECT_EQ(frame[199 * 320 + 319], block[4 * 20 + 9]);
}

}  // namespace
