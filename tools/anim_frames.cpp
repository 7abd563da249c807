// Writes every frame of an animation as our player shows it on the simulated
// PC, as frame_NNN.png (for contact sheets: montage frame_*.png ...).
// Frame k is what the player leaves on screen and in the DAC when the file's
// frame count is cut down to k + 1.
//
// Usage: anim_frames ANIMATION OUTPUT_DIR
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "graphics/anim.h"
#include "graphics/vga.h"
#include "platform/sim/sim.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: anim_frames ANIMATION OUTPUT_DIR\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 128) {
        std::fprintf(stderr, "anim_frames: cannot read %s\n", argv[1]);
        return 1;
    }
    int frames = static_cast<uint8_t>(file[6]) | static_cast<uint8_t>(file[7]) << 8;
    std::string prefix_path = std::string(argv[2]) + "/prefix.fli";
    for (int k = 1; k <= frames; ++k) {
        std::string prefix = file;
        prefix[6] = static_cast<char>(k & 0xFF);
        prefix[7] = static_cast<char>(k >> 8);
        std::ofstream(prefix_path, std::ios::binary) << prefix;
        sim_reset();
        play_animation(prefix_path.c_str(), screen, 0);
        char name[32];
        std::snprintf(name, sizeof name, "/frame_%03d.png", k - 1);
        if (!sim_write_png(argv[2] + std::string(name))) {
            std::fprintf(stderr, "anim_frames: cannot write %s%s\n", argv[2], name);
            return 1;
        }
    }
    std::remove(prefix_path.c_str());
    std::printf("%d frames\n", frames);
    return 0;
}
