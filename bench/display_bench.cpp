// The display unit's cost on one core: full frames (new colours each time,
// as in a fade) at 1920x1440 in the crt and sharp looks, against a memcpy of
// an output of the same size.
//   display_bench [FRAMES]
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/display/display.h"

namespace {

double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Figures {
    double min, median;
};

template <typename Work>
Figures time_of(int frames, Work work) {
    std::vector<double> t;
    for (int i = 0; i < frames; ++i) {
        const double start = now_ms();
        work(i);
        t.push_back(now_ms() - start);
    }
    std::sort(t.begin(), t.end());
    return {t.front(), t[t.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(3, std::atoi(argv[1])) : 40;
    // One core: the one this started on.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);

    const int w = 1920, h = 1440;
    std::vector<uint8_t> video(64000);
    uint8_t dac[768];
    for (int i = 0; i < 64000; ++i) video[i] = static_cast<uint8_t>((i * 7 + i / 320 * 13) & 0xFF);
    for (int i = 0; i < 768; ++i) dac[i] = static_cast<uint8_t>(i * 5 % 64);
    std::vector<uint32_t> out(static_cast<size_t>(w) * h), copy(out.size());

    const Figures memcpy_ms = time_of(frames, [&](int i) {
        out[static_cast<size_t>(i)] = static_cast<uint32_t>(i);
        std::memcpy(copy.data(), out.data(), out.size() * 4);
    });
    std::printf("%-34s %8s %8s %8s\n", "one frame at 1920x1440, one core", "min ms", "median", "x memcpy");
    std::printf("%-34s %8.2f %8.2f %8s\n", "memcpy of the output", memcpy_ms.min, memcpy_ms.median, "1.0");
    for (Scaling look : {Scaling::sharp, Scaling::crt}) {
        DisplayView d;
        const DisplayState state{false, video.data(), dac, nullptr};
        display_draw(&d, state, look, ARGB8888, out.data(), w, h, w);  // tables laid out once
        const Figures f = time_of(frames, [&](int i) {
            dac[0] = static_cast<uint8_t>(i & 63);  // new colours: the whole frame again
            display_draw(&d, state, look, ARGB8888, out.data(), w, h, w);
        });
        std::printf("%-34s %8.2f %8.2f %8.1f%s\n", scaling_name(look), f.min, f.median, f.median / memcpy_ms.median,
                    look == Scaling::crt ? (f.median <= 4.0 ? "   goal <= 4 ms: met" : "   goal <= 4 ms: NOT met") : "");
    }
    return 0;
}
