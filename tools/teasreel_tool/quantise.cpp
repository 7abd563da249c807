// Fitting by area averaging, quantising with libimagequant.
#include "tools/teasreel_tool/quantise.h"

#include <algorithm>
#include <cmath>
#include <numeric>

extern "C" {
#include <libimagequant.h>
}

namespace {

// Display shape of the 320x200 screen on a VGA monitor.
constexpr double SCREEN_ASPECT = 4.0 / 3.0;

// One output row or column covers [start, end) of the source, in source pixels.
struct Span {
    double start, end;
};

// The average of the source area under each destination pixel, alpha-weighted,
// on black.
void resample(const RgbaImage& in, Span sx, Span sy, int dx, int dy, int dw, int dh, RgbaImage& out) {
    // A step is the source length that one output pixel covers. Fitting 640 columns into 320 gives
    // a step of 2, so two columns are averaged; 160 columns give 0.5, so each source column fills
    // two output columns.
    double step_x = (sx.end - sx.start) / dw, step_y = (sy.end - sy.start) / dh;
    for (int y = 0; y < dh; ++y) {
        double y0 = sy.start + y * step_y, y1 = y0 + step_y;
        for (int x = 0; x < dw; ++x) {
            double x0 = sx.start + x * step_x, x1 = x0 + step_x;
            double sum[3] = {0, 0, 0}, area = 0;
            for (int j = static_cast<int>(std::floor(y0)); j < static_cast<int>(std::ceil(y1)); ++j) {
                // Rounding in the span arithmetic can put an edge just beyond the picture, and
                // ceil then names a row that does not exist. Such rows are neither read nor
                // counted in area.
                if (j < 0 || j >= in.height) continue;
                // The weight is how much of source row j lies inside [y0, y1). For y0 = 1.5 and y1
                // = 2.75, row 1 weighs 0.5 and row 2 weighs 0.75.
                double wy = std::min<double>(j + 1, y1) - std::max<double>(j, y0);
                if (wy <= 0) continue;
                for (int i = static_cast<int>(std::floor(x0)); i < static_cast<int>(std::ceil(x1)); ++i) {
                    if (i < 0 || i >= in.width) continue;
                    double wx = std::min<double>(i + 1, x1) - std::max<double>(i, x0);
                    if (wx <= 0) continue;
                    const uint8_t* p = &in.rgba[(static_cast<size_t>(j) * in.width + i) * 4];
                    double w = wx * wy, a = p[3] / 255.0;
                    // Alpha scales the colour, but area below takes the full weight, and that is
                    // what lays the picture on black: a level of 200 with alpha 51 (0.2)
                    // contributes 40.
                    for (int c = 0; c < 3; ++c) sum[c] += w * a * p[c];
                    area += w;
                }
            }
            uint8_t* q = &out.rgba[(static_cast<size_t>(dy + y) * out.width + dx + x) * 4];
            for (int c = 0; c < 3; ++c)
                q[c] = static_cast<uint8_t>(area > 0 ? std::lround(std::clamp(sum[c] / area, 0.0, 255.0)) : 0);
            q[3] = 255;
        }
    }
}

}  // namespace

RgbaImage fit_to_screen(const RgbaImage& image, Fit fit) {
    RgbaImage out;
    out.width = SCREEN_WIDTH;
    out.height = SCREEN_HEIGHT;
    out.rgba.assign(static_cast<size_t>(SCREEN_PIXELS) * 4, 0);
    for (int i = 0; i < SCREEN_PIXELS; ++i) out.rgba[i * 4 + 3] = 255;
    // The screen is already opaque black here, so an empty picture yields a black screen and the
    // divisions below never see a zero size.
    if (image.width <= 0 || image.height <= 0) return out;
    Span sx{0, static_cast<double>(image.width)}, sy{0, static_cast<double>(image.height)};
    int dx = 0, dy = 0, dw = SCREEN_WIDTH, dh = SCREEN_HEIGHT;
    // A 320x200 picture has a numeric aspect of 1.6 and would otherwise be treated as wider than
    // 4:3. Skipping the fit leaves both steps at 1, which copies each pixel.
    if (image.width != SCREEN_WIDTH || image.height != SCREEN_HEIGHT) {
        double aspect = static_cast<double>(image.width) / image.height;
        if (fit == Fit::letterbox) {
            // The bars go where the picture falls short of 4:3. 1920x1080 gets dh = 150 and dy =
            // 25; 600x800 gets dw = 180 and dx = 70. The minimum of 1 keeps extreme shapes from
            // vanishing.
            if (aspect > SCREEN_ASPECT)
                dh = std::max(1, static_cast<int>(std::lround(SCREEN_HEIGHT * SCREEN_ASPECT / aspect)));
            else
                dw = std::max(1, static_cast<int>(std::lround(SCREEN_WIDTH * aspect / SCREEN_ASPECT)));
            dx = (SCREEN_WIDTH - dw) / 2;
            dy = (SCREEN_HEIGHT - dh) / 2;
        } else if (aspect > SCREEN_ASPECT) {
            // Cropping narrows the source span and leaves the destination at full size. Of
            // 1920x1080, 1440 columns are kept, from 240 to 1680.
            double keep = image.height * SCREEN_ASPECT;
            sx = {(image.width - keep) / 2, (image.width + keep) / 2};
        } else {
            // Of 600x800, 450 rows are kept, from 175 to 625.
            double keep = image.width / SCREEN_ASPECT;
            sy = {(image.height - keep) / 2, (image.height + keep) / 2};
        }
    }
    resample(image, sx, sy, dx, dy, dw, dh, out);
    return out;
}

int FixedColours::free_count() const {
    return static_cast<int>(std::count(fixed.begin(), fixed.end(), false));
}

bool quantise(const std::vector<RgbaImage>& images, const FixedColours& fixed, float dither, Quantised* out,
              std::string* error) {
    int free_entries = fixed.free_count();
    liq_attr* attr = liq_attr_create();
    // libimagequant takes no maximum below 2, hence the lower bound.
    liq_set_max_colors(attr, std::max(2, free_entries));
    liq_set_min_posterization(attr, 2);  // the DAC keeps 6 of the 8 bits
    liq_set_speed(attr, 3);
    // One histogram collects all the pictures, which is what gives them a common palette.
    liq_histogram* histogram = liq_histogram_create(attr);
    std::vector<liq_image*> liq_images;
    for (const RgbaImage& image : images) {
        // The library reads the caller's pixels in place, so images must stay unchanged until the
        // liq_image is destroyed. A gamma of 0 selects its default.
        liq_image* li = liq_image_create_rgba(attr, image.rgba.data(), image.width, image.height, 0);
        // Stored before the check so that the cleanup below also reaches this picture; a null one
        // is skipped there.
        liq_images.push_back(li);
        if (li == nullptr || liq_histogram_add_image(histogram, attr, li) != LIQ_OK) {
            *error = "the quantiser refused the picture";
            for (liq_image* i : liq_images)
                if (i != nullptr) liq_image_destroy(i);
            liq_histogram_destroy(histogram);
            liq_attr_destroy(attr);
            return false;
        }
    }
    liq_result* result = nullptr;
    liq_error status = liq_histogram_quantize(histogram, attr, &result);
    bool ok = status == LIQ_OK;
    if (ok) {
        liq_set_dithering_level(result, dither);
        out->pixels.clear();
        for (size_t i = 0; i < images.size() && ok; ++i) {
            std::vector<uint8_t> remapped(static_cast<size_t>(images[i].width) * images[i].height);
            ok = liq_write_remapped_image(result, liq_images[i], remapped.data(), remapped.size()) == LIQ_OK;
            out->pixels.push_back(std::move(remapped));
        }
        // Remapping refines the palette, so it is taken afterwards.
        const liq_palette* palette = liq_get_palette(result);
        // The cap also bounds the search for free entries below: with count no larger than
        // free_entries, the inner while finds one before running off the array.
        int count = std::min(static_cast<int>(palette->count), free_entries);
        // Darkest first into the free entries, in index order.
        std::vector<int> order(count);
        std::iota(order.begin(), order.end(), 0);
        auto brightness = [&](int i) {
            const liq_color& c = palette->entries[i];
            // The usual luma weights times 1000, which keeps the comparison in integers.
            return 299 * c.r + 587 * c.g + 114 * c.b;
        };
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return brightness(a) < brightness(b); });
        // Maps the quantiser's index to the final palette index, for rewriting the pixels once all
        // entries are placed.
        std::array<uint8_t, 256> entry_of{};
        out->palette = fixed.colours;
        int next = 0;
        // next walks over the fixed entries. With 240 to 245 fixed, the colour at k = 239 goes to
        // entry 239 and the one at k = 240 to entry 246.
        for (int k = 0; k < count; ++k) {
            while (fixed.fixed[next]) ++next;
            const liq_color& c = palette->entries[order[k]];
            entry_of[order[k]] = static_cast<uint8_t>(next);
            out->palette[next * 3] = level_to_6bit(c.r);
            out->palette[next * 3 + 1] = level_to_6bit(c.g);
            out->palette[next * 3 + 2] = level_to_6bit(c.b);
            ++next;
        }
        for (auto& pixels : out->pixels)
            for (uint8_t& p : pixels) p = entry_of[p];
        liq_result_destroy(result);
    }
    if (!ok) *error = "the quantiser failed";
    for (liq_image* i : liq_images) liq_image_destroy(i);
    liq_histogram_destroy(histogram);
    liq_attr_destroy(attr);
    return ok;
}
