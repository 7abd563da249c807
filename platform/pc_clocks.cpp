#include "platform/pc_clocks.h"

namespace {

constexpr uint64_t NS = 1000000000;

// k periods of per / hz seconds, in whole nanoseconds, rounded up.
uint64_t instant_ns(uint64_t k, uint64_t per, uint64_t hz) {
    const unsigned __int128 scaled = static_cast<unsigned __int128>(k) * per * NS;
    return static_cast<uint64_t>((scaled + hz - 1) / hz);
}

// The periods of per / hz seconds completed by t ns.
uint64_t periods_by_ns(uint64_t t, uint64_t per, uint64_t hz) {
    return static_cast<uint64_t>(static_cast<unsigned __int128>(t) * hz / (static_cast<unsigned __int128>(per) * NS));
}

}  // namespace

uint64_t retrace_boundary_ns(uint64_t n) { return instant_ns(n, VGA_DOTS_PER_FRAME, VGA_DOT_CLOCK_HZ); }
uint64_t retraces_by_ns(uint64_t t) { return periods_by_ns(t, VGA_DOTS_PER_FRAME, VGA_DOT_CLOCK_HZ); }
uint64_t bios_tick_ns(uint64_t k) { return instant_ns(k, PIT_COUNTS_PER_BIOS_TICK, PIT_HZ); }
uint64_t bios_ticks_by_ns(uint64_t t) { return periods_by_ns(t, PIT_COUNTS_PER_BIOS_TICK, PIT_HZ); }
