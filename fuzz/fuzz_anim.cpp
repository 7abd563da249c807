// play_animation on arbitrary bytes: the input is the animation file, the
// destination an exact 64000-byte block, so that any write past it is caught.
// On the simulated PC the BIOS clock moves on every read, so the frame waits end.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "graphics/anim.h"
#include "platform/sim/sim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/fuzz_anim_" + std::to_string(getpid()) + ".fli";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    sim_reset();  // keeps the machine's logs from growing from input to input
    uint8_t* destination = new uint8_t[64000];
    play_animation(path.c_str(), destination, 1);
    delete[] destination;
    std::remove(path.c_str());
    return 0;
}
