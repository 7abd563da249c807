// Writes the default SOUND.CFG, the record "Save and Exit" writes with no
// choice changed, unless a SOUND.CFG is already there: the user's own choice
// is never overwritten. Usage: make_default_cfg PATH
#include <cerrno>
#include <cstdio>

#include "setup/setup.h"
#include "sound/records.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_default_cfg PATH\n");
        return 2;
    }
    SoundSetup setup{};
    build_sound_setup(&setup);  // setup's menus as they start
    FILE* f = std::fopen(argv[1], "wbx");  // fails when the file exists
    if (f == nullptr) {
        if (errno == EEXIST) return 0;
        std::perror(argv[1]);
        return 1;
    }
    bool ok = std::fwrite(&setup, sizeof setup, 1, f) == 1;
    if (std::fclose(f) != 0 || !ok) {
        std::remove(argv[1]);
        std::fprintf(stderr, "make_default_cfg: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
