// load_picture on arbitrary bytes: into the screen-sized buffer with a
// palette and sizes, into a small buffer, and header only.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "graphics/picture.h"

namespace {
// The input goes to a file in a private folder made once per process. The
// path is never destroyed, so the clean-up at exit can still read it.
const std::string& input_path() {
    static const std::string* path = [] {
        char pattern[] = "/tmp/fuzz_picture.XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        auto* made = new std::string(std::string(pattern) + "/INPUT.DAT");
        std::atexit([] { std::filesystem::remove_all(std::filesystem::path(input_path()).parent_path()); });
        return made;
    }();
    return *path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = input_path();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);

    // Exact-size heap buffers, so the sanitizer sees a write one byte past them.
    std::vector<uint8_t> screen_sized(64000);
    Palette palette;
    uint16_t width = 0, height = 0;
    load_picture(path.c_str(), screen_sized.data(), palette, &width, &height);

    std::vector<uint8_t> small(size % 97 + 1);
    load_picture(path.c_str(), small.data(), nullptr, nullptr, &height, static_cast<uint32_t>(small.size()));

    load_picture(path.c_str(), nullptr, palette, &width, nullptr);
    return 0;
}
