// load_sound_setup on arbitrary bytes as SOUND.CFG; a record that loads is
// saved again and must read back the same, with no temporary left behind.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "fuzz/fuzz_sound_input.h"
#include "sound/settings.h"

namespace {
// The record is opened by its bare name, so each input runs in the fuzz
// folder; the fuzzer's own folder is given back afterwards, as it reads
// corpus paths relative to it.
struct InFuzzFolder {
    int home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    InFuzzFolder() {
        if (home < 0 || chdir(fuzz_folder_path()) != 0) std::abort();
    }
    ~InFuzzFolder() {
        if (fchdir(home) != 0) std::abort();
        close(home);
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InFuzzFolder in_folder;
    fuzz_input_file("SOUND.CFG", data, size);
    SoundSetup setup;
    std::memset(&setup, 0xA5, sizeof setup);
    int result = load_sound_setup(&setup);
    if (result != (size >= 8 ? 0 : 1)) std::abort();
    if (result != 0) return 0;
    if (std::memcmp(&setup, data, 8) != 0) std::abort();
    if (save_sound_setup(&setup) != 0) std::abort();
    SoundSetup again;
    if (load_sound_setup(&again) != 0 || std::memcmp(&again, &setup, 8) != 0) std::abort();
    if (std::filesystem::file_size("SOUND.CFG") != 8) std::abort();
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(".")) (void)entry, ++files;
    if (files != 1) std::abort();
    return 0;
}
