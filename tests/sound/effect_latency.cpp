// Measures how long an effect takes from kit_play_sample to the audio device
// on the desktop machine: SDL's disk audio driver writes each buffer when the
// device takes it, so the time the effect's first frame appears in the file
// is the time it would sound. Run with SDL_AUDIODRIVER=disk and
// SDL_DISKAUDIOFILE=FILE; prints the delay of each of ten effects.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/kit.h"
#include "platform/pc.h"

namespace {
void tick() { kit_poll(); }

// Offset of the first non-zero 16-bit sample at or after from, or -1.
long first_sound(const char* path, long from) {
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return -1;
    std::fseek(f, from, SEEK_SET);
    std::vector<int16_t> buffer(4096);
    long at = from;
    size_t n;
    while ((n = std::fread(buffer.data(), 2, buffer.size(), f)) > 0) {
        for (size_t i = 0; i < n; ++i)
            if (buffer[i] != 0) {
                std::fclose(f);
                return at + static_cast<long>(i * 2);
            }
        at += static_cast<long>(n * 2);
    }
    std::fclose(f);
    return -1;
}
long file_size(const char* path) {
    struct stat s;
    return stat(path, &s) == 0 ? static_cast<long>(s.st_size) : 0;
}
}  // namespace

int main() {
    const char* path = std::getenv("SDL_DISKAUDIOFILE");
    if (path == nullptr) {
        std::fprintf(stderr, "set SDL_AUDIODRIVER=disk and SDL_DISKAUDIOFILE\n");
        return 2;
    }
    SoundSetup setup{CARD_SB_16, 0, 0x220, 7, 1, 44100};
    if (kit_start(&setup) != 0) return 1;
    timer_install();
    timer_set_rate(100);
    timer_set_callback(tick);
    kit_setup_voices(7, 200);
    SampleRecord sample{};
    sample.length = 4410;
    sample.volume = 64;
    sample.rate = 11025;
    sample.period = static_cast<uint16_t>(PERIOD_CLOCK / 11025);
    sample.data = pc_mem_alloc(sample.length);
    for (uint32_t i = 0; i < sample.length; ++i) pc_mem_ptr(sample.data)[i] = (i / 8) % 2 ? 250 : 6;
    kit_upload_sample(&sample);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    double worst = 0, sum = 0;
    for (int n = 0; n < 10; ++n) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300 + 7 * n));  // different tick phases
        long before = file_size(path);
        auto t0 = std::chrono::steady_clock::now();
        kit_play_sample(6, &sample);
        while (first_sound(path, before) < 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        std::printf("effect %d: %.1f ms\n", n + 1, ms);
        worst = std::max(worst, ms);
        sum += ms;
    }
    std::printf("mean %.1f ms, worst %.1f ms\n", sum / 10, worst);
    timer_remove();
    kit_release_sample_data(&sample);
    pc_mem_free(sample.data);
    kit_shutdown();
    return 0;
}
