// Plays ten effects on the desktop kit, silence between them, and prints the
// monotonic time of each kit_play_sample call as "play SECONDS": a recording
// of the audio device's output (a sound server's monitor) tells when each one
// reached the device. Prints "underruns N" at the end.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "platform/kit.h"
#include "platform/kit_mikmod.h"
#include "platform/pc.h"

namespace {
void tick() { kit_poll(); }

double monotonic_seconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}
}  // namespace

int main() {
    SoundSetup setup{CARD_SB_16, 0, 0x220, 7, 1, 44100};
    if (kit_start(&setup) != 0) {
        std::fprintf(stderr, "effect_to_device: the kit did not start (no audio device?)\n");
        return 1;
    }
    timer_install();
    timer_set_rate(100);
    timer_set_callback(tick);
    kit_setup_voices(7, 200);
    SampleRecord sample{};
    sample.length = 2205;  // 0.2 s at 11025 Hz: a loud square wave
    sample.volume = 64;
    sample.rate = 11025;
    sample.period = static_cast<uint16_t>(PERIOD_CLOCK / 11025);
    sample.data = pc_mem_alloc(sample.length);
    for (uint32_t i = 0; i < sample.length; ++i) pc_mem_ptr(sample.data)[i] = (i / 8) % 2 ? 250 : 6;
    kit_upload_sample(&sample);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    for (int n = 0; n < 10; ++n) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500 + 37 * n));  // different tick phases
        std::printf("play %.6f\n", monotonic_seconds());
        std::fflush(stdout);
        kit_play_sample(6, &sample);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    std::printf("underruns %llu\n", static_cast<unsigned long long>(kit_underruns()));
    timer_remove();
    kit_release_sample_data(&sample);
    pc_mem_free(sample.data);
    kit_shutdown();
    return 0;
}
