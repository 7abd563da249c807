// The desktop machine's input: the window's events (keys into the type-ahead
// buffer as the PC's BIOS stores them, the machine's own keys, closing), the
// DOS console reading them, and the wait for an event or the kit's timer tick.
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>

#include "platform/pc.h"
#include "platform/poll_rule.h"
#include "platform/sdl/desktop.h"
#include "platform/sdl/desktop_machine.h"
#include "platform/sdl/sdl_keys.h"
#include "platform/type_ahead.h"
#include "platform/trace.h"

namespace desktop {

namespace {

constexpr uint64_t EVENTS_EVERY_NS = 2000000;  // 2 ms

// The kit's timer thread wakes a wait of the main flow on a timer tick. On
// X11 the wait is a poll of the display connection and an eventfd, which the
// timer thread writes; elsewhere it is SDL's own wait, woken by an event.
Uint32 wake_event = 0;
int wake_fd = -1;
int display_fd = -1;
Display* display = nullptr;
std::atomic<bool> waiting_for_tick{false};  // set while a wait would end on a tick

uint64_t events_taken_at = 0;  // when the window's events were last taken (or known to be none)

void handle_key(const SDL_KeyboardEvent& key) {
    const SDL_Scancode code = key.keysym.scancode;
    const uint16_t mods = key.keysym.mod;
    if ((code == SDL_SCANCODE_RETURN || code == SDL_SCANCODE_KP_ENTER) && (mods & KMOD_ALT)) {
        if (key.repeat == 0) {
            full_screen = !full_screen;
            SDL_SetWindowFullscreen(window, full_screen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
            repaint = true;
        }
        return;
    }
    // PrintScreen and F12 belong to the machine: a screenshot, never a key for
    // the show; with Shift, of the window as it is shown.
    if (code == SDL_SCANCODE_PRINTSCREEN || code == SDL_SCANCODE_F12) {
        if (key.repeat == 0) save_screenshot((mods & KMOD_SHIFT) != 0);
        return;
    }
    // Ctrl+C and Ctrl+Break in the window end the program as Ctrl+C in the terminal does.
    if ((mods & KMOD_CTRL) && (code == SDL_SCANCODE_C || code == SDL_SCANCODE_PAUSE)) {
        caught_signal = SIGINT;
        return;
    }
    uint16_t bios_key = sdl_bios_key(code, mods);
    if (bios_key != 0) type_ahead_store(bios_key);
}

void handle_event(const SDL_Event& event) {
    switch (event.type) {
    case SDL_QUIT:
        quit_status = 0;
        break;
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) quit_status = 0;
        else repaint = true;  // exposed, resized, shown, ...: draw again
        break;
    case SDL_KEYDOWN:
        handle_key(event.key);
        break;
    case SDL_MOUSEMOTION:  // nothing to do, and no reason to draw again
        break;
    default:
        break;
    }
}

}  // namespace

void register_wake_event() {
    const Uint32 registered = SDL_RegisterEvents(1);
    if (registered != static_cast<Uint32>(-1)) wake_event = registered;
}

void watch_display_connection() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
    display = info.info.x11.display;
    display_fd = ConnectionNumber(display);
    if (wake_fd < 0) wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

// The events are taken at most every 2 ms: the show polls far more often,
// and each look at the display connection costs a little.
void pump() {
    const uint64_t now = now_ns();
    if (now - events_taken_at >= EVENTS_EVERY_NS || events_taken_at == 0) {
        events_taken_at = now;
        SDL_Event event;
        while (SDL_PollEvent(&event)) handle_event(event);
    }
    end_if_asked();
    const uint64_t frame = frame_at(now);
    if (frame != last_frame) {
        last_frame = frame;
        present();
    }
}

bool wait_for_window(uint64_t until, bool timer_ticks) {
    const uint64_t now = now_ns();
    if (until <= now) return false;
    if (display_fd < 0 || wake_fd < 0) {
        const int ms = static_cast<int>(std::min<uint64_t>((until - now) / 1000000, 1000));
        if (ms == 0) return false;  // the rest, under a millisecond, is slept to the nanosecond
        if (timer_ticks && wake_event != 0) waiting_for_tick.store(true);
        SDL_Event event;
        const bool woken = SDL_WaitEventTimeout(&event, ms) == 1;
        waiting_for_tick.store(false);
        if (woken) handle_event(event);
        return woken;
    }
    // Events already read (by SDL, or by Xlib while it waited for a reply)
    // are taken first; then only new data on the connection can bring one.
    if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) || XEventsQueued(display, QueuedAlready) > 0) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) handle_event(event);
        return true;
    }
    if (timer_ticks) waiting_for_tick.store(true);
    pollfd watched[2] = {{display_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const uint64_t left = until - now;
    const timespec timeout{static_cast<time_t>(left / 1000000000ull), static_cast<long>(left % 1000000000ull)};
    const int ready = ppoll(watched, timer_ticks ? 2 : 1, &timeout, nullptr);
    waiting_for_tick.store(false);
    if (timer_ticks) {
        uint64_t count;
        if (read(wake_fd, &count, sizeof count) < 0) count = 0;  // none waiting: EAGAIN
    }
    // Nothing came on the connection: the next pump need not look for events.
    if (ready >= 0 && (watched[0].revents & POLLIN) == 0) events_taken_at = now_ns();
    return ready > 0;
}

}  // namespace desktop

using namespace desktop;

void desktop_timer_ticked() {
    if (!waiting_for_tick.exchange(false)) return;
    if (wake_fd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(wake_fd, &one, sizeof one);  // only fails when full
    } else {
        SDL_Event event;
        std::memset(&event, 0, sizeof event);
        event.type = wake_event;
        SDL_PushEvent(&event);
    }
}

bool pc_key_waiting() {
    pump();
    if (type_ahead_console_has_char()) return true;
    if (!poll_may_sleep(Poll::key_test, 0)) return false;
    wait_for_change(NEVER, Until::timer_call);
    pump();
    return type_ahead_console_has_char();
}

int pc_read_char() {
    poll_rule_step();
    for (;;) {
        pump();
        if (type_ahead_console_has_char()) {
            const int c = type_ahead_take_console_char();
            if (trace_on()) trace_key(now_ns(), false, static_cast<uint16_t>(c));
            return c;
        }
        wait_for_change(NEVER, Until::event);
    }
}
