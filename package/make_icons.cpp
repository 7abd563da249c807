// Makes the desktop icons from the title logo: its first letter, H, in the
// logo's bevelled blocks, one row for each hue of the seven letters of
// HUEBLOX, over the title picture's night-blue glow.
//   make_icons OUTPUT_DIR SIZE...   writes OUTPUT_DIR/teasreel-SIZE.png
// Blocks are whole pixels at every size, so small icons stay sharp.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/art_font.h"

namespace {

struct Rgb {
    double r, g, b;
};

// The letters' colours in the title logo, H to X.
const Rgb letter_hues[7] = {
    {226, 36, 44}, {244, 132, 24}, {246, 214, 40}, {52, 196, 64},
    {36, 196, 214}, {48, 88, 232}, {150, 60, 222},
};
const Rgb glow_inner = {30, 50, 130};
const Rgb glow_outer = {0, 0, 14};
const Rgb deep = {0, 0, 8};  // the logo's drop shadow

// At t 0 the result is a, at t 1 it is b; t is not clamped here, so callers keep it within 0..1.
Rgb mix(Rgb a, Rgb b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// A square picture held row by row. Colour is kept apart from alpha (0..1 coverage) and is not
// multiplied by it, which is how PNG stores translucent pixels.
struct Icon {
    int size;
    std::vector<Rgb> colour;
    std::vector<double> alpha;

    explicit Icon(int s) : size(s), colour(static_cast<size_t>(s * s)), alpha(static_cast<size_t>(s * s), 0.0) {}
    // Pixels outside the icon are dropped, so callers need not clip. Alpha is left alone, so
    // whatever is drawn after the backdrop stays within its rounded outline.
    void put(int x, int y, Rgb c) {
        if (x < 0 || y < 0 || x >= size || y >= size) return;
        colour[static_cast<size_t>(y * size + x)] = c;
    }
};

// The backdrop: a rounded square, its edge smoothed by 4x4 samples a pixel.
void draw_backdrop(Icon& icon) {
    const double s = icon.size, radius = s * 0.18;
    for (int y = 0; y < icon.size; ++y)
        for (int x = 0; x < icon.size; ++x) {
            int inside = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx) {
                    double px = x + (sx + 0.5) / 4, py = y + (sy + 0.5) / 4;
                    // dx and dy measure how far the sample lies beyond the inner square, 0 within
                    // its span, so the circle test below only trims the corners. At size 16 the
                    // radius is 2.88, and of pixel (0, 0)'s samples just the innermost passes
                    // (2.005 both ways, 8.04 against 8.29): alpha 1/16.
                    double dx = std::max({radius - px, px - (s - radius), 0.0});
                    double dy = std::max({radius - py, py - (s - radius), 0.0});
                    if (dx * dx + dy * dy <= radius * radius) ++inside;
                }
            // The glow is centred at 42% of the height and is wider than tall, as vertical
            // distance counts 1.2 times. The bottom corners come out near 1.14, hence the clamp.
            double r = std::hypot(x + 0.5 - s / 2, (y + 0.5 - s * 0.42) * 1.2) / (s * 0.75);
            icon.put(x, y, mix(glow_inner, glow_outer, std::clamp(r, 0.0, 1.0)));
            icon.alpha[static_cast<size_t>(y * icon.size + x)] = inside / 16.0;
        }
}

// One of the logo's blocks: light top and left edges, dark bottom and right,
// a face that falls off from the top-left light.
void draw_block(Icon& icon, int x, int y, int cell, Rgb hue) {
    const Rgb light = mix(hue, {255, 255, 255}, 0.55), dark = mix(hue, deep, 0.55);
    // Cells of 3 to 15 pixels get a one-pixel bevel and a 16-pixel cell gets two; a cell of 2 has
    // no room for one and is all face.
    const int edge = cell >= 6 ? std::max(1, cell / 8) : cell >= 3 ? 1 : 0;
    for (int j = 0; j < cell; ++j)
        for (int i = 0; i < cell; ++i) {
            Rgb c;
            // The top-right and bottom-left corners belong to a light and a dark edge at once, so
            // they take the plain hue.
            if (j < edge || i < edge)
                c = (j >= cell - edge || i >= cell - edge) ? hue : light;
            else if (j >= cell - edge || i >= cell - edge)
                c = dark;
            else
                c = mix(mix(hue, light, 0.25), mix(hue, dark, 0.3), (i + j) / (2.0 * cell));
            icon.put(x + i, y + j, c);
        }
    if (cell >= 8) icon.put(x + edge + 1, y + edge + 1, {255, 255, 255});  // the glint
}

// Needs the backdrop drawn first, since it paints over it and sets no alpha.
void draw_letter(Icon& icon) {
    const char* const* rows = art_glyph('H');
    int first, width;
    art_glyph_span('H', &first, &width);
    // Seven rows of an eighth of the size leave about an eighth for the margins.
    const int cell = std::max(2, icon.size / 8);
    const int shadow = std::max(1, cell / 4);
    // The letter moves up by half the shadow so that the two together sit centred: at size 64 the
    // cell is 8, the shadow 2 and top 3, leaving 3 free rows above the letter and 3 below its
    // shadow.
    const int left = (icon.size - width * cell) / 2, top = (icon.size - 7 * cell) / 2 - shadow / 2;
    // All shadows go down before any block; in a single pass a block's shadow would darken
    // neighbours already drawn.
    for (int pass = 0; pass < 2; ++pass)
        for (int row = 0; row < 7; ++row)
            for (int i = 0; i < width; ++i) {
                if (rows[row][first + i] != '#') continue;
                int x = left + i * cell, y = top + row * cell;
                if (pass == 0) {
                    for (int j = 0; j < cell; ++j)
                        for (int k = 0; k < cell; ++k) icon.put(x + k + shadow, y + j + shadow, deep);
                } else {
                    draw_block(icon, x, y, cell, letter_hues[row]);
                }
            }
}

bool write_png(const std::string& path, const Icon& icon) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // libpng reports errors by jumping back to this setjmp, so a failure in any later png call
    // ends in this clean-up, which removes the partial file. The null test comes first because
    // png_jmpbuf needs a valid png.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        std::remove(path.c_str());
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(icon.size), static_cast<png_uint_32>(icon.size), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<size_t>(icon.size) * 4);
    auto byte = [](double v) { return static_cast<png_byte>(std::lround(std::clamp(v, 0.0, 255.0))); };
    for (int y = 0; y < icon.size; ++y) {
        for (int x = 0; x < icon.size; ++x) {
            size_t at = static_cast<size_t>(y * icon.size + x);
            const Rgb& c = icon.colour[at];
            row[static_cast<size_t>(x) * 4 + 0] = byte(c.r);
            row[static_cast<size_t>(x) * 4 + 1] = byte(c.g);
            row[static_cast<size_t>(x) * 4 + 2] = byte(c.b);
            row[static_cast<size_t>(x) * 4 + 3] = byte(icon.alpha[at] * 255);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may reach the disk only at fclose, so its failure counts as a failed write.
    return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_icons OUTPUT_DIR SIZE...\n");
        return 2;
    }
    for (int a = 2; a < argc; ++a) {
        char* end = nullptr;
        long size = std::strtol(argv[a], &end, 10);
        // An empty argument parses as 0 and an overflowing one as the largest long, so the range
        // test rejects both. The upper limit also keeps size * size well within an int.
        if (*end != '\0' || size < 16 || size > 1024) {
            std::fprintf(stderr, "make_icons: a size is 16 to 1024 pixels, not \"%s\"\n", argv[a]);
            return 2;
        }
        Icon icon(static_cast<int>(size));
        draw_backdrop(icon);
        draw_letter(icon);
        std::string path = std::string(argv[1]) + "/teasreel-" + argv[a] + ".png";
        if (!write_png(path, icon)) {
            std::fprintf(stderr, "make_icons: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
