// The sound kit's output and timer on the desktop. The output is a stream on
// the PulseAudio server where there is one (audio_pulse.cpp), else an SDL
// audio device; either mixes what it takes when it takes it (kit_mix_now), so
// no ring of mixed sound stands between an effect and the device and none can
// run dry while the machine is busy. The timer is a thread that calls the
// callback at absolute deadlines, under the kit lock, as the PC's timer
// interrupt did. The output's thread runs at the highest priority it can be
// given; where the timer's thread has fallen behind, it makes the calls that
// are due itself, so the program's tick count keeps time too. A wait of the
// main flow that ends at the next call makes it itself.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <sched.h>
#include <mutex>
#include <thread>

#include "platform/kit.h"
#include "platform/pc_clocks.h"
#include "platform/kit_mikmod.h"
#include "platform/sdl/audio_pulse.h"
#include "platform/sdl/desktop.h"

namespace {

// --- the output ----------------------------------------------------------------------
SDL_AudioDeviceID device = 0;
PulseStream* pulse = nullptr;  // instead of the device, on a sound server
KitFormat out_format{};
std::atomic<bool> playing{false};  // the device has started taking frames
std::atomic<uint64_t> underruns{0};
bool audio_subsystem = false;

// A device on a sound server takes tens of milliseconds to close (the server
// is told and answers). The program should not wait for that, any more than
// it waited for a card's reset: the device is silenced at once and closed on
// a thread of its own, which the next open or the program's end waits for.
struct Closing {
    std::thread thread;
    ~Closing() {  // a program that never asked for the end still waits for it
        if (thread.joinable()) thread.join();
    }
} closing;

void finish_closing() {
    if (closing.thread.joinable()) closing.thread.join();
}

void make_due_calls_from_device();

// The device's thread and the timer's at a real-time priority where the
// system grants one, as sound servers run theirs (below theirs), else at the
// highest ordinary one SDL gives: the sound and the program's clock must not
// wait behind other work. Their work is a fraction of a millisecond a call.
constexpr int REAL_TIME_PRIORITY = 3;

void take_audio_priority() {
    sched_param param{};
    param.sched_priority = REAL_TIME_PRIORITY;
    if (pthread_setschedparam(pthread_self(), SCHED_RR, &param) != 0)
        SDL_SetThreadPriority(SDL_THREAD_PRIORITY_TIME_CRITICAL);
}

std::atomic<bool> device_stopping{false};  // the device is being paused: take nothing more from the kit

// The kit is held only for moments (a volume, an effect's start); the one that
// holds it while the device is paused (the kit's shutdown) is waiting for this
// callback to end, so it is asked again rather than waited for. The callback
// may run at a real-time priority: it sleeps between the asks (a spin would
// keep the holder from running on a machine of one core) and gives up after
// a few milliseconds, well inside its buffer.
constexpr int MIX_ASKS = 40;
constexpr long MIX_ASK_PAUSE_NS = 100000;  // 0.1 ms

void feed(uint8_t* stream, uint32_t length) {
    static thread_local bool prioritised = false;
    if (!prioritised) {
        take_audio_priority();
        prioritised = true;
    }
    make_due_calls_from_device();
    const uint32_t frame_bytes = out_format.frame_bytes();
    const uint32_t frames = length / frame_bytes;
    int mixed = kit_mix_now(stream, frames);
    for (int ask = 1; mixed == KIT_MIX_BUSY && ask < MIX_ASKS && !device_stopping.load(); ++ask) {
        const timespec pause{0, MIX_ASK_PAUSE_NS};
        nanosleep(&pause, nullptr);
        mixed = kit_mix_now(stream, frames);
    }
    const uint32_t have = mixed > 0 ? static_cast<uint32_t>(mixed) : 0;
    if (have < frames) {
        std::memset(stream + have * frame_bytes, out_format.bytes_per_sample == 1 ? 0x80 : 0,
                    static_cast<size_t>(length) - have * frame_bytes);
        if (mixed != KIT_MIX_OFF && !device_stopping.load() && playing.load())
            underruns.fetch_add(1, std::memory_order_relaxed);
    }
    playing.store(true);
}

void SDLCALL feed_device(void*, Uint8* stream, int length) { feed(stream, static_cast<uint32_t>(length)); }

// Where SDL would choose its PulseAudio output (its first choice, taken when
// a server answers), the kit's own stream is tried first.
bool pulse_wanted() {
    const char* asked = std::getenv("SDL_AUDIODRIVER");
    return asked == nullptr || *asked == '\0' || std::strcmp(asked, "pulseaudio") == 0;
}

// --- the timer ------------------------------------------------------------------------
std::mutex timer_state_lock;  // guards the fields below against the thread
std::thread timer_thread;
bool timer_running = false;
std::atomic<bool> timer_stop{false};
std::atomic<bool> timer_calls_on{false};  // installed: the calls may be made
std::atomic<uint32_t> timer_hz{KIT_TIMER_HZ};
std::atomic<void (*)()> timer_callback{nullptr};
std::atomic<uint64_t> timer_epoch{0};  // bumped by timer_set_rate: deadlines count anew

uint64_t now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

// The timer's clock: call k + 1 is due at start + (k + 1) / hz. Whoever makes
// the calls (the thread, or the device's callback) holds calls_lock.
std::mutex calls_lock;
uint64_t calls_epoch = ~0ull;
uint64_t calls_start = 0;
uint64_t calls_made = 0;

// Makes every call due by now; the caller holds calls_lock. Returns when the
// next falls due. The device's callback (from_device) takes the kit only when
// it is free: the kit's shutdown holds it while it waits for the callback.
uint64_t make_due_calls_locked(bool from_device) {
    const uint32_t hz = std::max<uint32_t>(timer_hz.load(), 1);
    auto due_at = [&](uint64_t j) { return calls_start + j * 1000000000ull / hz; };
    if (timer_epoch.load() != calls_epoch) {
        calls_epoch = timer_epoch.load();
        calls_start = now_ns();
        calls_made = 0;
    }
    for (;;) {
        const uint64_t call_start = now_ns();
        if (due_at(calls_made + 1) > call_start || !timer_calls_on.load()) return due_at(calls_made + 1);
        {
            std::unique_lock<std::recursive_mutex> guard(kit_lock(), std::defer_lock);
            if (!from_device) guard.lock();
            else if (!guard.try_lock()) return due_at(calls_made + 1);
            ++calls_made;
            void (*callback)() = timer_callback.load();
            if (callback != nullptr) callback();
        }
        desktop_timer_ticked();  // a wait of the main flow on the tick count can end
        // Calls that fell due while this one ran are skipped, as the PC's
        // handler skipped a tick that came while it was still busy. After a
        // long stall (more than a tenth of a second) the clock starts anew.
        const uint64_t after = now_ns();
        while (due_at(calls_made + 1) >= call_start && due_at(calls_made + 1) <= after) ++calls_made;
        if (due_at(calls_made + 1) + 100000000ull < after) {
            calls_start = after;
            calls_made = 0;
        }
    }
}

// The device's callback only steps in where the thread is not at it: it never
// waits for the thread (which may be the one held up).
void make_due_calls_from_device() {
    std::unique_lock<std::mutex> guard(calls_lock, std::try_to_lock);
    if (guard.owns_lock()) make_due_calls_locked(true);
}

// The timer thread sleeps on an alarm (a timerfd) set to the next call. A
// wait of the main flow that ends at that call anyway makes it itself
// (kit_timer_hold, kit_timer_run_due) and moves the alarm on, a little past
// the call, while it waits: moving it does not wake the thread, which so
// stays asleep unless the main flow is late. That saves a wake-up a call.
constexpr uint64_t HOLD_GRACE_NS = 2000000;  // 2 ms
int alarm_fd = -1;
int stop_fd = -1;  // written to end the thread's sleep at once

void set_alarm(uint64_t at) {
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(at / 1000000000ull);
    when.it_value.tv_nsec = static_cast<long>(at % 1000000000ull);
    if (at == 0) when.it_value.tv_nsec = 1;  // zero would disarm it
    timerfd_settime(alarm_fd, TFD_TIMER_ABSTIME, &when, nullptr);
}

void timer_main() {
    take_audio_priority();
    while (!timer_stop.load()) {
        {
            std::lock_guard<std::mutex> guard(calls_lock);
            set_alarm(make_due_calls_locked(false));
        }
        pollfd watched[2] = {{alarm_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        if (poll(watched, 2, -1) < 0 && errno != EINTR) break;
        uint64_t count;
        if (read(alarm_fd, &count, sizeof count) < 0) count = 0;  // not gone off: EAGAIN
    }
}

}  // namespace

// --- the output ----------------------------------------------------------------------------

void kit_audio_prepare() {
    if (pulse_wanted()) pulse_prepare();
}

bool kit_audio_open(const KitFormat& format) {
    finish_closing();
    out_format = format;
    playing.store(false);
    device_stopping.store(false);
    if (pulse_wanted()) {
        pulse = pulse_open(format, feed);
        if (pulse != nullptr) return true;
    }
    if (!audio_subsystem) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
        audio_subsystem = true;
    }
    SDL_AudioSpec want{}, have{};
    want.freq = static_cast<int>(format.rate);
    want.format = format.bytes_per_sample == 1 ? AUDIO_U8 : AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(format.channels);
    // A sound server (PulseAudio, PipeWire) keeps about one device buffer
    // queued: 10 or 20 ms run dry when the machine is busy, so there it is 30 ms.
    // The dummy output plays into nothing, and nobody hears how late an
    // effect is: a tenth of a second at a time, 10 wake-ups a second, not 100.
    // Elsewhere one tick's worth (10 ms): a whole number of milliseconds,
    // which drivers that pace themselves by the millisecond keep exactly.
    const char* driver = SDL_GetCurrentAudioDriver();
    const bool server = driver != nullptr && (std::strcmp(driver, "pulseaudio") == 0 ||
                                              std::strcmp(driver, "pipewire") == 0);
    const bool nowhere = driver != nullptr && std::strcmp(driver, "dummy") == 0;
    want.samples = static_cast<Uint16>(std::max<uint32_t>(format.rate / (server ? 33 : nowhere ? 10 : 100), 64));
    want.callback = feed_device;
    device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        audio_subsystem = false;
        return false;
    }
    SDL_PauseAudioDevice(device, 0);
    return true;
}

// The device mixes what it takes (feed): the timer's ticks mix nothing.
uint32_t kit_audio_frames_wanted(uint32_t) { return 0; }
void kit_audio_write(const uint8_t*, uint32_t) {}

void kit_audio_close() {
    if ((device != 0 || pulse != nullptr) && std::getenv("TEASREEL_AUDIO_STATS") != nullptr)
        std::fprintf(stderr, "teasreel: audio output ran dry %llu times\n",
                     static_cast<unsigned long long>(underruns.load()));
    if (device != 0) {
        device_stopping.store(true);
        SDL_PauseAudioDevice(device, 1);  // returns once no callback runs, and none will
        finish_closing();
        closing.thread = std::thread([stopped = device] { SDL_CloseAudioDevice(stopped); });
        device = 0;
    }
    if (pulse != nullptr) {
        device_stopping.store(true);
        pulse_pause(pulse);
        finish_closing();
        closing.thread = std::thread([stopped = pulse] { pulse_close(stopped); });
        pulse = nullptr;
    }
}

void kit_audio_finish() {
    finish_closing();
    pulse_drop_prepared();
    if (audio_subsystem) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        audio_subsystem = false;
    }
}

uint64_t kit_underruns() { return underruns.load(); }

// --- the timer -------------------------------------------------------------------------------

uint32_t kit_timer_rate() { return timer_hz.load(); }

void timer_install() {
    std::lock_guard<std::mutex> guard(timer_state_lock);
    timer_callback.store(nullptr);
    if (timer_running) return;
    if (alarm_fd < 0) alarm_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (stop_fd < 0) stop_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    uint64_t count;
    if (read(stop_fd, &count, sizeof count) < 0) count = 0;  // an earlier stop's
    timer_stop.store(false);
    timer_epoch.fetch_add(1);
    timer_calls_on.store(true);
    timer_thread = std::thread(timer_main);
    timer_running = true;
}

void timer_set_rate(int calls_per_second) {
    if (calls_per_second <= 0) return;
    timer_hz.store(static_cast<uint32_t>(calls_per_second));
    timer_epoch.fetch_add(1);
}

void timer_set_callback(void (*callback)()) { timer_callback.store(callback); }

void timer_remove() {
    std::thread stopping;
    {
        std::lock_guard<std::mutex> guard(timer_state_lock);
        if (!timer_running) return;
        timer_stop.store(true);
        {
            std::lock_guard<std::mutex> calls(calls_lock);  // no call after this one, from anywhere
            timer_calls_on.store(false);
        }
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(stop_fd, &one, sizeof one);
        stopping = std::move(timer_thread);
        timer_running = false;
    }
    stopping.join();
    timer_callback.store(nullptr);
    timer_hz.store(KIT_TIMER_HZ);
}

uint64_t kit_timer_hold() {
    if (!timer_running || !timer_calls_on.load() || timer_callback.load() == nullptr) return ~0ull;
    std::lock_guard<std::mutex> guard(calls_lock);
    const uint64_t due = make_due_calls_locked(false);
    set_alarm(due + HOLD_GRACE_NS);
    return due;
}

void kit_timer_run_due() {
    if (!timer_running) return;
    std::lock_guard<std::mutex> guard(calls_lock);
    set_alarm(make_due_calls_locked(false));
}

// The desktop's clock was never reprogrammed; nothing to put back.
void restore_dos_clock() {}
