// picture import / export: PNG or JPEG to the show's picture files and back.
#include <getopt.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <string>

#include "platform/png_file.h"
#include "show/info_texts.h"
#include "tools/gif_writer.h"
#include "tools/teasreel_tool/images.h"
#include "tools/teasreel_tool/quantise.h"
#include "tools/teasreel_tool/show_files.h"
#include "tools/teasreel_tool/tool.h"

namespace {

// The text restates limits that picture_import checks by hand: dither 0 to 1, info pages 1 to 5,
// black as the default background. Change the two together.
const char* import_usage =
    "usage: teasreel-tool picture import [OPTIONS] IN OUT.DAT\n"
    "Makes a show picture (TITLE1.DAT, 00000001.DAT, INFO1.DAT, ...) from a PNG or JPEG.\n"
    "The picture is fitted to the 320x200 screen as a VGA monitor shows it (4:3) and\n"
    "quantised to 256 colours of the VGA's 6-bit palette. An indexed PNG of exactly\n"
    "320x200 keeps its own pixels and palette.\n"
    "\n"
    "  --fit letterbox|crop  keep all of the picture with black bars (default), or fill\n"
    "                        the screen and cut off the rest\n"
    "  --dither[=LEVEL]      dither the colours (LEVEL 0..1, 1 without a value; default 0)\n"
    "  --slide               for the numbered pictures: palette entry 255 stays white for\n"
    "                        the caption \"N of 13\", and a dark plaque at the bottom right\n"
    "                        keeps it readable\n"
    "  --no-plaque           with --slide: keep entry 255 white but draw no plaque\n"
    "  --info-page[=N]       for INFO1.DAT..INFO5.DAT: entries 240..245 are the star greys;\n"
    "                        the stars show on colour 0, which becomes the picture's\n"
    "                        commonest dark colour. The entries page N (1..5; without N\n"
    "                        the number in OUT's name, INFO2.DAT) writes its text in are\n"
    "                        kept for it too\n"
    "  --background COLOUR   what transparent parts are laid on, as #RRGGBB (default\n"
    "                        #000000, black)\n"
    "  --help                print this and exit\n";

// The formula spreads 0..63 over 0..255: level 24 gives 24 * 255 / 63 = 97.1, so 97, and level 63
// gives 255.
const char* export_usage =
    "usage: teasreel-tool picture export IN.DAT OUT.png\n"
    "Writes a show picture as the show decodes it, as an indexed PNG of 320x200 with\n"
    "256 colours: each 6-bit level v of the palette becomes round(v * 255 / 63).\n";

// The caption plaque of --slide: where "N of 13" stands.
constexpr int PLAQUE_X = 246, PLAQUE_Y = 180;
// These are palette entries, not colours. picture_import fixes their colours only when a plaque is
// wanted, so drawing with them relies on that having been done.
constexpr int PLAQUE_EDGE = 253, PLAQUE_FILL = 254;

// Overwrites the corner from (246, 180) to the end of the screen, 74 by 20 pixels. Only the left
// column and top row get the edge colour, since the other two sides meet the screen's border. The
// buffer must already hold a full screen.
void draw_plaque(std::vector<uint8_t>& pixels) {
    for (int y = PLAQUE_Y; y < SCREEN_HEIGHT; ++y)
        for (int x = PLAQUE_X; x < SCREEN_WIDTH; ++x)
            pixels[y * SCREEN_WIDTH + x] = (x == PLAQUE_X || y == PLAQUE_Y) ? PLAQUE_EDGE : PLAQUE_FILL;
}

// An indexed 320x200 picture can go in as it is when its palette already
// keeps the fixed entries and no pixel uses one whose colour differs. The
// first entry that stands in the way, or -1.
int entry_against_fixed(const IndexedImage& image, const FixedColours& fixed) {
    bool used[256] = {};
    // Usage is gathered first because a differing entry that no pixel uses can be replaced later
    // without changing the picture.
    for (uint8_t p : image.pixels) used[p] = true;
    for (int i = 0; i < 256; ++i) {
        if (!fixed.fixed[i]) continue;
        bool same = true;
        // The comparison is made in 6-bit levels, the form the fixed colours are held in, so 8-bit
        // values that reduce to the same level count as equal.
        for (int c = 0; c < 3; ++c)
            if (level_to_6bit(image.palette[i * 3 + c]) != fixed.colours[i * 3 + c]) same = false;
        // The caption colour counts even when no pixel uses it. Any other unused entry that
        // differs is let through, and picture_import then overwrites it with the fixed colour.
        if (!same && (used[i] || i == CAPTION_COLOUR)) return i;
    }
    return -1;
}

// The stars of the info pages show over colour 0 alone: it becomes the
// picture's commonest dark colour (the quantiser puts the darkest there,
// which a photo may hardly use), and a page with little of it is said.
void stars_on_the_background(std::vector<uint8_t>& pixels, std::array<uint8_t, 768>& levels,
                             const FixedColours& fixed, const std::string& command) {
    // Counts pixels per entry, picks the dark entry with the most, and exchanges it with entry 0
    // in both the pixels and the palette, so the picture looks the same afterwards.
    long count[256] = {};
    for (uint8_t p : pixels) ++count[p];
    int best = -1;
    for (int i = 0; i < 256; ++i) {
        // The weights 3, 6 and 1 approximate how bright red, green and blue look, and add up to
        // 10. Levels (10, 14, 8) give 30 + 84 + 8 = 122 and count as dark; (10, 15, 8) give 128
        // and do not.
        int light = levels[i * 3] * 3 + levels[i * 3 + 1] * 6 + levels[i * 3 + 2];  // 0..630
        if (fixed.fixed[i] || light > 126 || count[i] == 0) continue;                 // at most a fifth of white
        // The strict comparison keeps the lowest entry when two are equally common.
        if (best < 0 || count[i] > count[best]) best = i;
    }
    // The test best > 0 rules out both "none found" (-1) and entry 0 itself, which needs no
    // exchange. A fixed entry 0 must keep its colour, so it is left alone.
    if (best > 0 && !fixed.fixed[0] && count[best] > count[0]) {
        // Both directions are mapped in one pass: with best 17, pixels of 17 become 0 and pixels
        // of 0 become 17. Two separate passes would merge the two entries.
        for (uint8_t& p : pixels) p = p == best ? 0 : p == 0 ? static_cast<uint8_t>(best) : p;
        for (int k = 0; k < 3; ++k) std::swap(levels[k], levels[best * 3 + k]);
        // The counts follow the exchange because the note below reports count[0].
        std::swap(count[0], count[best]);
    }
    // With no dark colour, the share of colour 0 says nothing useful, so this case is told apart
    // first. Otherwise the limit is a tenth of the picture: below 6400 of 64000 pixels.
    if (best < 0)
        std::fprintf(stderr, "%s %s: note: no colour of the picture is dark, and the stars show over colour 0 "
                     "alone: few stars will be seen (a picture with a dark background suits an info page)\n",
                     TOOL_NAME, command.c_str());
    else if (count[0] * 10 < static_cast<long>(pixels.size()))
        std::fprintf(stderr, "%s %s: note: only %ld pixels (%.1f%%) are colour 0, the only colour the stars show "
                     "over: few stars will be seen (a picture with a dark background suits an info page)\n",
                     TOOL_NAME, command.c_str(), count[0], 100.0 * count[0] / pixels.size());
}

// The slides' caption "N of 13" is drawn in colour 255 at the bottom right:
// said when that colour hardly stands out from what is under it.
void caption_contrast(const std::vector<uint8_t>& pixels, const std::array<uint8_t, 768>& levels,
                      const std::string& command) {
    // First a sum of 6-bit levels per channel over a 50 by 8 sample of the caption's area;
    // dividing by n, which ends at 400, makes it a mean.
    double mean[3] = {};
    int n = 0;
    for (int y = 183; y < 191; ++y)
        for (int x = 250; x < 300; ++x, ++n)
            for (int k = 0; k < 3; ++k) mean[k] += levels[pixels[y * SCREEN_WIDTH + x] * 3 + k];
    double diff = 0;
    // The differences of the three channels are added, so 24 means 8 levels each on average. White
    // (63) over a grey of 56 gives 21 and the note; over 55 it gives exactly 24 and no note.
    for (int k = 0; k < 3; ++k) diff += std::abs(mean[k] / n - levels[CAPTION_COLOUR * 3 + k]);
    if (diff < 24)
        std::fprintf(stderr, "%s %s: note: as a slide, its caption \"N of 13\" would be drawn in colour 255, which "
                     "hardly differs from the picture under it: give --slide to keep it white on a plaque\n",
                     TOOL_NAME, command.c_str());
}

// Options become a set of fixed palette entries, then the picture takes one of two paths: its own
// pixels and palette kept, or fitted and quantised. Both end in pixels plus 6-bit levels, which
// are written to a temporary file, read back and compared before OUT is replaced.
int picture_import(int argc, char** argv) {
    const std::string command = "picture import";
    static const option options[] = {{"fit", required_argument, nullptr, 'f'},
                                     {"dither", optional_argument, nullptr, 'd'},
                                     {"slide", no_argument, nullptr, 's'},
                                     {"no-plaque", no_argument, nullptr, 'n'},
                                     {"info-page", optional_argument, nullptr, 'i'},
                                     {"background", required_argument, nullptr, 'b'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {nullptr, 0, nullptr, 0}};
    Fit fit = Fit::letterbox;
    float dither = 0;
    bool slide = false, plaque = true, info_page = false;
    // 0 means no page is known yet; valid pages start at 1.
    long page = 0;
    int background[3] = {0, 0, 0};
    bool background_given = false;
    int c;
    // Setting optind to 0 makes GNU getopt start afresh, dropping any state left by an earlier
    // scan of other arguments.
    optind = 0;
    while ((c = getopt_long(argc, argv, "h", options, nullptr)) != -1) {
        switch (c) {
        case 'f':
            if (std::strcmp(optarg, "letterbox") == 0) fit = Fit::letterbox;
            else if (std::strcmp(optarg, "crop") == 0) fit = Fit::crop;
            else return usage_error(command, std::string("--fit takes letterbox or crop, not '") + optarg + "'");
            break;
        case 'd': {
            // An optional value is only taken when joined by "=". In "--dither 0.5 IN OUT" the 0.5
            // counts as a file name, which then fails the check for two names.
            dither = 1;
            if (optarg != nullptr) {
                char* end = nullptr;
                double v = std::strtod(optarg, &end);
                // Written as a negated range so that NaN, which strtod accepts and which fails
                // every comparison, is refused too.
                if (*end != '\0' || !(v >= 0 && v <= 1))
                    return usage_error(command, std::string("--dither takes a level from 0 to 1, not '") + optarg + "'");
                dither = static_cast<float>(v);
            }
            break;
        }
        case 's': slide = true; break;
        case 'n': plaque = false; break;
        case 'i':
            info_page = true;
            if (optarg != nullptr && !parse_number(optarg, 1, INFO_PAGES, &page))
                return usage_error(command, std::string("--info-page takes a page from 1 to 5, not '") + optarg + "'");
            break;
        case 'b': {
            unsigned r = 0, g = 0, b = 0;
            char extra = 0;
            // The %c catches anything after the sixth digit, making the result 4. The length check
            // catches short forms: "#12345" still scans as three numbers, 12, 34 and 5, but has
            // only 6 characters.
            if (std::sscanf(optarg, "#%2x%2x%2x%c", &r, &g, &b, &extra) != 3 || std::strlen(optarg) != 7)
                return usage_error(command, std::string("--background takes a colour as #RRGGBB, not '") + optarg + "'");
            background[0] = static_cast<int>(r), background[1] = static_cast<int>(g), background[2] = static_cast<int>(b);
            // Remembered apart from the colour, so that asking for #000000 explicitly also
            // silences the note about transparent parts.
            background_given = true;
            break;
        }
        case 'h': std::fputs(import_usage, stdout); return 0;
        default: return usage_error(command, "bad option");
        }
    }
    if (argc - optind != 2) return usage_error(command, "give the picture to read and the file to write");
    if (slide && info_page) return usage_error(command, "a picture is either a slide or an info page");
    const std::string in = argv[optind], out = argv[optind + 1];
    // A page given with the option wins over the name. If the name does not fit either, page stays
    // 0 and only the star greys are fixed.
    if (info_page && page == 0) {
        // The page from the name: INFO2.DAT is page 2.
        std::string name = out.substr(out.rfind('/') == std::string::npos ? 0 : out.rfind('/') + 1);
        if (name.size() == 9 && strncasecmp(name.c_str(), "INFO", 4) == 0 && name[4] >= '1' && name[4] <= '5' &&
            strcasecmp(name.c_str() + 5, ".DAT") == 0)
            page = name[4] - '0';
    }

    // Colours set here are 6-bit levels, 0 to 63. They must be complete before the picture is read
    // in, as both the check of an indexed picture and the quantiser work from them.
    FixedColours fixed;
    if (slide) {
        fixed.set(CAPTION_COLOUR, 63, 63, 63);
        // Without a plaque, entries 253 and 254 are not reserved, and the picture may use them.
        if (plaque) {
            fixed.set(PLAQUE_FILL, 6, 7, 12);
            fixed.set(PLAQUE_EDGE, 24, 26, 34);
        }
    }
    if (info_page) {
        for (int i = 0; i < STAR_COLOURS; ++i)
            fixed.set(STAR_FIRST + i, STAR_GREYS[i], STAR_GREYS[i], STAR_GREYS[i]);
        // Pages count from 1 and the table from 0.
        if (page > 0) {
            // Light text on a near-black shadow reads on any background.
            const InfoPage& rows = info_page_rows[page - 1];
            for (int r = 0; r < rows.count; ++r) {
                fixed.set(rows.rows[r].shadow, 4, 4, 10);
                fixed.set(rows.rows[r].colour, 63, 60, 44);
            }
        }
    }

    RgbaImage rgba;
    IndexedImage indexed;
    bool is_indexed = false;
    std::string error;
    if (!read_image(in, &rgba, &indexed, &is_indexed, &error)) return tool_error(command, error);

    std::vector<uint8_t> pixels;
    std::array<uint8_t, 768> levels{};
    // Any other size has to be scaled, which makes new colours, so only an exact screen can keep
    // its own pixels.
    bool full_screen = is_indexed && indexed.width == SCREEN_WIDTH && indexed.height == SCREEN_HEIGHT;
    int against = full_screen ? entry_against_fixed(indexed, fixed) : -1;
    if (against >= 0)
        // Say so: whoever edited the palette of an exported picture expects it kept.
        std::fprintf(stderr,
                     "%s %s: %s: palette entry %d is not the colour that %s keeps there, so the picture is "
                     "quantised afresh; without %s its own pixels and palette go in as they are\n",
                     TOOL_NAME, command.c_str(), in.c_str(), against, slide ? "--slide" : "--info-page",
                     slide ? "--slide" : "--info-page");
    if (full_screen && against < 0) {
        pixels = indexed.pixels;
        // On this path the fit, dither and background options have no effect, and colour 0 stays
        // where the picture has it.
        for (int i = 0; i < 768; ++i) levels[i] = level_to_6bit(indexed.palette[i]);
        // Entries that differ from their fixed colour here are ones no pixel uses, as
        // entry_against_fixed has made sure, so setting them leaves the picture unchanged.
        for (int i = 0; i < 256; ++i)
            if (fixed.fixed[i])
                for (int k = 0; k < 3; ++k) levels[i * 3 + k] = fixed.colours[i * 3 + k];
    } else {
        // Transparent parts laid on the background, and said so.
        long see_through = 0;
        for (size_t i = 0; i < rgba.rgba.size(); i += 4) {
            int a = rgba.rgba[i + 3];
            if (a == 255) continue;
            ++see_through;
            // Adding 127 before dividing by 255 rounds to the nearest value: 200 at alpha 128 over
            // black is (25600 + 127) / 255 = 100. Alpha 0 gives exactly the background.
            for (int k = 0; k < 3; ++k)
                rgba.rgba[i + k] = static_cast<uint8_t>((rgba.rgba[i + k] * a + background[k] * (255 - a) + 127) / 255);
            rgba.rgba[i + 3] = 255;
        }
        if (see_through > 0 && !background_given)
            std::fprintf(stderr, "%s %s: note: %ld pixels of %s are (partly) transparent: laid on black "
                         "(--background #RRGGBB lays them on another colour)\n",
                         TOOL_NAME, command.c_str(), see_through, in.c_str());
        Quantised q;
        // The quantiser takes a list of pictures; this one goes in alone, so its pixels come back
        // as the first element.
        if (!quantise({fit_to_screen(rgba, fit)}, fixed, dither, &q, &error)) return tool_error(command, in + ": " + error);
        pixels = q.pixels[0];
        levels = q.palette;
        if (info_page) stars_on_the_background(pixels, levels, fixed, command);
    }
    // Drawn last, so that neither fitting nor dithering touches the plaque. Its two entries
    // already hold their colours on both paths.
    if (slide && plaque) draw_plaque(pixels);
    const std::string out_name = out.substr(out.rfind('/') == std::string::npos ? 0 : out.rfind('/') + 1);
    // Exactly eight digits and .DAT, as in 00000001.DAT: the first character that is not a digit
    // must be at position 8.
    const bool named_as_slide = out_name.size() == 12 && out_name.find_first_not_of("0123456789") == 8 &&
                                strcasecmp(out_name.c_str() + 8, ".DAT") == 0;
    if (named_as_slide && !(slide && plaque)) caption_contrast(pixels, levels, command);

    // The file keeps 8 bits; the reader takes the top 6.
    uint8_t palette8[768];
    // The top two bits are repeated at the bottom so that the full range is reached: 63 becomes
    // 252 + 3 = 255, and 24 becomes 96 + 1 = 97. Shifting right by 2 gives the level back
    // unchanged.
    for (int i = 0; i < 768; ++i) palette8[i] = static_cast<uint8_t>(levels[i] << 2 | levels[i] >> 4);
    // Made beside OUT and renamed over it once the show's own reader shows it
    // as made: a failure leaves the old file as it was, and a link to the
    // installed picture (the per-user show folder) becomes a file of the
    // user's own instead of writing through it.
    std::string temp;
    if (!make_temp_beside(out, &temp)) return tool_error(command, out + ": " + std::strerror(errno));
    if (!write_picture_file(temp, pixels.data(), SCREEN_WIDTH, SCREEN_HEIGHT, palette8, &error)) {
        discard_temp(temp);
        // An error that begins with the temporary name would mean nothing to the user, so that
        // part is replaced by OUT.
        if (error.compare(0, temp.size(), temp) == 0) error.replace(0, temp.size(), out);  // the name asked for
        return tool_error(command, error);
    }
    ShownPicture shown = show_picture_file(temp);
    // All 64000 pixels must have been decoded, and pixels and palette must match what was meant.
    // The palette is compared in 6-bit levels, before the widening to 8 bits.
    if (!shown.loaded || shown.decoded != SCREEN_PIXELS || shown.pixels != pixels ||
        std::memcmp(shown.palette.data(), levels.data(), 768) != 0) {
        discard_temp(temp);
        return tool_error(command, out + ": the show's reader would not show this picture as made; nothing written");
    }
    if (!move_temp_over(temp, out)) return tool_error(command, out + ": " + std::strerror(errno));
    return 0;
}

// Reads through the same show_picture_file that import checks its result with, so the PNG holds
// what the show would display and not the raw contents of the file.
int picture_export(int argc, char** argv) {
    const std::string command = "picture export";
    int status = 0;
    // A false result means the command is already finished, and status holds its exit code.
    // Otherwise optind points at the file names.
    if (!take_help_only(command, export_usage, argc, argv, &status)) return status;
    if (argc - optind != 2) return usage_error(command, "give the picture file to read and the PNG to write");
    const std::string in = argv[optind], out = argv[optind + 1];
    ShownPicture shown = show_picture_file(in);
    if (!shown.loaded) return tool_error(command, in + ": the show does not show it: " + shown.refusal);
    // A short file is still exported at full size and counts as success; only the note tells of
    // the gap.
    if (shown.decoded < SCREEN_PIXELS)
        std::fprintf(stderr, "%s %s: %s: only %u of the 64000 pixels are in the file; the rest are colour 0 here\n",
                     TOOL_NAME, command.c_str(), in.c_str(), shown.decoded);
    if (!write_png_indexed(out, SCREEN_WIDTH, SCREEN_HEIGHT, shown.pixels.data(), shown.palette.data()))
        return tool_error(command, out + ": cannot be written");
    return 0;
}

const char* group_usage =
    "usage: teasreel-tool picture import [OPTIONS] IN OUT.DAT\n"
    "       teasreel-tool picture export IN.DAT OUT.png\n"
    "(teasreel-tool picture import --help shows the options)\n";

}  // namespace

int picture_command(int argc, char** argv) {
    // The count passed to run_verbs must follow this table when a verb is added, and group_usage
    // should list it as well.
    static const Verb verbs[] = {{"import", picture_import}, {"export", picture_export}};
    return run_verbs("picture", group_usage, argc, argv, verbs, 2);
}
