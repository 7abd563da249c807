// The info pages and their starfield.
#pragma once
#include <cstdint>

struct Star { int16_t x, y; };

constexpr int STAR_LAYERS = 4;
constexpr int STARS_PER_LAYER = 20;
// seed_stars places no star above this row, and since move_stars changes only x, the rows above
// stay free of stars.
constexpr int STAR_TOP_MARGIN = 20;

extern Star stars[STAR_LAYERS * STARS_PER_LAYER];
extern int16_t star_min_x, star_min_y, star_max_x, star_max_y;

void seed_stars();
void set_star_colours();
void draw_info_text(int16_t page);
void move_stars();
void draw_stars(int16_t on);
void show_info_page(const char* name, int16_t page);
