// The desktop machine's start and end: SDL brought up, the signals that end
// the program caught and acted on from the next poll, the exit hooks run
// before the window is given back; the trace started when asked for.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/dac_store.h"
#include "platform/exit_hooks.h"
#include "platform/display/dos_console.h"
#include "platform/pc.h"
#include "platform/sdl/desktop.h"
#include "platform/sdl/desktop_machine.h"
#include "platform/trace.h"

DesktopChoices desktop_choices;

namespace desktop {

volatile sig_atomic_t caught_signal = 0;
int quit_status = -1;

namespace {

std::atomic<bool> ctrl_break{false};

extern "C" void on_signal(int number) { caught_signal = number; }

// TEASREEL_TRACE=FILE: the event log of the run, as the simulated PC writes it.
void start_trace() {
    const char* path = std::getenv("TEASREEL_TRACE");
    if (path == nullptr || *path == '\0') return;
    std::FILE* file = std::fopen(path, "w");
    if (file == nullptr) {
        std::fprintf(stderr, "teasreel: cannot write the trace %s: %s\n", path, std::strerror(errno));
        std::exit(1);
    }
    timespec zero;
    clock_gettime(CLOCK_MONOTONIC, &zero);
    zero.tv_sec -= static_cast<time_t>(now_ns() / 1000000000u);
    zero.tv_nsec -= static_cast<long>(now_ns() % 1000000000u);
    if (zero.tv_nsec < 0) {
        zero.tv_nsec += 1000000000;
        zero.tv_sec -= 1;
    }
    char note[64];
    std::snprintf(note, sizeof note, "CLOCK_MONOTONIC %lld.%09ld s", static_cast<long long>(zero.tv_sec), zero.tv_nsec);
    trace_start(file, "desktop", note);
}

}  // namespace

void end_if_asked() {
    if (exit_hooks_ran()) return;
    if (caught_signal != 0) pc_exit(128 + caught_signal);
    if (quit_status >= 0) pc_exit(quit_status);
}

}  // namespace desktop

using namespace desktop;

void pc_start() {
    // The connection to the sound server is made while SDL starts and the
    // window is made, not in the program's time.
    kit_audio_prepare();
    // The program's flow keeps the PC's time: it draws each frame and is
    // back at the next retrace whatever else the machine runs. A higher
    // priority, where the system gives one (nice -10, through rtkit on a
    // desktop), lets it; it mostly sleeps.
    SDL_SetThreadPriority(SDL_THREAD_PRIORITY_HIGH);
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "teasreel: cannot open the display: %s\n", SDL_GetError());
        std::exit(1);
    }
    // SDL falls back to drawing into nothing when no display is found; a
    // show nobody can see is only wanted when asked for by name.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (std::getenv("SDL_VIDEODRIVER") == nullptr && driver != nullptr &&
        (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
        std::fprintf(stderr, "teasreel: no display found (is DISPLAY set? without one, use xvfb-run)\n");
        SDL_Quit();
        std::exit(1);
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);  // the terminal it was started from went away
    // An exit past pc_exit (Xlib ends the process when the display goes away)
    // still stops the kit's threads and audio before static objects are torn down.
    std::atexit(exit_hooks_run);
    dac_load_bios_colours();
    register_wake_event();
    dos_console_start();
    open_window();
    // The program starts now: its clocks count from here, not from before
    // the connection to the display was made and the window.
    start_clock();
    start_trace();
}

void pc_exit(int status) {
    if (exit_hooks_ran()) {  // an exit hook that exits itself: the rest still gets done
        std::fflush(stdout);
        std::_Exit(status);
    }
    if (trace_on()) trace_end(now_ns(), status);
    exit_hooks_run();
    hold_text_screen();
    close_window();
    SDL_Quit();
    std::fflush(stdout);
    std::exit(status);
}

bool pc_get_ctrl_break() {
    if (trace_on()) trace_ctrl_break(now_ns(), false, ctrl_break.load());
    return ctrl_break.load();
}

void pc_set_ctrl_break(bool on) {
    if (trace_on()) trace_ctrl_break(now_ns(), true, on);
    ctrl_break.store(on);
}
