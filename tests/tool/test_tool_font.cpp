// Fonts made by teasreel-tool font import from BDF files made here: the
// show's own text code draws exactly the glyphs of the BDF, each at its
// place on the baseline and with its advance; what does not fit the font
// format is refused with what is too large.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <unistd.h>
#include <tuple>
#include <utility>
#include <vector>

#include "graphics/font.h"
#include "graphics/vga.h"
#include "platform/sim/sim.h"

namespace {

// Turns glyphs drawn as rows of '#' into BDF text, runs the tool on it as a separate process, and
// checks the result through the show's own font loader and text drawing, or through the tool's
// exit status and messages. Files pass between the steps in one temporary directory, made on first
// use and shared by the tests of a run, so a name used twice is overwritten. read_font_file fills
// the global font_header, and the checks on widths and flags read the font loaded last.
struct BdfGlyph {
    int code;
    int advance;             // DWIDTH
    int x_offset, y_offset;  // BBX offsets: y_offset is the bottom row's height above the baseline
    std::vector<std::string> rows;  // '#' set, top row first
};

// Builds a complete BDF font as text. The rows of a glyph must be equally long, because its width
// is taken from the first row; a glyph without rows, such as the space, gets a 0 x 0 box and just
// an advance. The ascent and descent add up to the line height the tool gives the font.
std::string bdf(const std::vector<BdfGlyph>& glyphs, int ascent = 8, int descent = 2) {
    std::string out = "STARTFONT 2.1\nFONT -test-tool-medium-r-normal--10-100-75-75-c-60-iso10646-1\n";
    out += "SIZE 10 75 75\nFONTBOUNDINGBOX 16 16 0 -4\nSTARTPROPERTIES 2\n";
    out += "FONT_ASCENT " + std::to_string(ascent) + "\nFONT_DESCENT " + std::to_string(descent) + "\n";
    out += "ENDPROPERTIES\nCHARS " + std::to_string(glyphs.size()) + "\n";
    for (const BdfGlyph& g : glyphs) {
        int w = g.rows.empty() ? 0 : static_cast<int>(g.rows[0].size());
        out += "STARTCHAR c" + std::to_string(g.code) + "\nENCODING " + std::to_string(g.code) + "\n";
        out += "SWIDTH 600 0\nDWIDTH " + std::to_string(g.advance) + " 0\n";
        out += "BBX " + std::to_string(w) + " " + std::to_string(g.rows.size()) + " " + std::to_string(g.x_offset) +
               " " + std::to_string(g.y_offset) + "\nBITMAP\n";
        for (const std::string& row : g.rows) {
            // BDF pads each row to whole bytes, leftmost pixel in the highest bit: "#...#" becomes
            // 88, and the nine pixels of "#.......#" need two bytes, 8080.
            std::vector<int> bytes((w + 7) / 8, 0);
            for (int k = 0; k < w; ++k)
                if (row[k] == '#') bytes[k / 8] |= 0x80 >> (k % 8);
            char hex[8];
            for (int b : bytes) {
                std::snprintf(hex, sizeof hex, "%02X", b);
                out += hex;
            }
            out += "\n";
        }
        out += "ENDCHAR\n";
    }
    return out + "ENDFONT\n";
}

std::string temp_path(const std::string& name) {
    static std::string dir;
    if (dir.empty()) {
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/test_tool_font_XXXXXX";
        dir = mkdtemp(pattern);
    }
    return dir + "/" + name;
}

void write_text(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // Writing by size rather than up to a terminator keeps zero bytes, which the hand-made font
    // header below consists of almost entirely.
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// The tool's exit status and what it wrote on standard error.
std::pair<int, std::string> tool(const std::string& args) {
    std::string err = temp_path("stderr.txt");
    // The command goes through the shell, so the arguments are split and unquoted there: a value
    // with a space needs its own quotes. Each run overwrites the error file of the one before.
    int status = std::system((std::string(TOOL_PATH) + " " + args + " 2>" + err).c_str());
    std::string text;
    if (std::FILE* f = std::fopen(err.c_str(), "r")) {
        char buffer[4096];
        size_t n = std::fread(buffer, 1, sizeof buffer, f);
        text.assign(buffer, n);
        std::fclose(f);
    }
    // system returns a wait status; the exit code has to be taken out of it before it can be
    // compared with 1 or 2.
    return {WEXITSTATUS(status), text};
}

const std::vector<BdfGlyph> sample_glyphs = {
    {'A', 6, 0, 0, {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'g', 5, 0, -2, {".###", "#..#", "#..#", ".###", "...#", "...#", ".##."}},   // two rows below the baseline
    {'i', 3, 1, 0, {"#", ".", "#", "#", "#"}},                                    // one column of bearing
    {'\'', 3, 0, 5, {"##", ".#"}},                                                // high above the baseline
    {'_', 7, 0, -1, {"######"}},
    {'W', 10, 0, 0, {"#.......#", "#.......#", "#...#...#", "#..#.#..#", ".##...##."}},  // 9 wide: two bytes a row
    {'b', 5, 0, 0, {"....", "....", "#...", "###.", "#..#", "###.", "...."}},     // blank rows above and below
    {' ', 4, 0, 0, {}},
};

TEST(ToolFont, ShowDrawsTheGlyphsOfTheBdf) {
    std::string source = temp_path("sample.bdf"), font = temp_path("sample.fon");
    write_text(source, bdf(sample_glyphs));
    auto [status, message] = tool("font import " + source + " " + font);
    ASSERT_EQ(status, 0) << message;
    ASSERT_EQ(read_font_file(font.c_str()), 1);
    EXPECT_EQ(font_header.line_height, 10);  // FONT_ASCENT + FONT_DESCENT

    // The show's draw_text, without a shadow (colour 0 is transparent).
    const char* text = "Agi' _Wb";
    sim_reset();
    // The screen starts at 0, so each non-zero pixel found afterwards was put there by draw_text.
    std::fill(screen, screen + 64000, 0);
    set_shadow_distance(1);
    draw_text(10, 50, 15, 0, text);

    // Where the BDF puts each set pixel: the pen moves on by DWIDTH.
    std::set<std::pair<int, int>> expected, drawn;
    int pen = 10;
    for (const char* p = text; *p != '\0'; ++p) {
        for (const BdfGlyph& g : sample_glyphs) {
            if (g.code != *p) continue;
            int h = static_cast<int>(g.rows.size());
            for (int r = 0; r < h; ++r)
                for (int k = 0; k < static_cast<int>(g.rows[r].size()); ++k)
                    if (g.rows[r][k] == '#') expected.insert({pen + g.x_offset + k, 50 - (g.y_offset + h - 1 - r)});
            pen += g.advance;
        }
    }
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            if (screen[y * 320 + x] != 0) drawn.insert({x, y});
    // Comparing whole sets catches both a missing pixel and a stray one.
    EXPECT_EQ(drawn, expected);
    for (auto [x, y] : drawn) EXPECT_EQ(screen[y * 320 + x], 15);
}

TEST(ToolFont, CapitalsStandForLowerCase) {
    std::string source = temp_path("sample.bdf"), font = temp_path("capitals.fon");
    write_text(source, bdf(sample_glyphs));
    auto [status, message] = tool("font import --capitals " + source + " " + font);
    ASSERT_EQ(status, 0) << message;
    ASSERT_EQ(read_font_file(font.c_str()), 1);
    EXPECT_EQ(font_header.flags & 1, 1);
    // The BDF does hold a 'g', so the width of 0 comes from the option and not from a missing
    // glyph.
    EXPECT_EQ(font_header.widths[static_cast<int>('g')], 0) << "lower case takes no room";
    EXPECT_NE(font_header.widths[static_cast<int>('A')], 0);
}

TEST(ToolFont, WhatDoesNotFitIsRefused) {
    // 11x11 is within neither 128 pixels with the shadow (12 x 12 = 144).
    std::vector<BdfGlyph> big = {{'M', 12, 0, 0, std::vector<std::string>(11, "###########")}};
    std::vector<BdfGlyph> small = {{'M', 6, 0, 0, std::vector<std::string>(5, "#####")}};
    // 94 glyphs of 8x12 need 94 * 12 = 1128 bytes of the 875.
    std::vector<BdfGlyph> many;
    // Each of these fits the glyph box, 9 x 13 = 117 with the shadow, so the refusal can come only
    // from the total size.
    for (int code = 33; code <= 126; ++code) many.push_back({code, 9, 0, 0, std::vector<std::string>(12, "#......#")});
    std::string not_a_font = temp_path("notes.txt");
    write_text(not_a_font, "just words\n");
    write_text(temp_path("big.bdf"), bdf(big));
    std::vector<BdfGlyph> bigger = big;
    // With the shadow these two take 17 x 9 and 9 x 17, 153 pixels each. They are added out of
    // order, while the message expected below lists the glyphs by character code.
    bigger.push_back({'W', 17, 0, 0, std::vector<std::string>(8, "################")});
    bigger.push_back({'B', 9, 0, 0, std::vector<std::string>(16, "########")});
    bigger.push_back({'C', 6, 0, 0, std::vector<std::string>(5, "#####")});  // this one fits
    write_text(temp_path("bigger.bdf"), bdf(bigger));
    write_text(temp_path("small.bdf"), bdf(small));
    write_text(temp_path("many.bdf"), bdf(many, 12, 2));
    // The file really is as long as its header claims, so it is refused for the size of its
    // bitmaps and not for being cut short.
    std::string huge(1288 + 900, '\0');
    // The size is stored low byte first: 900 is 84h, then 03h.
    huge[1286] = static_cast<char>(900 & 0xFF), huge[1287] = static_cast<char>(900 >> 8);  // bitmap_size
    write_text(temp_path("huge.fon"), huge);
    struct Case {
        std::string args;
        int status;
        std::string message;
    } cases[] = {
        {"font import " + temp_path("big.bdf") + " " + temp_path("out.fon"), 1,
         "1 glyph does not fit the show's glyph box of 128 pixels with the one-pixel shadow "
         "(7x15, 10x10 or 15x7 at most): 'M' 11x11."},
        // Every glyph too large is named in the one run.
        {"font import " + temp_path("bigger.bdf") + " " + temp_path("out.fon"), 1,
         "3 glyphs do not fit the show's glyph box of 128 pixels with the one-pixel shadow "
         "(7x15, 10x10 or 15x7 at most): 'B' 8x16, 'M' 11x11, 'W' 16x8. Choose a smaller font, or leave them out "
         "with --chars (all but \"BMW\")"},
        {"font import " + temp_path("many.bdf") + " " + temp_path("out.fon"), 1,
         "the 94 glyphs need 1128 bytes of bitmaps; the show's font holds 875"},
        {"font import " + not_a_font + " " + temp_path("out.fon"), 1, "not a font FreeType can read"},
        {"font import " + temp_path("missing.bdf") + " " + temp_path("out.fon"), 1, "No such file or directory"},
        {"font import " + temp_path("small.bdf") + " " + temp_path("nowhere/out.fon"), 1,
         temp_path("nowhere/out.fon") + ": No such file or directory"},
        {"font import --chars a-Z " + temp_path("many.bdf") + " " + temp_path("out.fon"), 2,
         "--chars takes characters from '!' to '~' (33..126) and spaces, with ranges such as A-Z; a '-' of its own "
         "goes first or last (\"-A-Z\")"},
        {"font export " + not_a_font + " " + temp_path("out.png"), 1, "shorter than a font's 1288-byte header"},
        {"font export " + temp_path("huge.fon") + " " + temp_path("out.png"), 1,
         "the show refuses this font: the glyph bitmaps take 900 bytes; the show holds 875"},
    };
    // Failures in the input or output files give status 1, a malformed option gives 2. The
    // messages are searched for as a part of the output, so text around them does not matter.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        auto [status, message] = tool(c.args);
        EXPECT_EQ(status, c.status);
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        // The directory outlives each case, so a file left by one would fail the ones after it
        // too. That is why the import that succeeds comes after the loop.
        EXPECT_NE(access(temp_path("out.fon").c_str(), F_OK), 0) << "nothing is left behind";
    }
    // With fewer characters the same font fits.
    auto [status, message] = tool("font import --chars A-Z0-9 " + temp_path("many.bdf") + " " + temp_path("out.fon"));
    EXPECT_EQ(status, 0) << message;
}

TEST(ToolFont, CharsTakeSpacesAndADashOfItsOwn) {
    std::vector<BdfGlyph> many;
    for (int code = 33; code <= 126; ++code) many.push_back({code, 9, 0, 0, std::vector<std::string>(12, "#......#")});
    write_text(temp_path("many.bdf"), bdf(many, 12, 2));
    struct Case {
        const char* chars;
        std::string with, without;
    } cases[] = {
        {"'A-C 0-2'", "ABC012", "D3-"},
        {"'-A-C'", "-ABC", "D"},
        {"'A-C-'", "-ABC", "D"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chars);
        auto [status, message] = tool(std::string("font import --chars ") + c.chars + " " + temp_path("many.bdf") + " " +
                                      temp_path("chars.fon"));
        ASSERT_EQ(status, 0) << message;
        ASSERT_EQ(read_font_file(temp_path("chars.fon").c_str()), 1);
        // The cast keeps the index from going negative where char is signed.
        for (char ch : c.with) EXPECT_NE(font_header.widths[static_cast<unsigned char>(ch)], 0) << ch;
        for (char ch : c.without) EXPECT_EQ(font_header.widths[static_cast<unsigned char>(ch)], 0) << ch;
    }
}

// What a font that fits still spoils is said when it goes in.
TEST(ToolFont, NotesOnTheShowsOwnTexts) {
    // Both fonts stay within the limits so that the import succeeds and just the notes differ: 92
    // glyphs of 5 bytes make 460, and 84 of 5 plus ten digits of 10 make 520.
    std::vector<BdfGlyph> wide_digits, all;
    for (int code = 33; code <= 126; ++code) {
        bool digit = code >= '0' && code <= '9';
        if (code != 'e' && code != 'E') all.push_back({code, 5, 0, 0, std::vector<std::string>(5, "####")});
        // Digits 9 pixels wide take two bytes a row and advance by 10 instead of 5, which pushes
        // the two-digit slide numbers too far right.
        wide_digits.push_back({code, digit ? 10 : 5, 0, 0, std::vector<std::string>(5, digit ? "#########" : "####")});
    }
    all.push_back({' ', 4, 0, 0, {}});
    wide_digits.push_back({' ', 4, 0, 0, {}});
    write_text(temp_path("no_e.bdf"), bdf(all));
    write_text(temp_path("wide.bdf"), bdf(wide_digits));
    auto [status, message] = tool("font import " + temp_path("no_e.bdf") + " " + temp_path("notes.fon"));
    // A note is not a failure: the font is written and the status stays 0.
    EXPECT_EQ(status, 0) << message;
    EXPECT_NE(message.find("note: no glyph for 'e' 'E', which the captions or info pages use: left out there"),
              std::string::npos) << message;
    std::tie(status, message) = tool("font import " + temp_path("wide.bdf") + " " + temp_path("notes.fon"));
    EXPECT_EQ(status, 0) << message;
    EXPECT_NE(message.find("note: the caption's number runs into \"of 13\" (it ends past x 269) for slide 10, 11, "
                           "12, 13"), std::string::npos) << message;
}

// font export --bdf gives a BDF that font import makes the same font of.
TEST(ToolFont, BdfExportRoundTrips) {
    write_text(temp_path("sample.bdf"), bdf(sample_glyphs));
    // Gives an empty string when the file cannot be opened, so two missing files would compare
    // equal; the size check at the end of the loop rules that out.
    auto read = [](const std::string& path) {
        std::string bytes;
        if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
            std::fclose(f);
        }
        return bytes;
    };
    // The option text is joined directly to the path, so it carries its own trailing space. The
    // second import gets the same option as the first, since the comparison covers the header,
    // where --capitals sets a flag.
    for (const char* options : {"", "--capitals "}) {
        SCOPED_TRACE(options);
        std::string first = temp_path("first.fon"), exported = temp_path("exported.bdf"), again = temp_path("again.fon");
        ASSERT_EQ(tool(std::string("font import ") + options + temp_path("sample.bdf") + " " + first).first, 0);
        auto [status, message] = tool("font export --bdf " + first + " " + exported);
        ASSERT_EQ(status, 0) << message;
        ASSERT_EQ(tool(std::string("font import ") + options + exported + " " + again).first, 0);
        EXPECT_EQ(read(again), read(first));
        // 1288 bytes is the header alone, so a longer file has bitmaps after it and the equality
        // above compares actual glyphs.
        EXPECT_GT(read(first).size(), 1288u) << "glyphs in it";
    }
}

}  // namespace
