// font import / export: BDF or PCF bitmap fonts (through FreeType) to the
// show's font file, and a sheet of a font's glyphs.
#include <getopt.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "graphics/font.h"
#include "platform/png_file.h"
#include "tools/teasreel_tool/show_files.h"
#include "tools/teasreel_tool/tool.h"

namespace {

// Converts between the show's font format, a FontHeader followed by packed glyph rows, and forms
// that can be edited or looked at. font_import lets FreeType render the wanted characters,
// collects them as Glyph records, holds them to the format's limits and packs them; the result
// goes in place only after read_font_file has taken it. font_export has read_font_file fill the
// shared font_header and glyph_bits, then draws a sheet or lets font_bdf write text that
// font_import can read back. In the packed form each row takes whole bytes, bit 0 is the leftmost
// pixel, and a width of 0 means no glyph.
const char* import_usage =
    "usage: teasreel-tool font import [OPTIONS] FONT OUT.fon\n"
    "Makes the show's font (teasreel.fon) from a bitmap font in BDF or PCF (X11's\n"
    "formats; also gzip-compressed .pcf.gz). The show draws characters 33..126 and the\n"
    "space; each glyph keeps its pixels, its place on the baseline and its width, and\n"
    "the font's line height and letter spacing are taken over.\n"
    "\n"
    "The show's font has room for 875 bytes of glyph bitmaps, and each glyph with its\n"
    "one-pixel shadow must fit in 128 pixels (a glyph of 7x15, 10x10 or 15x7 at most).\n"
    "A font that does not fit is refused with every glyph that is too large. A font\n"
    "that fits but spoils the show's own texts (a caption's number running into \"of\n"
    "13\", info page rows that break mid-word, characters they use that it lacks) goes\n"
    "in with a note of each.\n"
    "\n"
    "  --chars SET        only these characters, as a list with ranges: \"A-Z0-9.,!?\"\n"
    "                     (default: every one of 33..126 that the font has); spaces\n"
    "                     may stand in it (the show always has a space), and a '-'\n"
    "                     of its own goes first or last: \"-A-Z\"\n"
    "  --capitals         lower-case letters are drawn with the capitals (saves room)\n"
    "  --spacing N        pixels between glyphs (default: the font's usual)\n"
    "  --space N          how far a space moves on (default: the font's own space)\n"
    "  --line-height N    pixels from one baseline to the next (default: the font's)\n"
    "  --help             print this and exit\n";

const char* export_usage =
    "usage: teasreel-tool font export [--scale N] IN.fon OUT.png\n"
    "       teasreel-tool font export --bdf IN.fon OUT.bdf\n"
    "Draws every glyph of a show font, as the show's reader loads it, on a sheet:\n"
    "one row for each 16 character codes, each glyph on its baseline (a red line),\n"
    "the codes without a glyph left empty. --scale N (1..8, default 3) enlarges it.\n"
    "With --bdf it writes the font as a BDF file instead, to edit in a font editor;\n"
    "font import makes the same font of it again (with --capitals for a font that\n"
    "draws lower case with the capitals).\n";

// The font as BDF: each glyph's bitmap on its baseline, its advance the
// width and the spacing, the space's advance its width, the line height
// split into the tallest ascent and the rest.
std::string font_bdf(const FontHeader& h, const std::string& name) {
    // Bit 0 of the flags says that lower case is drawn with the capitals. Those codes are left out
    // of the BDF, so the flag itself is lost there and has to be given again as --capitals on
    // import.
    bool capitals = (h.flags & 1) != 0;
    // glyphs starts at 1 for the space, which is written apart from the loop. BDF's CHARS line
    // must agree with the number of characters that follow, so this loop and the writing loop
    // below have to skip the same codes.
    int ascent = 1, descent = 0, widest = 1, glyphs = 1;
    for (int code = 33; code < 127; ++code) {
        if (h.widths[code] == 0 || (capitals && code >= 'a' && code <= 'z')) continue;
        ++glyphs;
        ascent = std::max(ascent, static_cast<int>(h.ascents[code]));
        // What is not above the baseline hangs below it: a glyph 10 rows high with an ascent of 7
        // reaches 3 rows down.
        descent = std::max(descent, h.heights[code] - h.ascents[code]);
        widest = std::max(widest, static_cast<int>(h.widths[code]));
    }
    // Puts the rest of the line height under the baseline: ascent 9, descent 2 and a line height
    // of 13 make the descent 4. Where the glyphs already need more than the line height, their own
    // sum stays.
    if (ascent + descent < h.line_height) descent = h.line_height - ascent;
    char line[256];
    std::string out = "STARTFONT 2.1\n";
    std::snprintf(line, sizeof line, "FONT -teasreel-%s-medium-r-normal--%d-%d0-75-75-c-%d0-iso8859-1\n", name.c_str(),
                  ascent + descent, ascent + descent, widest);
    out += line;
    std::snprintf(line, sizeof line, "SIZE %d 75 75\nFONTBOUNDINGBOX %d %d 0 %d\n", ascent + descent, widest,
                  ascent + descent, -descent);
    out += line;
    std::snprintf(line, sizeof line, "STARTPROPERTIES 2\nFONT_ASCENT %d\nFONT_DESCENT %d\nENDPROPERTIES\nCHARS %d\n",
                  ascent, descent, glyphs);
    out += line;
    // The space gets a single blank pixel, as only its advance matters; font_import reads nothing
    // else from code 32.
    std::snprintf(line, sizeof line,
                  "STARTCHAR space\nENCODING 32\nSWIDTH %d 0\nDWIDTH %d 0\nBBX 1 1 0 0\nBITMAP\n00\nENDCHAR\n",
                  h.space_width * 1000 / std::max(1, ascent + descent), h.space_width);
    out += line;
    for (int code = 33; code < 127; ++code) {
        int w = h.widths[code], height = h.heights[code];
        if (w == 0 || (capitals && code >= 'a' && code <= 'z')) continue;
        // Adding the same spacing to every width lets font_import find it again: width 5 and
        // spacing 1 give an advance of 6, and there 6 - 5 counts as a gap of 1.
        int advance = w + h.char_spacing;
        // The last BBX number is the bottom row's distance from the baseline, so ascent 7 and
        // height 10 give -3. SWIDTH is the advance in thousandths of the size: 6 pixels at size 12
        // give 500.
        std::snprintf(line, sizeof line, "STARTCHAR c%d\nENCODING %d\nSWIDTH %d 0\nDWIDTH %d 0\nBBX %d %d 0 %d\nBITMAP\n",
                      code, code, advance * 1000 / std::max(1, ascent + descent), advance, w, height,
                      h.ascents[code] - height);
        out += line;
        // Rows lie one after the other from this offset, each (w + 7) / 8 bytes long, so a glyph 9
        // pixels wide takes 2 bytes a row.
        size_t at = h.bitmap_offsets[code];
        for (int r = 0; r < height; ++r, at += static_cast<size_t>((w + 7) / 8)) {
            for (int byte = 0; byte < (w + 7) / 8; ++byte) {
                // The eight bits are mirrored: 0x05, with pixels 0 and 2 set, is written as A0.
                uint8_t value = 0;  // BDF's leftmost pixel is the top bit; the show's is bit 0
                for (int k = 0; k < 8; ++k)
                    if (glyph_bits[at + static_cast<size_t>(byte)] >> k & 1) value |= static_cast<uint8_t>(0x80 >> k);
                std::snprintf(line, sizeof line, "%02X", value);
                out += line;
            }
            out += "\n";
        }
        out += "ENDCHAR\n";
    }
    return out + "ENDFONT\n";
}

// Gives 128 flags indexed by character code, or an empty vector with the message in problem, and
// that emptiness is what font_import tests. An empty set is no error here: no flag is set, and the
// import ends later for want of characters.
std::vector<bool> parse_chars(const std::string& set, std::string* problem) {
    std::vector<bool> wanted(128, false);
    for (size_t i = 0; i < set.size(); ++i) {
        // Going through unsigned char makes bytes above 127 large instead of negative, so the
        // range test below turns them away before they are used as an index.
        unsigned char first = static_cast<unsigned char>(set[i]), last = first;
        if (first == ' ') continue;  // the show always has its space
        // A range needs a character on both sides of the dash. In "-A-Z" the first dash is
        // followed by A and stands for itself, then A-Z is taken as a range; a dash at the end has
        // nothing after it and also stands for itself.
        if (i + 2 < set.size() && set[i + 1] == '-') {
            last = static_cast<unsigned char>(set[i + 2]);
            i += 2;
        }
        if (first < 33 || last > 126 || first > last) {
            *problem = "--chars takes characters from '!' to '~' (33..126) and spaces, with ranges such as "
                       "A-Z; a '-' of its own goes first or last (\"-A-Z\")";
            return {};
        }
        for (int c = first; c <= last; ++c) wanted[c] = true;
    }
    return wanted;
}

// width counts from the pen position and so includes blank columns on the left; ascent is the
// distance of the top row from the baseline. rows holds one vector per pixel row, true where there
// is ink.
struct Glyph {
    int width = 0, height = 0, ascent = 0, advance = 0;
    std::vector<std::vector<bool>> rows;
};

std::string char_name(int code) {
    char text[16];
    std::snprintf(text, sizeof text, "'%c'", code);
    return text;
}

int font_import(int argc, char** argv) {
    const std::string command = "font import";
    static const option options[] = {{"chars", required_argument, nullptr, 'c'},
                                     {"capitals", no_argument, nullptr, 'C'},
                                     {"spacing", required_argument, nullptr, 's'},
                                     {"space", required_argument, nullptr, 'S'},
                                     {"line-height", required_argument, nullptr, 'l'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {nullptr, 0, nullptr, 0}};
    std::vector<bool> wanted(128, false);
    for (int code = 33; code <= 126; ++code) wanted[code] = true;
    bool capitals = false;
    // -1 means not given, so that 0 stays a valid choice for --spacing and --space. The font's own
    // values are filled in after the glyphs have been read.
    long spacing = -1, space = -1, line_height = -1;
    std::string problem;
    int c;
    // Zero makes glibc's getopt_long start afresh on this argv, whatever an earlier scan has left
    // in its static state.
    optind = 0;
    while ((c = getopt_long(argc, argv, "h", options, nullptr)) != -1) {
        switch (c) {
        case 'c':
            wanted = parse_chars(optarg, &problem);
            if (wanted.empty()) return usage_error(command, problem);
            break;
        case 'C': capitals = true; break;
        case 's':
            if (!parse_number(optarg, 0, 255, &spacing)) return usage_error(command, "--spacing takes 0 to 255 pixels");
            break;
        case 'S':
            if (!parse_number(optarg, 0, 255, &space)) return usage_error(command, "--space takes 0 to 255 pixels");
            break;
        case 'l':
            if (!parse_number(optarg, 1, 200, &line_height))
                return usage_error(command, "--line-height takes 1 to 200 pixels");
            break;
        case 'h': std::fputs(import_usage, stdout); return 0;
        default: return usage_error(command, "bad option");
        }
    }
    if (argc - optind != 2) return usage_error(command, "give the font to read and the file to write");
    const std::string in = argv[optind], out = argv[optind + 1];
    // Done after all options are read, so --capitals wins over lower-case letters in --chars in
    // whichever order the two are given.
    if (capitals)
        for (int code = 'a'; code <= 'z'; ++code) wanted[code] = false;

    FT_Library library;
    if (FT_Init_FreeType(&library) != 0) return tool_error(command, "FreeType does not start");
    FT_Face face;
    if (FT_New_Face(library, in.c_str(), 0, &face) != 0) {
        FT_Done_FreeType(library);
        // Opening the file directly tells a file that is absent or unreadable, where errno has the
        // reason, from one that opens but is no font. The library is released by hand just above
        // because the guard below does not exist yet.
        std::FILE* f = std::fopen(in.c_str(), "rb");
        if (f == nullptr) return tool_error(command, in + ": " + std::strerror(errno));
        std::fclose(f);
        return tool_error(command, in + ": not a font FreeType can read (BDF or PCF)");
    }
    // Releases the face and then the library on every return from here on. The face goes first
    // because it belongs to the library.
    struct Done {
        FT_Library l;
        FT_Face f;
        ~Done() {
            FT_Done_Face(f);
            FT_Done_FreeType(l);
        }
    } done{library, face};
    if (FT_IS_SCALABLE(face) || face->num_fixed_sizes < 1)
        return tool_error(command, in + ": an outline font; the show needs a bitmap font (BDF or PCF)");
    // Takes the first bitmap size in the file. A size has to be active before glyphs are loaded
    // and before face->size->metrics is read further down.
    FT_Select_Size(face, 0);

    std::map<int, Glyph> glyphs;
    std::map<int, int> gaps;  // advance - width, counted over the glyphs
    int space_advance = -1;
    for (int code = 32; code <= 126; ++code) {
        // The space is looked at even though its flag is never set, because its advance may become
        // the font's space width.
        if (code != 32 && !wanted[code]) continue;
        FT_UInt index = FT_Get_Char_Index(face, static_cast<FT_ULong>(code));
        // Index 0 means the font lacks the character. Such a code, or one that fails to load, is
        // left out and keeps width 0 in the header.
        if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_MONOCHROME | FT_LOAD_TARGET_MONO) != 0)
            continue;
        FT_GlyphSlot slot = face->glyph;
        // FreeType counts advances in 64ths of a pixel: 448 >> 6 is 7.
        int advance = static_cast<int>(slot->advance.x >> 6);
        if (code == 32) {
            space_advance = advance;
            continue;
        }
        const FT_Bitmap& bitmap = slot->bitmap;
        // The header has no field for a left margin, so the margin becomes blank columns: a left
        // of 1 and a bitmap 5 wide give width 6 with the ink from column 1. A negative margin is
        // taken as 0.
        int left = std::max(0, static_cast<int>(slot->bitmap_left));
        Glyph g;
        g.width = left + static_cast<int>(bitmap.width);
        g.advance = advance;
        int top = static_cast<int>(slot->bitmap_top);
        for (unsigned r = 0; r < bitmap.rows; ++r) {
            std::vector<bool> row(g.width, false);
            // pitch is the step from one row to the next and may be negative. The cast keeps the
            // product signed; with the unsigned r alone it would wrap.
            const unsigned char* bits = bitmap.buffer + static_cast<long>(r) * bitmap.pitch;
            // FreeType's one-bit rows have the leftmost pixel in the top bit, hence 7 - (k & 7).
            // Any other pixel mode is read as a byte per pixel, with ink from 128 up.
            for (unsigned k = 0; k < bitmap.width; ++k)
                if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO ? (bits[k >> 3] >> (7 - (k & 7)) & 1) : bits[k] >= 128)
                    row[left + k] = true;
            g.rows.push_back(row);
        }
        // Blank rows above and below cost bitmap bytes and draw nothing.
        auto blank = [](const std::vector<bool>& row) { return std::find(row.begin(), row.end(), true) == row.end(); };
        while (!g.rows.empty() && blank(g.rows.front())) {
            g.rows.erase(g.rows.begin());
            // Every row cut from the top lowers the ascent by one, or the glyph would sit too
            // high: top 9 with two blank rows becomes 7. Rows cut from the bottom leave it alone.
            --top;
        }
        while (!g.rows.empty() && blank(g.rows.back())) g.rows.pop_back();
        g.height = static_cast<int>(g.rows.size());
        g.ascent = top;
        // Width 0 would mean no glyph in the header, so such a character is dropped before it
        // counts in gaps.
        if (g.width == 0) continue;
        ++gaps[advance - g.width];
        glyphs[code] = g;
    }
    if (glyphs.empty()) return tool_error(command, in + ": the font has none of the characters the show draws");

    if (spacing < 0) {
        spacing = 0;
        int most = 0;
        // Takes the commonest gap. The map runs upwards and only a larger count replaces the
        // choice, so a tie goes to the smaller gap. With gap 1 on 60 glyphs and gap 2 on 20 the
        // spacing is 1; a negative gap becomes 0.
        for (auto [gap, n] : gaps)
            if (n > most) most = n, spacing = std::clamp(gap, 0, 255);
    }
    // A font without a space gets the width of its lowest character plus the spacing, so words
    // still come apart.
    if (space < 0) space = space_advance >= 0 ? space_advance : spacing + glyphs.begin()->second.width;
    // The metric is in 64ths of a pixel. When it gives nothing usable, the height of the first
    // bitmap size is taken, and after that only --line-height helps.
    if (line_height < 0) line_height = static_cast<long>(face->size->metrics.height >> 6);
    if (line_height <= 0) line_height = face->available_sizes[0].height;
    if (line_height <= 0 || line_height > 200) return tool_error(command, in + ": no usable line height; give --line-height");

    FontHeader header{};
    std::vector<uint8_t> bits;
    header.head_bytes = sizeof header;
    header.flags = capitals ? 1 : 0;
    // Held to 255 because the field is one byte; a wider space from the font would otherwise wrap
    // to a small number.
    header.space_width = static_cast<uint8_t>(std::min<long>(space, 255));
    header.line_height = static_cast<uint8_t>(line_height);
    header.char_spacing = static_cast<uint8_t>(spacing);
    // Every glyph too large for the glyph box, all in one message.
    std::string too_large, too_large_chars;
    int too_large_count = 0;
    // The shadow adds one column and one row: 7x15 gives 8 * 16 = 128 and fits, 8x14 gives 9 * 15
    // = 135 and does not. The ascent has to fit a signed byte. Testing before packing keeps the
    // narrowing casts below from cutting a value.
    for (const auto& [code, g] : glyphs)
        if (g.width > 255 || (g.width + 1) * (g.height + 1) > GLYPH_BOX_SIZE || g.ascent < -128 || g.ascent > 127) {
            too_large += std::string(too_large.empty() ? "" : ", ") + char_name(code) + " " + std::to_string(g.width) +
                         "x" + std::to_string(g.height);
            if (g.ascent < -128 || g.ascent > 127) too_large += " (too far from the baseline)";
            too_large_chars += static_cast<char>(code);
            ++too_large_count;
        }
    if (too_large_count > 0)
        return tool_error(command, in + ": " + std::to_string(too_large_count) + " glyph" +
                                       (too_large_count == 1 ? " does" : "s do") +
                                       " not fit the show's glyph box of 128 pixels with the one-pixel shadow "
                                       "(7x15, 10x10 or 15x7 at most): " + too_large +
                                       ". Choose a smaller font, or leave them out with --chars (all but \"" +
                                       too_large_chars + "\")");
    for (const auto& [code, g] : glyphs) {
        header.widths[code] = static_cast<uint8_t>(g.width);
        header.heights[code] = static_cast<uint8_t>(g.height);
        header.ascents[code] = static_cast<int8_t>(g.ascent);
        // The offset is the number of bytes packed so far: after a first glyph of 5x7, which takes
        // 7 bytes, the second one starts at 7. The cap keeps a far too large font from wrapping
        // round; such a font is turned away after the loop.
        header.bitmap_offsets[code] = static_cast<uint16_t>(std::min<size_t>(bits.size(), 0xFFFF));
        for (const auto& row : g.rows)
            for (int byte = 0; byte < (g.width + 7) / 8; ++byte) {
                // Pads the last byte of a row with zero bits. For width 9, the second byte holds
                // pixel 8 in bit 0 and nothing else.
                uint8_t value = 0;
                for (int k = 0; k < 8 && byte * 8 + k < g.width; ++k)
                    if (row[byte * 8 + k]) value |= static_cast<uint8_t>(1u << k);  // bit 0 leftmost
                bits.push_back(value);
            }
    }
    // Tested only after everything is packed, so that the message can give the full number of
    // bytes needed.
    if (bits.size() > GLYPH_BITS_SIZE)
        return tool_error(command, in + ": the " + std::to_string(glyphs.size()) + " glyphs need " +
                                       std::to_string(bits.size()) + " bytes of bitmaps; the show's font holds " +
                                       std::to_string(GLYPH_BITS_SIZE) +
                                       ": choose a smaller font, fewer characters (--chars) or --capitals");
    header.bitmap_size = static_cast<uint16_t>(bits.size());
    // Asks for the limits on the finished header before anything is written, so the message can
    // say which one is broken.
    std::string problem_left = font_limit_problem(header);
    if (!problem_left.empty()) return tool_error(command, in + ": " + problem_left);

    // These are only notes on stderr; the font is written all the same.
    for (const std::string& text : font_text_problems(header))
        std::fprintf(stderr, "%s %s: note: %s\n", TOOL_NAME, command.c_str(), text.c_str());
    std::string temp;
    // All writing goes to a temporary file, so a failed write or a font the reader refuses never
    // touches an existing OUT.
    if (!make_temp_beside(out, &temp)) return tool_error(command, out + ": " + std::strerror(errno));
    std::FILE* file = std::fopen(temp.c_str(), "wb");
    bool ok = file != nullptr && std::fwrite(&header, sizeof header, 1, file) == 1 &&
              (bits.empty() || std::fwrite(bits.data(), 1, bits.size(), file) == bits.size());
    // Buffered bytes may fail to reach the disk only at the close, so its result counts too.
    // fclose stands first so that it runs even when ok is already false.
    if (file != nullptr) ok = std::fclose(file) == 0 && ok;
    if (!ok) {
        discard_temp(temp);
        return tool_error(command, out + ": " + std::strerror(errno));
    }
    // The show's reader must take it before it goes in place.
    if (read_font_file(temp.c_str()) != 1) {
        discard_temp(temp);
        return tool_error(command, out + ": the show's reader refuses the font as made; nothing written");
    }
    if (!move_temp_over(temp, out)) return tool_error(command, out + ": " + std::strerror(errno));
    std::fprintf(stderr, "%s %s: %zu glyphs, %zu of %d bitmap bytes\n", TOOL_NAME, command.c_str(), glyphs.size(),
                 bits.size(), GLYPH_BITS_SIZE);
    return 0;
}

// Reads the file twice: once raw for its length and limits, once through the show's reader for the
// drawing. Both outputs then work from what the reader loaded.
int font_export(int argc, char** argv) {
    const std::string command = "font export";
    static const option options[] = {{"scale", required_argument, nullptr, 's'},
                                     {"bdf", no_argument, nullptr, 'b'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {nullptr, 0, nullptr, 0}};
    long scale = 3;
    bool bdf = false;
    int c;
    optind = 0;
    while ((c = getopt_long(argc, argv, "h", options, nullptr)) != -1) {
        switch (c) {
        case 's':
            if (!parse_number(optarg, 1, 8, &scale)) return usage_error(command, "--scale takes 1 to 8");
            break;
        case 'b': bdf = true; break;
        case 'h': std::fputs(export_usage, stdout); return 0;
        default: return usage_error(command, "bad option");
        }
    }
    if (argc - optind != 2) return usage_error(command, "give the font file to read and the file to write");
    const std::string in = argv[optind], out = argv[optind + 1];
    std::FILE* f = std::fopen(in.c_str(), "rb");
    if (f == nullptr) return tool_error(command, in + ": " + std::strerror(errno));
    FontHeader raw{};
    size_t got = std::fread(&raw, 1, sizeof raw, f);
    std::fclose(f);
    // The show's reader takes a file this short, so its verdict alone would not keep one from
    // being exported as an empty font.
    if (got < sizeof raw)
        return tool_error(command, in + ": shorter than a font's " + std::to_string(sizeof raw) +
                                       "-byte header: not a font (the show reads it and draws no text)");
    std::memset(&font_header, 0, sizeof font_header);
    // The reason comes from raw, the header as the file has it, and not from what the reader left
    // in font_header.
    if (read_font_file(in.c_str()) != 1)
        return tool_error(command, in + ": the show refuses this font: " +
                                       font_limit_problem(raw));
    const FontHeader& h = font_header;
    if (bdf) {
        std::string stem = std::filesystem::path(in).stem().string(), name;
        // Hyphens separate the fields of the BDF font name, so everything but letters and digits
        // becomes an underscore: my-font gives my_font.
        for (char ch : stem) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        std::string text = font_bdf(h, name.empty() ? "font" : name);
        if (!replace_file(out, std::vector<uint8_t>(text.begin(), text.end())))
            return tool_error(command, out + ": cannot be written");
        return 0;
    }
    bool capitals = (h.flags & 1) != 0;
    // The largest glyph measures set one cell size for the whole sheet. The starting values keep a
    // cell drawable even when the font has no glyphs.
    int cell_w = 4, above = 1, below = 0;
    for (int code = 33; code < 128; ++code) {
        if (h.widths[code] == 0 || (capitals && code >= 'a' && code <= 'z')) continue;
        cell_w = std::max(cell_w, h.widths[code] + 2);
        above = std::max(above, static_cast<int>(h.ascents[code]));
        below = std::max(below, h.heights[code] - h.ascents[code]);
    }
    // The three extra rows are the upper grid line and a blank row above and below the glyphs: the
    // tallest glyph starts at y0 + 2, the deepest ends at y0 + 1 + above + below, and the next
    // grid line follows two rows later.
    int cell_h = above + below + 3;
    const int columns = 16, rows = 6;  // codes 32..127
    // Neighbouring cells share their grid lines, so one more pixel closes the last column and the
    // last row.
    int width = columns * cell_w + 1, height = rows * cell_h + 1;
    std::vector<uint8_t> sheet(static_cast<size_t>(width) * height, 0);
    auto put = [&](int x, int y, uint8_t colour) {
        if (x >= 0 && y >= 0 && x < width && y < height) sheet[static_cast<size_t>(y) * width + x] = colour;
    };
    // Cell i shows code 32 + i: 'A' is 65, so i is 33, which is column 1 of row 2.
    for (int i = 0; i < columns * rows; ++i) {
        int x0 = (i % columns) * cell_w, y0 = (i / columns) * cell_h;
        int base = y0 + 1 + above;  // the baseline row
        for (int x = x0; x <= x0 + cell_w; ++x) put(x, y0, 1), put(x, y0 + cell_h, 1);
        for (int y = y0; y <= y0 + cell_h; ++y) put(x0, y, 1), put(x0 + cell_w, y, 1);
        // Drawn before the glyph, so that pixels below the baseline paint over the line and stay
        // visible.
        for (int x = x0 + 1; x < x0 + cell_w; ++x) put(x, base + 1, 3);
        int code = 32 + i;
        // Puts the capital in the lower-case cell as well, as the show would draw it.
        if (capitals && code >= 'a' && code <= 'z') code -= 32;
        int w = h.widths[code];
        if (code == 32 || w == 0) continue;
        size_t at = h.bitmap_offsets[code];
        // With ascent 7 and height 10 the rows go from base - 6 to base + 3. Seven of them end at
        // base, right above the red line in base + 1, and three hang below.
        for (int r = 0; r < h.heights[code]; ++r, at += static_cast<size_t>((w + 7) / 8))
            for (int k = 0; k < w; ++k)
                if (glyph_bits[at + static_cast<size_t>(k >> 3)] >> (k & 7) & 1)
                    put(x0 + 1 + k, base - h.ascents[code] + 1 + r, 2);
    }
    std::vector<uint8_t> scaled(static_cast<size_t>(width) * height * scale * scale);
    // Dividing the target position by the scale repeats each pixel: at scale 3, columns 0 to 2 all
    // take sheet column 0, so a pixel becomes a 3x3 block.
    for (int y = 0; y < height * scale; ++y)
        for (int x = 0; x < width * scale; ++x)
            scaled[static_cast<size_t>(y) * width * scale + x] = sheet[static_cast<size_t>(y / scale) * width + x / scale];
    // Four colours in the order of the indexes used above: background, grid, glyph and baseline.
    // The rest of the table stays zero.
    uint8_t dac[768] = {0, 0, 12, 20, 20, 28, 63, 63, 63, 40, 8, 8};
    if (!write_png_indexed(out, static_cast<int>(width * scale), static_cast<int>(height * scale), scaled.data(), dac))
        return tool_error(command, out + ": cannot be written");
    return 0;
}

const char* group_usage =
    "usage: teasreel-tool font import [OPTIONS] FONT OUT.fon\n"
    "       teasreel-tool font export [--scale N] IN.fon OUT.png\n"
    "       teasreel-tool font export --bdf IN.fon OUT.bdf\n"
    "(teasreel-tool font import --help shows the options)\n";

}  // namespace

int font_command(int argc, char** argv) {
    static const Verb verbs[] = {{"import", font_import}, {"export", font_export}};
    // The 2 is the number of entries in verbs and has to grow with the table.
    return run_verbs("font", group_usage, argc, argv, verbs, 2);
}
