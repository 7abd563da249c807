// A private folder for the fuzz input file, removed at exit. Kept in plain
// buffers: an exit handler must not reach a string already destroyed.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

inline char fuzz_folder[40] = "/tmp/fuzz_sound.XXXXXX";

inline const char* fuzz_folder_path() {
    static bool made = false;
    if (!made) {
        if (mkdtemp(fuzz_folder) == nullptr) std::abort();
        std::atexit([] { std::filesystem::remove_all(fuzz_folder); });
        made = true;
    }
    return fuzz_folder;
}

// Writes the input as a file in the folder and returns its path.
inline const char* fuzz_input_file(const char* name, const uint8_t* data, size_t size) {
    static char path[96];
    std::snprintf(path, sizeof path, "%s/%s", fuzz_folder_path(), name);
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr) std::abort();
    if (size != 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    return path;
}
