// SOUND.CFG: one 8-byte SoundSetup record, read by the viewer, written by setup.
#include "sound/settings.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {
const char* const SETUP_FILE = "SOUND.CFG";
}

int load_sound_setup(SoundSetup* setup) {
    FILE* file = std::fopen(SETUP_FILE, "rb");
    if (file == nullptr) return 1;
    size_t got = std::fread(setup, 1, sizeof(SoundSetup), file);
    std::fclose(file);
    return got == sizeof(SoundSetup) ? 0 : 1;
}

// The record goes to a fresh file beside SOUND.CFG and is renamed over it only
// once it is written, flushed and closed: a failed write (full disk, read-only
// folder) then never costs the user the settings already there.
int save_sound_setup(const SoundSetup* setup) {
    // A write-protected SOUND.CFG stays the user's: it is not replaced.
    if (access(SETUP_FILE, F_OK) == 0 && access(SETUP_FILE, W_OK) != 0) return 1;
    std::string temporary;
    FILE* file = nullptr;
    for (int attempt = 0; attempt < 100 && file == nullptr; ++attempt) {
        temporary = std::string(SETUP_FILE) + ".tmp-" + std::to_string(getpid()) + "-" +
                    std::to_string(attempt);
        file = std::fopen(temporary.c_str(), "wbx");  // never reuse a file already there
        if (file == nullptr && errno != EEXIST) return 1;
    }
    if (file == nullptr) return 1;
    bool written = std::fwrite(setup, sizeof(SoundSetup), 1, file) == 1;
    written = std::fflush(file) == 0 && written;
    written = fsync(fileno(file)) == 0 && written;
    written = std::fclose(file) == 0 && written;
    if (!written || std::rename(temporary.c_str(), SETUP_FILE) != 0) {
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
