// SOUND.CFG: one 8-byte SoundSetup record, read by the viewer, written by setup.
#include "sound/settings.h"

#include <cstdio>

#include "platform/pc_files.h"

namespace {
const char* const SETUP_FILE = "SOUND.CFG";
}  // namespace

int load_sound_setup(SoundSetup* setup) {
    FILE* file = pc_open_read(SETUP_FILE);
    if (file == nullptr) return 1;
    size_t got = std::fread(setup, 1, sizeof(SoundSetup), file);
    std::fclose(file);
    return got == sizeof(SoundSetup) ? 0 : 1;
}

// Replaced whole, so that a failed write (a full disk) never costs the user
// the settings already there.
int save_sound_setup(const SoundSetup* setup) { return pc_replace_file(SETUP_FILE, setup, sizeof(SoundSetup)) ? 0 : 1; }
