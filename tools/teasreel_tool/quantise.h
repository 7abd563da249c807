// 320x200 pictures for the show from any picture: fitting and quantising.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/teasreel_tool/images.h"

constexpr int SCREEN_WIDTH = 320;
constexpr int SCREEN_HEIGHT = 200;
constexpr int SCREEN_PIXELS = SCREEN_WIDTH * SCREEN_HEIGHT;

enum class Fit { letterbox, crop };

// The picture scaled to 320x200 as a VGA monitor shows it (4:3, so its pixels
// are taller than wide): letterbox keeps all of it with black bars, crop fills
// the screen and cuts off what does not fit. A picture of exactly 320x200 is
// taken pixel for pixel. Transparent parts are laid on black.
RgbaImage fit_to_screen(const RgbaImage& image, Fit fit);

// Palette entries whose colour is fixed by the show; the quantiser leaves
// them out and no pixel of the picture gets them.
struct FixedColours {
    std::array<bool, 256> fixed{};
    std::array<uint8_t, 768> colours{};  // 6-bit levels for the fixed entries
    void set(int index, uint8_t r, uint8_t g, uint8_t b) {
        fixed[index] = true;
        colours[index * 3] = r, colours[index * 3 + 1] = g, colours[index * 3 + 2] = b;
    }
    int free_count() const;
};

// Quantises several pictures (the frames of an animation share one palette)
// with libimagequant into the free entries, darkest colour first, so entry 0
// (where the stars of the info pages show) is the darkest when it is free.
// dither 0..1. The palette is in 6-bit levels.
struct Quantised {
    std::vector<std::vector<uint8_t>> pixels;
    std::array<uint8_t, 768> palette{};
};
bool quantise(const std::vector<RgbaImage>& images, const FixedColours& fixed, float dither, Quantised* out,
              std::string* error);
