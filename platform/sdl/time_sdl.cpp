// The desktop machine's clocks: the PC's retrace and BIOS tick (pc_clocks.h)
// both counted from the start of the program on one monotonic clock, so they
// never drift apart, and the waits between polls.
//
// The system polls (key test, clock read) in tight loops as it did on the PC.
// Each poll takes the window's events and shows a frame when a retrace
// boundary has passed. A poll sleeps only as poll_rule.h allows, until the
// next thing that can change what the program sees: an event of the window
// (a key), the kit's next timer tick or the next BIOS tick, or sooner to show
// the next retrace's frame when one is waiting. A waiting show wakes about
// 100 times a second: once for each call of the kit's timer, which it makes
// itself then.
#include <algorithm>
#include <ctime>

#include "platform/pc.h"
#include "platform/pc_clocks.h"
#include "platform/poll_rule.h"
#include "platform/sdl/desktop.h"
#include "platform/sdl/desktop_machine.h"
#include "platform/trace.h"

namespace desktop {

namespace {

constexpr uint64_t NS = 1000000000ull;

timespec start_time;

// A wait for the kit's timer tick still ends after this long, should no timer
// run; any wait after a second (a poll that sees nothing new costs nothing).
constexpr uint64_t TIMER_TICK_AT_MOST_NS = 100000000;  // 100 ms
constexpr uint64_t WAIT_AT_MOST_NS = 1000000000;       // 1 s

}  // namespace

void start_clock() { clock_gettime(CLOCK_MONOTONIC, &start_time); }

uint64_t now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec - start_time.tv_sec) * NS + t.tv_nsec - start_time.tv_nsec;
}

uint64_t since_start(uint64_t monotonic_ns) {
    const uint64_t start = static_cast<uint64_t>(start_time.tv_sec) * NS + static_cast<uint64_t>(start_time.tv_nsec);
    return monotonic_ns > start ? monotonic_ns - start : 0;
}

uint64_t frame_at(uint64_t ns) { return retraces_by_ns(ns); }

// Sleeps until the given instant since the start; a signal cuts it short.
void sleep_until_ns(uint64_t ns) {
    timespec until = start_time;
    until.tv_sec += static_cast<time_t>(ns / NS);
    until.tv_nsec += static_cast<long>(ns % NS);
    if (until.tv_nsec >= static_cast<long>(NS)) {
        until.tv_sec += 1;
        until.tv_nsec -= static_cast<long>(NS);
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
}

// Sleeps until something can change what a poll finds: an event of the window,
// the next retrace when a frame waits to be shown, the kit's next timer call
// (Until::timer_call and Until::change) and the next BIOS tick (Until::change);
// or until, whichever comes first. A wait that ends at the kit's next call
// makes that call itself, so that a waiting show wakes once a call, not twice
// (the timer thread too).
void wait_for_change(uint64_t until, Until what) {
    const uint64_t now = now_ns();
    uint64_t next = std::min(until, now + WAIT_AT_MOST_NS);
    const bool timer_ticks = what != Until::event;
    bool holding = false;
    if (what == Until::change) next = std::min(next, bios_tick_ns(bios_ticks_by_ns(now) + 1));
    if (timer_ticks) {
        const uint64_t call = kit_timer_hold();
        holding = call != ~0ull;
        next = std::min(next, holding ? since_start(call) : now + TIMER_TICK_AT_MOST_NS);
    }
    if (frame_waiting()) next = std::min(next, retrace_boundary_ns(frame_at(now) + 1));
    // Without a window there are no events, and SDL would poll for them.
    if (next > now && (window == nullptr || !wait_for_window(next, timer_ticks))) sleep_until_ns(next);
    if (holding) kit_timer_run_due();
}

}  // namespace desktop

using namespace desktop;

// The frame the program has finished is shown first, then the wait: the
// program goes on at the boundary itself, as on the PC, whatever drawing costs.
void pc_wait_retrace() {
    poll_rule_step();
    const uint64_t when = retrace_boundary_ns(frame_at(now_ns()) + 1);
    present();
    pump();
    for (uint64_t now = now_ns(); now < when; now = now_ns()) {
        sleep_until_ns(when);
        if (caught_signal != 0) break;
    }
    last_frame = frame_at(now_ns());
    if (trace_on()) trace_retrace();
    pump();
}

uint32_t pc_bios_ticks() {
    pump();
    uint64_t ticks = bios_ticks_by_ns(now_ns());
    if (poll_may_sleep(Poll::clock_read, ticks)) {  // a busy wait on the clock
        wait_for_change(NEVER, Until::change);
        pump();
        ticks = bios_ticks_by_ns(now_ns());
    }
    return static_cast<uint32_t>(ticks);
}

uint32_t pc_calendar_time() { return static_cast<uint32_t>(std::time(nullptr)); }

void pc_delay_ms(uint32_t ms) {
    poll_rule_step();
    const uint64_t until = delay_end_ns(now_ns(), ms);
    for (;;) {
        pump();
        if (now_ns() >= until) break;
        wait_for_change(until, Until::event);
    }
}
