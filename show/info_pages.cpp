// The info pages: advertising rows over a background picture, with a
// four-layer starfield drifting left behind the text until a key is pressed.
#include "show/info_pages.h"

#include "graphics/font.h"
#include "graphics/picture.h"
#include "graphics/vga.h"
#include "platform/pc.h"
#include "show/info_texts.h"
#include "show/show.h"

// Layer after layer: star i of a layer is at layer * STARS_PER_LAYER + i.
Star stars[STAR_LAYERS * STARS_PER_LAYER];
int16_t star_min_x = 0;
int16_t star_min_y = 0;
int16_t star_max_x = 319;
int16_t star_max_y = 199;

// The run-time library's generator (values 0..32767), kept here so that a
// seed gives the same starfield on every machine.
static uint32_t random_state = 1;

static void seed_random(uint32_t seed) { random_state = seed; }

// The state wraps at 32 bits and bits 16 to 30 are the result. From state 1 the first value is
// 16838.
static int16_t next_random() {
    random_state = random_state * 1103515245u + 12345u;
    return static_cast<int16_t>((random_state >> 16) & 0x7FFF);
}

// With the initial limits x falls in 0..318 and y in 20..198. The products need 32 bits: 32767 *
// 319 is over ten million.
void seed_stars() {
    seed_random(pc_calendar_time());
    for (int layer = 0; layer < STAR_LAYERS; ++layer) {
        for (int i = 0; i < STARS_PER_LAYER; ++i) {
            Star& star = stars[layer * STARS_PER_LAYER + i];
            int32_t r = next_random();
            star.x = static_cast<int16_t>(r * star_max_x / 32768);
            r = next_random();
            star.y = static_cast<int16_t>(r * (star_max_y - STAR_TOP_MARGIN) / 32768 + STAR_TOP_MARGIN);
        }
    }
}

// Grey falls with the index, so the fastest layer, drawn in 240, is the brightest. Must run before
// fade_in is given the palette.
void set_star_colours() {
    set_picture_grey(240, 53);
    set_picture_grey(241, 43);
    set_picture_grey(242, 33);
    set_picture_grey(243, 23);
    set_picture_grey(244, 13);
    set_picture_grey(245, 3);
}

void draw_info_text(int16_t page) {
    if (page < 0 || page >= INFO_PAGES) return;
    const InfoPage& rows = info_page_rows[page];
    for (int i = 0; i < rows.count; ++i) {
        const InfoRow& row = rows.rows[i];
        draw_text(5, row.y, row.colour, row.shadow, row.text);
    }
}

// Layers 0 to 3 move 1 to 4 pixels a call. A star that would pass the left limit re-enters at the
// right: with star_max_x at 320, one of layer 3 at x = 2 goes to 316. Rows never change.
void move_stars() {
    for (int layer = 0; layer < STAR_LAYERS; ++layer) {
        int step = -(layer + 1);
        for (int i = 0; i < STARS_PER_LAYER; ++i) {
            Star& star = stars[layer * STARS_PER_LAYER + i];
            if (star.x + step < star_min_x) star.x = static_cast<int16_t>(star_max_x + step);
            else star.x = static_cast<int16_t>(star.x + step);
        }
    }
}

// With on == 1 a star is set only where the pixel is 0, so it passes behind text and picture. Any
// other value erases, putting 0 back under each star. Erasing knows stars only by colours 240 to
// 243, so a picture has to keep its own pixels out of that range.
void draw_stars(int16_t on) {
    for (int layer = 0; layer < STAR_LAYERS; ++layer) {
        uint8_t colour = static_cast<uint8_t>(243 - layer);
        for (int i = 0; i < STARS_PER_LAYER; ++i) {
            const Star& star = stars[layer * STARS_PER_LAYER + i];
            if (star.x < star_min_x || star.x > star_max_x || star.y < star_min_y || star.y > star_max_y) continue;
            uint8_t pixel = get_pixel(star.x, star.y);
            if (on == 1) {
                if (pixel == 0) put_pixel(star.x, star.y, colour);
            } else if (pixel >= 240 && pixel <= 243) {
                put_pixel(star.x, star.y, 0);
            }
        }
    }
}

void show_info_page(const char* name, int16_t page) {
    load_picture(name, screen, picture_palette, nullptr, nullptr);
    set_star_colours();
    draw_info_text(page);
    fade_in(picture_palette);
    // A key pressed during loading or the fade must not end the page at once.
    flush_keys();
    bool key;
    do {
        wait_retrace();
        // Erasing has to come before the move, while the positions still match what is on screen.
        draw_stars(0);
        move_stars();
        // The key is only noticed, not read. The stars are drawn once more after it, so they stay
        // visible through the fade-out.
        key = pc_key_waiting();
        draw_stars(1);
    } while (!key);
    fade_out(picture_palette);
}
