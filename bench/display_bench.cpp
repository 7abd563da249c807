// The display unit's cost on one core: full frames at 960x720 and 1920x1440
// in each look, against a memcpy of an output of the same size. Every frame
// is a fade step as the show makes them (the picture's DAC times 0/32 ..
// 32/32, the same indices), so each one redraws the whole output; then
// frames where only 160 scattered pixels change (a starfield's).
//   display_bench [FRAMES [LOOK]]   (LOOK: that look alone)
// The memcpy copies between two buffers that are written before the clock
// starts (no page is faulted in while it is timed; the page faults are
// counted and printed) and runs as many times as the frames.
#include <sched.h>
#include <sys/resource.h>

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

long page_faults() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return use.ru_minflt + use.ru_majflt;
}

struct Figures {
    double min, median;
    long faults;
};

template <typename Work>
Figures time_of(int frames, Work work) {
    work(-1);  // warm: tables, caches, pages
    std::vector<double> t;
    const long faults = page_faults();
    for (int i = 0; i < frames; ++i) {
        const double start = now_ms();
        work(i);
        t.push_back(now_ms() - start);
    }
    std::sort(t.begin(), t.end());
    return {t.front(), t[t.size() / 2], page_faults() - faults};
}

// The show's fade: in by these multipliers, the picture's own colours, out again.
constexpr int FADE[] = {0, 4, 8, 12, 16, 20, 24, 28, 31, 32, 31, 27, 23, 19, 15, 11, 7, 3};
constexpr int FADE_STEPS = sizeof FADE / sizeof FADE[0];

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(3, std::atoi(argv[1])) : 40;
    Scaling only = Scaling::sharp;
    const bool one_look = argc > 2 && scaling_by_name(argv[2], &only);
    if (argc > 2 && !one_look) {
        std::fprintf(stderr, "display_bench: no look called %s\n", argv[2]);
        return 2;
    }
    // One core: the one this started on.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);

    std::vector<uint8_t> video(64000);
    uint8_t picture_dac[768], dac[768];
    for (int i = 0; i < 64000; ++i) video[i] = static_cast<uint8_t>((i * 7 + i / 320 * 13) & 0xFF);
    for (int i = 0; i < 768; ++i) picture_dac[i] = static_cast<uint8_t>(i * 5 % 64);
    const DisplayState state{false, video.data(), dac, nullptr};

    std::printf("%-26s %8s %8s %9s %7s\n", "one frame, one core", "min ms", "median", "x memcpy", "faults");
    for (const auto& size : {std::pair{960, 720}, std::pair{1920, 1440}}) {
        const int w = size.first, h = size.second;  // named, not bound: clang 14 lambdas cannot take bindings
        std::vector<uint32_t> out(static_cast<size_t>(w) * h, 1), copy(out.size(), 2);
        const Figures memcpy_ms = time_of(frames, [&](int i) {
            out[static_cast<size_t>(i + 1)] = static_cast<uint32_t>(i);
            std::memcpy(copy.data(), out.data(), out.size() * 4);
        });
        std::printf("%dx%d\n", w, h);
        std::printf("  %-24s %8.2f %8.2f %9s %7ld  (%.1f GB/s read + written)\n", "memcpy of the output",
                    memcpy_ms.min, memcpy_ms.median, "1.0", memcpy_ms.faults,
                    2.0 * out.size() * 4 / memcpy_ms.median / 1e6);
        for (Scaling look : {Scaling::sharp, Scaling::nearest, Scaling::integer, Scaling::crt}) {
            if (one_look && look != only) continue;
            DisplayView d;
            int step = 0;
            const Figures f = time_of(frames, [&](int) {
                const int m = FADE[step++ % FADE_STEPS];
                for (int k = 0; k < 768; ++k) dac[k] = static_cast<uint8_t>(picture_dac[k] * m >> 5);
                display_draw(&d, state, look, ARGB8888, out.data(), w, h, w);
            });
            const bool goal = look == Scaling::crt && w == 1920;
            std::printf("  %-24s %8.2f %8.2f %9.2f %7ld%s\n", scaling_name(look), f.min, f.median,
                        f.median / memcpy_ms.median, f.faults,
                        goal ? (f.median <= 4.0 ? "  goal <= 4 ms: met" : "  goal <= 4 ms: NOT met") : "");
            // A starfield's frame: 160 pixels scattered over the picture change, the colours stay.
            uint32_t seed = 25;
            const Figures stars = time_of(frames, [&](int) {
                for (int k = 0; k < 160; ++k) {
                    seed = seed * 1103515245u + 12345u;
                    video[(seed >> 8) % 64000] ^= 0x40;
                }
                display_draw(&d, state, look, ARGB8888, out.data(), w, h, w);
            });
            std::printf("  %-24s %8.2f %8.2f %9.2f %7ld\n", "  160 pixels changed", stars.min, stars.median,
                        stars.median / memcpy_ms.median, stars.faults);
        }
    }
    return 0;
}
