// The sound kit's output and timer in a browser. The output is the page's
// Web Audio node (teasreel-page.js), running at the kit's own mixing rate,
// fed a little ahead of the audio clock; the timer is the PC layer's clock:
// at each poll the calls that fell due run, in order, under the kit lock.
#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "platform/kit.h"
#include "platform/pc_clocks.h"
#include "platform/kit_mikmod.h"
#include "platform/web/web_machine.h"

EM_JS(int, page_audio_open, (int rate, int channels), { return teasreelPage.audioOpen(rate, channels) ? 1 : 0; });
EM_JS(double, page_audio_queued, (), { return teasreelPage.audioQueued(); });
EM_JS(void, page_audio_write, (const void* bytes, int frames, int channels, int bytes_per_sample), {
    teasreelPage.audioWrite(HEAPU8, bytes, frames, channels, bytes_per_sample);
});
EM_JS(void, page_audio_close, (), { teasreelPage.audioClose(); });
EM_JS(double, page_audio_underruns, (), { return teasreelPage.audioUnderruns(); });

namespace {

// The lead kept ahead of the audio clock. The page shows each frame when its
// sound is heard, so the lead delays picture and sound alike.
#ifdef TEASREEL_WEB_WORKER
// In its own worker the program keeps its time whatever the page does, and
// the audio thread reads the shared ring: the lead only covers the worker's
// late wake-ups on a busy machine (a few ms, 10 at worst, measured under a
// load of 30 on 15 cores) and the timer's 10 ms between mixes.
constexpr uint32_t LEAD_MS = 30;
constexpr uint32_t LOW_MS = 20;
constexpr uint32_t HIGH_MS = 40;
#else
// On the page's thread the browser gives the show its turn every few
// milliseconds, but a busy page (a resize, a collection of its garbage, a
// screenshot) can hold it back for a quarter of a second: the lead rides
// that out.
constexpr uint32_t LEAD_MS = 320;
constexpr uint32_t LOW_MS = 300;
constexpr uint32_t HIGH_MS = 420;
#endif

KitFormat out_format{};
bool output_open = false;

uint32_t frames_for_ms(uint32_t ms) { return out_format.rate * ms / 1000; }

// --- the timer ------------------------------------------------------------------
bool timer_running = false;
uint32_t timer_hz = KIT_TIMER_HZ;
void (*timer_callback)() = nullptr;
double timer_start_ms = 0;
uint64_t timer_calls = 0;  // calls made since timer_start_ms

// After a stall this long (a hidden tab) the clock starts anew rather than
// running a burst of calls.
constexpr double STALL_MS = 1000;

}  // namespace

void web_run_due_timer_calls(double now_ms) {
    if (!timer_running) return;
    const double period = 1000.0 / std::max<uint32_t>(timer_hz, 1);
    auto due = static_cast<uint64_t>((now_ms - timer_start_ms) / period);
    if (due > timer_calls && (due - timer_calls) * period > STALL_MS) {
        timer_start_ms = now_ms;
        timer_calls = 0;
        due = 1;
    }
    while (timer_running && timer_calls < due) {
        ++timer_calls;
        std::lock_guard<std::recursive_mutex> guard(kit_lock());
        if (timer_callback != nullptr) timer_callback();
    }
}

double web_next_timer_call_ms() {
    if (!timer_running) return web_now_ms() + 1e9;
    return timer_start_ms + static_cast<double>(timer_calls + 1) * 1000.0 / std::max<uint32_t>(timer_hz, 1);
}

// --- the output ----------------------------------------------------------------------------

bool kit_audio_open(const KitFormat& format) {
    if (page_audio_open(static_cast<int>(format.rate), format.channels) == 0) return false;
    out_format = format;
    output_open = true;
    return true;
}

uint32_t kit_audio_frames_wanted(uint32_t frames_due) {
    if (!output_open) return 0;
    const auto queued = static_cast<uint32_t>(std::max(0.0, page_audio_queued()));
    if (queued < frames_for_ms(LOW_MS)) return frames_due + frames_for_ms(LEAD_MS) - queued;
    if (queued > frames_for_ms(HIGH_MS)) return 0;
    return frames_due;
}

void kit_audio_write(const uint8_t* bytes, uint32_t frames) {
    if (!output_open || frames == 0) return;
    page_audio_write(bytes, static_cast<int>(frames), out_format.channels, out_format.bytes_per_sample);
}

void kit_audio_close() {
    if (!output_open) return;
    page_audio_close();
    output_open = false;
}

void kit_audio_finish() {}

uint64_t kit_underruns() { return static_cast<uint64_t>(page_audio_underruns()); }

// --- the timer -------------------------------------------------------------------------------

uint32_t kit_timer_rate() { return timer_hz; }

void timer_install() {
    timer_callback = nullptr;
    if (timer_running) return;
    timer_running = true;
    timer_start_ms = web_now_ms();
    timer_calls = 0;
}

void timer_set_rate(int calls_per_second) {
    if (calls_per_second <= 0) return;
    timer_hz = static_cast<uint32_t>(calls_per_second);
    timer_start_ms = web_now_ms();
    timer_calls = 0;
}

void timer_set_callback(void (*callback)()) { timer_callback = callback; }

void timer_remove() {
    timer_running = false;
    timer_callback = nullptr;
    timer_hz = KIT_TIMER_HZ;
}

// The browser's clock was never reprogrammed; nothing to put back.
void restore_dos_clock() {}
