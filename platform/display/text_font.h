// Our 9x16 text font: code page 437, 16 rows of 8 bits a character (the
// leftmost pixel in the top bit), drawn by tools/make_text_font at build time.
// The VGA adds a ninth column: blank, except that the line-drawing
// characters 0xC0 to 0xDF repeat their eighth there, so that lines join.
#pragma once
#include <cstdint>

extern const uint8_t TEXT_FONT[256][16];

constexpr bool text_ninth_column_repeats(int character) { return character >= 0xC0 && character <= 0xDF; }
