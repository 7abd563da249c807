// read_font_file on arbitrary bytes, then every character code drawn at
// cursor positions around the screen's edges with the narrowest and the
// widest shadow and with none.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "graphics/font.h"
#include "graphics/vga.h"

namespace {
// A private folder for the input file, removed at exit. Kept in a plain
// buffer: an exit handler must not reach a string already destroyed.
char folder[32] = "/tmp/fuzz_font.XXXXXX";

const char* input_path() {
    static char path[64];
    if (path[0] == '\0') {
        if (mkdtemp(folder) == nullptr) std::abort();
        std::snprintf(path, sizeof path, "%s/teasreel.fon", folder);
        std::atexit([] { std::filesystem::remove_all(folder); });
    }
    return path;
}

struct Spot {
    int16_t x, y;
};
const Spot spots[] = {{0, 0},     {5, 20},    {313, 190}, {318, 199}, {319, 10},  {-7, 100},
                      {-32768, 5}, {300, 32767}, {32767, -32768}, {160, 250}};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* path = input_path();
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);

    // An exact-size heap screen, so the sanitizer sees a write one byte past it.
    static std::vector<uint8_t> target(64000);
    set_draw_target(target.data());
    if (read_font_file(path) == 0) return 0;

    for (int16_t distance : {1, 10, 0}) {
        if (distance == 0) shadow_off();
        else set_shadow_distance(distance);
        for (const Spot& spot : spots) {
            set_text_colour(15);
            set_shadow_colour(1);
            set_text_cursor(spot.x, spot.y);
            for (int code = 0; code < 256; ++code) {
                set_text_cursor(spot.x, spot.y);
                draw_char(static_cast<int8_t>(code));
            }
            // And as one long run of text, so the cursor wraps and goes round.
            set_text_cursor(spot.x, spot.y);
            for (int round = 0; round < 3; ++round)
                for (int code = 1; code < 256; ++code) draw_char(static_cast<int8_t>(code));
        }
    }
    // The next input starts from an empty font, as a missing file leaves it.
    font_header = FontHeader{};
    return 0;
}
