// The sound kit's output and timer on the desktop. The output is an SDL audio
// device fed from a ring that kit_poll fills a little ahead of the device, so
// it never runs dry; the timer is a thread that calls the callback at absolute
// deadlines, under the kit lock, as the PC's timer interrupt did.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kit.h"
#include "platform/pc_clocks.h"
#include "platform/kit_mikmod.h"
#include "platform/sdl/desktop.h"

namespace {

// --- the output ring ----------------------------------------------------------------
// The lead kept ahead of the device: enough to ride out a late tick, short
// enough that an effect sounds within a few tens of milliseconds.
// On top of one device buffer, which the device may take at once.
constexpr uint32_t LEAD_MS = 20;
constexpr uint32_t LOW_MS = 10;
constexpr uint32_t HIGH_MS = 45;
uint32_t device_buffer_ms = 0;

SDL_AudioDeviceID device = 0;
KitFormat out_format{};
std::mutex ring_lock;  // the device's callback thread and the kit's writers
std::vector<uint8_t> ring;
size_t ring_read = 0, ring_fill = 0;
bool playing = false;  // the device has started taking frames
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

uint32_t frames_for_ms(uint32_t ms) { return out_format.rate * ms / 1000; }

size_t ring_frames_locked() { return ring_fill / out_format.frame_bytes(); }

void ring_put_locked(const uint8_t* bytes, size_t size) {
    size = std::min(size, ring.size() - ring_fill);
    size_t write = (ring_read + ring_fill) % ring.size();
    size_t first = std::min(size, ring.size() - write);
    std::memcpy(ring.data() + write, bytes, first);
    std::memcpy(ring.data(), bytes + first, size - first);
    ring_fill += size;
}

void SDLCALL feed(void*, Uint8* stream, int length) {
    std::lock_guard<std::mutex> guard(ring_lock);
    auto want = static_cast<size_t>(length);
    size_t take = std::min(want, ring_fill);
    size_t first = std::min(take, ring.size() - ring_read);
    std::memcpy(stream, ring.data() + ring_read, first);
    std::memcpy(stream + first, ring.data(), take - first);
    ring_read = (ring_read + take) % ring.size();
    ring_fill -= take;
    if (take < want) {
        std::memset(stream + take, out_format.bytes_per_sample == 1 ? 0x80 : 0, want - take);
        if (playing) underruns.fetch_add(1, std::memory_order_relaxed);
    }
    playing = true;
}

// --- the timer thread -------------------------------------------------------------------
std::mutex timer_state_lock;  // guards the fields below against the thread
std::thread timer_thread;
bool timer_running = false;
std::atomic<bool> timer_stop{false};
std::atomic<uint32_t> timer_hz{KIT_TIMER_HZ};
std::atomic<void (*)()> timer_callback{nullptr};
std::atomic<uint64_t> timer_epoch{0};  // bumped by timer_set_rate: deadlines count anew

uint64_t now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

void sleep_until(uint64_t ns) {
    timespec until{static_cast<time_t>(ns / 1000000000ull), static_cast<long>(ns % 1000000000ull)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

void timer_main() {
    uint64_t epoch = timer_epoch.load();
    uint64_t start = now_ns();
    uint64_t k = 0;
    while (!timer_stop.load()) {
        if (timer_epoch.load() != epoch) {
            epoch = timer_epoch.load();
            start = now_ns();
            k = 0;
        }
        uint32_t hz = std::max<uint32_t>(timer_hz.load(), 1);
        uint64_t deadline = start + (k + 1) * 1000000000ull / hz;
        uint64_t now = now_ns();
        if (deadline > now) {
            // Short sleeps, so that a stop is seen at once.
            sleep_until(std::min<uint64_t>(deadline, now + 20000000ull));
            continue;
        }
        ++k;
        uint64_t call_start = now_ns();
        {
            std::lock_guard<std::recursive_mutex> guard(kit_lock());
            void (*callback)() = timer_callback.load();
            if (callback != nullptr) callback();
        }
        desktop_timer_ticked();  // a wait of the main flow on the tick count can end
        // Calls that fell due while this one ran are skipped, as the PC's
        // handler skipped a tick that came while it was still busy. After a
        // long stall (more than a tenth of a second) the clock starts anew.
        uint64_t after = now_ns();
        auto due_at = [&](uint64_t j) { return start + j * 1000000000ull / hz; };
        while (due_at(k + 1) >= call_start && due_at(k + 1) <= after) ++k;
        if (due_at(k + 1) + 100000000ull < after) {
            start = after;
            k = 0;
        }
    }
}

}  // namespace

// --- the output ----------------------------------------------------------------------------

bool kit_audio_open(const KitFormat& format) {
    finish_closing();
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
    // Elsewhere one tick's worth (10 ms): a whole number of milliseconds,
    // which drivers that pace themselves by the millisecond keep exactly.
    const char* driver = SDL_GetCurrentAudioDriver();
    const bool server = driver != nullptr && (std::strcmp(driver, "pulseaudio") == 0 ||
                                              std::strcmp(driver, "pipewire") == 0);
    want.samples = static_cast<Uint16>(std::max<uint32_t>(format.rate / (server ? 33 : 100), 64));
    want.callback = feed;
    device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        audio_subsystem = false;
        return false;
    }
    out_format = format;
    device_buffer_ms = server ? static_cast<uint32_t>(have.samples) * 1000 / format.rate : 0;
    {
        std::lock_guard<std::mutex> guard(ring_lock);
        ring.assign(static_cast<size_t>(format.rate) * format.frame_bytes(), 0);  // one second
        ring_read = 0;
        ring_fill = 0;
        playing = false;
        // Silence first, so the device starts with the lead in hand.
        std::vector<uint8_t> silence(static_cast<size_t>(frames_for_ms(device_buffer_ms + LEAD_MS)) * format.frame_bytes(),
                                     format.bytes_per_sample == 1 ? 0x80 : 0);
        ring_put_locked(silence.data(), silence.size());
    }
    SDL_PauseAudioDevice(device, 0);
    return true;
}

uint32_t kit_audio_frames_wanted(uint32_t frames_due) {
    size_t queued;
    {
        std::lock_guard<std::mutex> guard(ring_lock);
        queued = ring_frames_locked();
    }
    // Keep the lead between LOW_MS and HIGH_MS: the device's clock and the
    // timer's drift apart a little, and a late tick must not let it run dry.
    if (queued < frames_for_ms(device_buffer_ms + LOW_MS)) return frames_due + frames_for_ms(device_buffer_ms + LEAD_MS) - static_cast<uint32_t>(queued);
    if (queued > frames_for_ms(device_buffer_ms + HIGH_MS)) return 0;
    return frames_due;
}

void kit_audio_write(const uint8_t* bytes, uint32_t frames) {
    std::lock_guard<std::mutex> guard(ring_lock);
    if (ring.empty()) return;
    ring_put_locked(bytes, static_cast<size_t>(frames) * out_format.frame_bytes());
}

void kit_audio_close() {
    if (device != 0 && std::getenv("TEASREEL_AUDIO_STATS") != nullptr)
        std::fprintf(stderr, "teasreel: audio output ran dry %llu times\n",
                     static_cast<unsigned long long>(underruns.load()));
    if (device != 0) {
        SDL_PauseAudioDevice(device, 1);  // returns once no callback runs, and none will
        finish_closing();
        closing.thread = std::thread([stopped = device] { SDL_CloseAudioDevice(stopped); });
        device = 0;
    }
    std::lock_guard<std::mutex> guard(ring_lock);
    ring.clear();
    ring_fill = 0;
    ring_read = 0;
}

void kit_audio_finish() {
    finish_closing();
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
    timer_stop.store(false);
    timer_epoch.fetch_add(1);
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
        stopping = std::move(timer_thread);
        timer_running = false;
    }
    stopping.join();
    timer_callback.store(nullptr);
    timer_hz.store(KIT_TIMER_HZ);
}

// The desktop's clock was never reprogrammed; nothing to put back.
void restore_dos_clock() {}
