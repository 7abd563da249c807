// What the show's own readers make of a file, in words for the user. Shared
// by check and the export commands.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

// A picture file as the show's reader decodes it into the 64000-byte screen.
struct ShownPicture {
    bool loaded = false;      // load_picture's result
    std::string refusal;      // why not, when not loaded
    uint16_t width = 0, height = 0;   // the header's, as the reader hands them on
    std::vector<uint8_t> pixels;      // 64000; pixels never decoded are 0
    uint32_t decoded = 0;             // how many of the 64000 the stream reached
    std::array<uint8_t, 768> palette{};  // 6-bit, as loaded into picture_palette
};
ShownPicture show_picture_file(const std::string& path);

// The star colours the info pages set over their picture's palette.
constexpr int STAR_FIRST = 240;
constexpr int STAR_COLOURS = 6;
constexpr uint8_t STAR_GREYS[STAR_COLOURS] = {53, 43, 33, 23, 13, 3};

// The numbered pictures' caption: colour 255 over the picture's own colours.
constexpr int CAPTION_COLOUR = 255;

// The kit's message for a reader's error code, as the show prints it ("" for none).
const char* kit_error_message(uint16_t code);

// The first limit of the font format that a font breaks, in words, or "" when
// it keeps them all (the show's reader refuses a font that breaks one).
struct FontHeader;
std::string font_limit_problem(const FontHeader& header);

// The name of a card in SOUND.CFG, as setup shows it.
std::string card_name(uint8_t card);

// The show's text drawing laid out without drawing: from x, each glyph
// advances by its width and the spacing, and a glyph that would pass x 319
// (with its shadow) goes to the start of the next line.
struct TextLayout {
    int right = 0;             // the right edge of the last glyph, its shadow included
    bool wraps = false;        // some glyph went to the next line
    int width = 0;             // from x to the last glyph's right edge, were the line not broken
    std::string missing;       // characters the font has no glyph for (left out)
};
TextLayout lay_out_text(const FontHeader& font, int x, const std::string& text, int shadow = 1);

// What a font does to the show's own texts: captions whose number runs into
// "of 13", info page rows that break in the middle, characters it lacks.
// One line each; empty when it draws them all as meant.
std::vector<std::string> font_text_problems(const FontHeader& font);
