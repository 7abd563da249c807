// The PC's clocks, as every machine counts them from its start: the VGA's
// retrace in mode 13h (the 25.175 MHz dot clock over 800 x 449 dots a frame,
// 70.0863 Hz), the BIOS timer tick (the 1193182 Hz timer chip over 65536,
// 18.2065 Hz) and the rate the sound kit's timer is set to.
#pragma once
#include <cstdint>

constexpr uint64_t VGA_DOT_CLOCK_HZ = 25175000;
constexpr uint64_t VGA_DOTS_PER_FRAME = 800 * 449;
constexpr double RETRACE_HZ = double(VGA_DOT_CLOCK_HZ) / double(VGA_DOTS_PER_FRAME);
constexpr uint64_t PIT_HZ = 1193182;
constexpr uint64_t PIT_COUNTS_PER_BIOS_TICK = 65536;
constexpr double BIOS_TICK_HZ = double(PIT_HZ) / double(PIT_COUNTS_PER_BIOS_TICK);
constexpr int KIT_TIMER_HZ = 100;

// Retrace boundary n, in whole nanoseconds from the start (rounded up).
uint64_t retrace_boundary_ns(uint64_t n);
// The retrace boundaries at or before t ns (boundary 0 at the start not counted).
uint64_t retraces_by_ns(uint64_t t);
// BIOS tick k, in whole nanoseconds from the start (rounded up).
uint64_t bios_tick_ns(uint64_t k);
// The BIOS ticks at or before t ns.
uint64_t bios_ticks_by_ns(uint64_t t);
