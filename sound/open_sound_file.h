// Opening a sound file by name for the readers.
#pragma once
#include <sys/stat.h>

#include <cstdio>

// The file opened for reading, or null when there is none to read: Linux
// opens a folder for reading too, but nothing can be read from it, so a
// folder of that name counts as no file at all.
inline std::FILE* open_sound_file(const char* name) {
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr) return nullptr;
    struct stat info;
    if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}
