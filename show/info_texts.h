// The advertising rows of the five info pages.
#pragma once
#include <cstdint>

struct InfoRow {
    int16_t y;       // baseline row; every row starts at x = 5
    int16_t colour;  // indices into the page's own palette
    int16_t shadow;
    const char* text;
};

constexpr int INFO_PAGES = 5;

struct InfoPage {
    const InfoRow* rows;
    int count;
};

extern const InfoPage info_page_rows[INFO_PAGES];
