// A small bitmap lettering for the picture tool: 5 columns, 7 rows above
// the baseline and 2 below, proportional when drawn.
#pragma once
#include <string>
#include <vector>

constexpr int ART_GLYPH_ROWS = 9;  // 7 above the baseline, 2 for descenders

// The glyph's rows ('#' set, '.' clear), 9 strings of 5; blank for unknown characters.
const char* const* art_glyph(char c);
// Columns the glyph uses once its empty columns are trimmed (space: 3).
void art_glyph_span(char c, int* first_column, int* width);
// The string as a mask of width x 9, one pixel column between glyphs.
std::vector<std::vector<bool>> art_text_mask(const std::string& text, int* width);
