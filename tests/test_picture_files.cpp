// The pictures that ship: each one reads back whole with the show's reader,
// and every numbered one has room for its white caption.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "graphics/picture.h"

namespace {

std::vector<std::string> shipped() {
    std::vector<std::string> names = {"TITLE1.DAT", "TITLE2.DAT"};
    for (int n = 1; n <= 13; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "%08d.DAT", n);
        names.push_back(name);
    }
    return names;
}

TEST(ShippedPictures, ReadBackWhole) {
    std::vector<std::vector<uint8_t>> palettes;
    for (const std::string& name : shipped()) {
        SCOPED_TRACE(name);
        std::string path = std::string(PICTURE_DIR) + "/" + name;
        // Two decodes over different fillings: every byte that differs was never written.
        std::vector<uint8_t> a(64001, 0x00), b(64001, 0xFF);
        Palette palette;
        uint16_t width = 0, height = 0;
        ASSERT_EQ(load_picture(path.c_str(), a.data(), palette, &width, &height, 64001), 1);
        ASSERT_EQ(load_picture(path.c_str(), b.data(), nullptr, nullptr, nullptr, 64001), 1);
        EXPECT_EQ(width, 320);
        EXPECT_EQ(height, 200);
        EXPECT_TRUE(std::equal(a.begin(), a.begin() + 64000, b.begin()));
        EXPECT_NE(a[64000], b[64000]);  // nothing beyond 320x200

        // Pictures, not test patterns: many colours in use.
        std::vector<bool> used(256, false);
        for (int i = 0; i < 64000; ++i) used[a[i]] = true;
        EXPECT_GE(std::count(used.begin(), used.end(), true), 100);

        // Each picture has colours of its own, so a DAC load tells which one is up.
        std::vector<uint8_t> six(reinterpret_cast<uint8_t*>(palette), reinterpret_cast<uint8_t*>(palette) + 768);
        EXPECT_EQ(std::find(palettes.begin(), palettes.end(), six), palettes.end());
        palettes.push_back(six);

        if (name[0] != '0') continue;
        EXPECT_EQ(palette[255].red, 63);
        EXPECT_EQ(palette[255].green, 63);
        EXPECT_EQ(palette[255].blue, 63);
        for (int y = 180; y < 200; ++y)
            for (int x = 250; x < 320; ++x) {
                const PaletteEntry& e = palette[a[y * 320 + x]];
                double light = (0.299 * e.red + 0.587 * e.green + 0.114 * e.blue) / 63.0;
                ASSERT_LT(light, 0.35) << "caption area at " << x << "," << y;
            }
    }
}

}  // namespace
