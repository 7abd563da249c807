// The show's readers run on the simulated PC's memory: the tool sees exactly
// what the show would.
#include "tools/teasreel_tool/show_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/font.h"
#include "graphics/picture.h"
#include "show/info_texts.h"
#include "sound/records.h"

// Runs files, fonts and texts through the show's own rules and puts the outcome into words.
// Pictures go through load_picture, and the raw header bytes are consulted only to explain a
// refusal. Font headers are checked against the show's buffer sizes, while lay_out_text replays
// the text drawing as pure arithmetic. font_text_problems builds on that layout to try the
// captions and info pages with a font. The checks that return problems use an empty result to mean
// that nothing was found.
ShownPicture show_picture_file(const std::string& path) {
    ShownPicture shown;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        shown.refusal = std::string("cannot be opened (") + std::strerror(errno) + ")";
        return shown;
    }
    // In a GIF with a 256-colour global palette, 13 bytes of header, 768 of colours and 10 of
    // image descriptor come before the LZW code size, which puts it at offset 791. The zero fill
    // keeps the comparisons below defined for a short file.
    uint8_t head[792] = {};
    size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);

    // Twice, over different fills: a pixel that differs was never written.
    std::vector<uint8_t> zeros(64000, 0), ones(64000, 0xFF);
    PaletteEntry palette[256] = {};
    int result = load_picture(path.c_str(), zeros.data(), palette, &shown.width, &shown.height, 64000);
    // Only the pixels matter in this second run; the palette and the size were taken from the
    // first.
    load_picture(path.c_str(), ones.data(), nullptr, nullptr, nullptr, 64000);
    shown.loaded = result == 1;
    if (!shown.loaded) {
        if (got < 3 || std::memcmp(head, "000", 3) != 0)
            shown.refusal = std::memcmp(head, "GIF", 3) == 0
                                ? "a plain GIF file: the show's pictures begin with \"000\" instead of \"GIF\""
                                : "not a picture file (it does not begin with \"000\")";
        else
            shown.refusal = "LZW minimum code size " + std::to_string(head[791]) + " (the reader takes 2 to 9)";
        return shown;
    }
    // A decoded pixel has the same value in both buffers, whatever that value is, while an
    // untouched one still holds 0 in one and 255 in the other.
    for (int i = 0; i < 64000; ++i)
        if (zeros[i] == ones[i]) ++shown.decoded;
    shown.pixels = zeros;
    // The copy relies on PaletteEntry being three bytes without padding: 256 entries make 768
    // bytes.
    std::memcpy(shown.palette.data(), palette, 768);
    return shown;
}

const char* kit_error_message(uint16_t code) {
    switch (code) {
    case KIT_ERR_SYSTEM_MEMORY: return "Not enough system memory.";
    case KIT_ERR_CARD_MEMORY: return "Not enough card memory.";
    case KIT_ERR_FILE_NOT_FOUND: return "File not found.";
    case KIT_ERR_INVALID_FORMAT: return "Invalid file format.";
    case KIT_ERR_FILE_DAMAGED: return "File damaged.";
    default: return "";
    }
}

namespace {
std::string glyph_name(int code) {
    char text[16];
    std::snprintf(text, sizeof text, "'%c' (%d)", code, code);
    return text;
}
}  // namespace

std::string font_limit_problem(const FontHeader& header) {
    // This comes first because the check of each glyph below measures against bitmap_size.
    if (header.bitmap_size > GLYPH_BITS_SIZE)
        return "the glyph bitmaps take " + std::to_string(header.bitmap_size) + " bytes; the show holds " +
               std::to_string(GLYPH_BITS_SIZE);
    bool capitals = (header.flags & 1) != 0;
    for (int code = 33; code < 128; ++code) {
        // A capitals-only font has its lower-case letters drawn as capitals, as in lay_out_text,
        // so their own entries do not matter.
        if (capitals && code >= 'a' && code <= 'z') continue;
        int w = header.widths[code], h = header.heights[code];
        if (w == 0) continue;
        // The shadow adds one column and one row: a 15x15 glyph needs 16 * 16 = 256 bytes.
        if ((w + 1) * (h + 1) > GLYPH_BOX_SIZE)
            return "glyph " + glyph_name(code) + " is " + std::to_string(w) + "x" + std::to_string(h) +
                   " pixels; with its shadow it needs " + std::to_string((w + 1) * (h + 1)) +
                   " bytes of the " + std::to_string(GLYPH_BOX_SIZE) + "-byte glyph box";
        // Rows are padded to whole bytes. A glyph 9 wide and 10 high takes 2 bytes a row, so from
        // offset 100 it ends at 120. Ending exactly at bitmap_size is allowed.
        long end = static_cast<long>(header.bitmap_offsets[code]) + static_cast<long>(h) * ((w + 7) / 8);
        if (h != 0 && end > header.bitmap_size)
            return "the bitmap of glyph " + glyph_name(code) + " ends at byte " + std::to_string(end) +
                   ", past the " + std::to_string(header.bitmap_size) + " bytes of bitmaps";
    }
    return "";
}

std::string card_name(uint8_t card) {
    switch (card) {
    case CARD_NONE: return "no sound card";
    case CARD_SB: return "Sound Blaster";
    case CARD_SB_201: return "Sound Blaster 2.01";
    case CARD_SB_PRO: return "Sound Blaster Pro";
    case CARD_SB_16: return "Sound Blaster 16";
    case CARD_ULTRASOUND: return "Gravis Ultrasound";
    default: return "card " + std::to_string(card) + " (unknown: the show plays without sound)";
    }
}

TextLayout lay_out_text(const FontHeader& font, int x, const std::string& text, int shadow) {
    TextLayout out;
    out.right = x;
    const int from = x;
    // Advances like x but is not reset at a line break, so width can tell how long the unbroken
    // line would be.
    int unbroken = x;
    for (char ch : text) {
        int code = static_cast<unsigned char>(ch);
        if ((font.flags & 1) != 0 && code >= 'a' && code <= 'z') code -= 32;
        // A space moves both positions without a wrap test and leaves right and width alone, so
        // trailing spaces do not count.
        if (code == ' ') {
            x += font.space_width;
            unbroken += font.space_width;
            continue;
        }
        // Characters outside 32 to 127 are dropped without being listed as missing.
        if (code < 32 || code > 127) continue;
        int w = font.widths[code];
        if (w == 0) {
            if (out.missing.find(ch) == std::string::npos) out.missing += ch;
            continue;
        }
        // With a shadow of 1, a glyph 8 wide at x 310 reaches 319 and stays; one 9 wide reaches
        // 320 and starts again at 0.
        if (x + w + shadow > 319) {
            x = 0;
            out.wraps = true;
        }
        out.right = x + w + shadow;
        out.width = unbroken + w + shadow - from;
        // The spacing is added after right and width are taken, so neither includes the gap behind
        // the last glyph.
        x += w + font.char_spacing;
        unbroken += w + font.char_spacing;
    }
    return out;
}

std::vector<std::string> font_text_problems(const FontHeader& font) {
    std::vector<std::string> problems;
    // The caption: the number at x 253 (257 for one digit), "of 13" at x 270.
    std::string crowded;
    for (int n = 1; n <= 13; ++n) {
        TextLayout number = lay_out_text(font, n < 10 ? 257 : 253, std::to_string(n));
        // right is one past the last pixel, so 270 still fits. Two digits from x 253 that take 16
        // pixels end at 253 + 16 + 1 = 270.
        if (number.right > 270) crowded += (crowded.empty() ? "" : ", ") + std::to_string(n);
    }
    if (!crowded.empty())
        problems.push_back("the caption's number runs into \"of 13\" (it ends past x 269) for slide " + crowded +
                           ": two digits and the spacing between them take at most 16 pixels there");
    if (lay_out_text(font, 270, "of 13").wraps)
        problems.push_back("\"of 13\" does not fit between x 270 and the screen's edge: its end goes to the next line");
    // Only the missing characters are wanted from this call; where the text lands is irrelevant.
    std::string missing = lay_out_text(font, 0, "0123456789of").missing;
    int rows = 0, broken = 0, widest = 0;
    std::string widest_row;
    for (int page = 0; page < INFO_PAGES; ++page)
        for (int r = 0; r < info_page_rows[page].count; ++r, ++rows) {
            const InfoRow& row = info_page_rows[page].rows[r];
            TextLayout laid = lay_out_text(font, 5, row.text);
            for (char ch : laid.missing)
                if (missing.find(ch) == std::string::npos) missing += ch;
            broken += laid.wraps;
            // Width leaves out the starting x of 5, so a row wraps when it is over 314. If any row
            // wraps, the widest is therefore one of those.
            if (laid.width > widest) widest = laid.width, widest_row = row.text;
        }
    if (broken > 0)
        problems.push_back(std::to_string(broken) + " of the " + std::to_string(rows) +
                           " info page rows are wider than the screen and break mid-word (the widest, \"" +
                           widest_row + "\", takes " + std::to_string(widest) + " pixels; 314 fit from x 5)");
    if (!missing.empty()) {
        std::string list;
        for (char ch : missing) list += std::string(list.empty() ? "" : " ") + "'" + ch + "'";
        problems.push_back("no glyph for " + list + ", which the captions or info pages use: left out there");
    }
    return problems;
}
