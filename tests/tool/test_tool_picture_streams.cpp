// The picture files the tool writes decode the same in the show's reader and
// in giflib (Debian's libgif), for streams that push the LZW coder to its
// edges: a table that fills and is cleared, the code width growing on every
// step up to 12 bits, long runs, every colour.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "graphics/picture.h"
#include "tools/gif_writer.h"

namespace {

// Checks encode_picture by decoding its output twice and comparing both results with the source
// pixels. Six generators make 320x200 images of palette indices; the test encodes one at a time,
// then hands the same bytes to giflib through a memory reader and to load_picture through a
// temporary file. Both helpers return an empty vector when decoding fails, so the size checks have
// to come before the pixel comparisons. Palettes are compared too, at eight bits from giflib and
// six bits from load_picture.
constexpr int W = 320, H = 200, N = W * H;

struct Reader {
    const std::string* bytes;
    size_t at;
};

// Serves giflib's read requests from the string. The count is cut to what is left, so the position
// stops at the end of the string and a read there returns 0, which giflib takes as a failed read.
int read_memory(GifFileType* gif, GifByteType* into, int size) {
    auto* r = static_cast<Reader*>(gif->UserData);
    size_t n = std::min(static_cast<size_t>(size), r->bytes->size() - r->at);
    std::memcpy(into, r->bytes->data() + r->at, n);
    r->at += n;
    return static_cast<int>(n);
}

// giflib's pixels for the file with its signature put back.
std::vector<uint8_t> giflib_pixels(std::string file, std::vector<uint8_t>* palette) {
    file.replace(0, 3, "GIF");
    Reader reader{&file, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, read_memory, &error);
    if (gif == nullptr) return {};
    std::vector<uint8_t> pixels;
    if (DGifSlurp(gif) == GIF_OK && gif->ImageCount >= 1) {
        const SavedImage& image = gif->SavedImages[0];
        // The raster belongs to gif and is freed by DGifCloseFile, so it is copied out first.
        pixels.assign(image.RasterBits, image.RasterBits + image.ImageDesc.Width * image.ImageDesc.Height);
        const ColorMapObject* map = gif->SColorMap;
        palette->clear();
        for (int i = 0; map != nullptr && i < map->ColorCount; ++i) {
            palette->push_back(map->Colors[i].Red);
            palette->push_back(map->Colors[i].Green);
            palette->push_back(map->Colors[i].Blue);
        }
    }
    DGifCloseFile(gif, &error);
    return pixels;
}

std::vector<uint8_t> show_pixels(const std::string& file, std::vector<uint8_t>* palette) {
    char path[] = "/tmp/tool_streamXXXXXX";
    int fd = mkstemp(path);
    std::FILE* f = fdopen(fd, "wb");
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
    // One byte more than the picture, preset to 0xEE and included in the size passed on, shows
    // whether the reader writes past pixel N - 1.
    std::vector<uint8_t> pixels(N + 1, 0xEE);
    PaletteEntry entries[256];
    int ok = load_picture(path, pixels.data(), entries, nullptr, nullptr, N + 1);
    std::remove(path);
    if (ok != 1) return {};
    // Reading 256 entries as 768 plain bytes needs PaletteEntry to be three bytes without padding,
    // in red, green, blue order.
    palette->assign(reinterpret_cast<uint8_t*>(entries), reinterpret_cast<uint8_t*>(entries) + 768);
    return pixels;
}

struct Case {
    const char* name;
    std::vector<uint8_t> (*make)();
};

std::vector<uint8_t> noise() {
    std::mt19937 random(15);
    std::vector<uint8_t> p(N);
    for (auto& v : p) v = static_cast<uint8_t>(random());
    return p;
}
std::vector<uint8_t> few_colour_noise() {
    std::mt19937 random(16);
    std::vector<uint8_t> p(N);
    for (auto& v : p) v = static_cast<uint8_t>(random() % 3);
    return p;
}
std::vector<uint8_t> one_colour() { return std::vector<uint8_t>(N, 255); }
std::vector<uint8_t> ramp() {
    std::vector<uint8_t> p(N);
    for (int i = 0; i < N; ++i) p[i] = static_cast<uint8_t>(i);
    return p;
}
std::vector<uint8_t> gradient() {
    std::vector<uint8_t> p(N);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) p[y * W + x] = static_cast<uint8_t>((x * 3 + y * 5) / 8);
    return p;
}
// Runs whose lengths grow, so strings keep extending the table and chains
// grow long between clears.
std::vector<uint8_t> growing_runs() {
    std::vector<uint8_t> p;
    // Run len has colour len modulo 256. Runs 1 to 357 fill 357 * 358 / 2 = 63903 pixels, so run
    // 358 is cut to the last 97.
    for (int len = 1; p.size() < static_cast<size_t>(N); ++len)
        for (int k = 0; k < len && p.size() < static_cast<size_t>(N); ++k) p.push_back(static_cast<uint8_t>(len));
    return p;
}

TEST(ToolPictureStreams, ShowReaderAndGiflibAgree) {
    const Case cases[] = {{"noise of 256 colours", noise},   {"noise of 3 colours", few_colour_noise},
                          {"one colour", one_colour},        {"0..255 over and over", ramp},
                          {"gradient", gradient},            {"growing runs", growing_runs}};
    std::vector<uint8_t> colours(768);
    // Many of these bytes have low bits set, so the two palette checks expect different values:
    // byte 1 is 10 from giflib and 10 >> 2 = 2 from the show's reader.
    for (int i = 0; i < 768; ++i) colours[i] = static_cast<uint8_t>(i * 7 + 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> pixels = c.make();
        std::string file = encode_picture(pixels.data(), W, H, colours.data());
        std::vector<uint8_t> gif_palette, show_palette;
        std::vector<uint8_t> by_giflib = giflib_pixels(file, &gif_palette);
        std::vector<uint8_t> by_show = show_pixels(file, &show_palette);
        ASSERT_EQ(by_giflib.size(), static_cast<size_t>(N));
        // A failed load gives an empty vector, so this must stop the test before by_show[N] is
        // read.
        ASSERT_EQ(by_show.size(), static_cast<size_t>(N + 1));
        EXPECT_EQ(by_show[N], 0xEE) << "the show's reader wrote past 320x200";
        by_show.resize(N);
        EXPECT_TRUE(by_giflib == pixels) << "giflib decodes another picture";
        EXPECT_TRUE(by_show == pixels) << "the show's reader decodes another picture";
        EXPECT_EQ(gif_palette, colours);
        for (int i = 0; i < 768; ++i) ASSERT_EQ(show_palette[i], colours[i] >> 2) << "entry byte " << i;
    }
}

}  // namespace
