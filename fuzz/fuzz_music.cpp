// A module that the reader accepts, played: the kit's cleaned image of it goes
// to libmikmod's loader and player and is mixed for a while, on the software
// mixer and the Ultrasound in turn. Whatever the file held, the image must
// keep the player inside its buffers and the kit must give everything back.
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_sound_input.h"
#include "platform/kit.h"
#include "platform/kit_internal.h"
#include "platform/sim/kit_sim.h"
#include "sound/module.h"

namespace {
void start(uint8_t card) {
    SoundSetup setup = {card, 0, 0x220, 7, 1, 8000};
    if (kit_start(&setup) != 0) std::abort();
    kit_setup_voices(7, 200);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static unsigned turn = 0;
    start((turn++ & 1) ? CARD_ULTRASOUND : CARD_SB_16);
    const char* path = fuzz_input_file("TEASREEL.DSM", data, size);
    ModuleRecord* module = load_module(path, 0);
    if (module != nullptr) {
        kit_set_music_volume(100);
        if (kit_play_music(module) == 0) {
            for (int tick = 0; tick < 40; ++tick) kit_poll();  // 0.4 s of song
            kit_stop_music();
        }
        free_module(module);
    }
    kit_shutdown();
    kit_sim_clear_recording();
    if (kit_card_free_bytes() != KIT_CARD_MEMORY_SIZE) std::abort();  // card memory given back
    return 0;
}
