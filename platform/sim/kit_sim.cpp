// The sound kit's output and timer on the simulated PC. The output keeps
// every frame the kit mixes for the tests, streams it to a WAV file when the
// sim program was asked for one, or hands it to a sink (the recorder); the
// timer fires from virtual time, so a run sounds the same every time.
#include "platform/sim/kit_sim.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>
#include <iterator>

#include "platform/kit.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_internal.h"
#include "sound/little_endian.h"

namespace {

std::vector<uint8_t> recording;
KitFormat recorded_format{22050, 1, 1};  // what an output never opened leaves: nothing
bool refuse_device = false;
int clock_restores = 0;

KitSimSink sink = nullptr;

// The --audio file, written as the kit mixes; its sizes are filled in at the end.
std::FILE* wav = nullptr;
uint64_t wav_data_bytes = 0;
bool wav_failed = false;
int wav_errno = 0;      // why it failed
bool wav_timed = false;  // the silence before the first block is written

bool timer_installed = false;
uint32_t timer_rate = 100;
void (*timer_callback)() = nullptr;

// Runs like the timer interrupt: under the kit lock, never re-entered (time
// stands still inside a sim timer call).
void timer_interrupt() {
    std::lock_guard<std::recursive_mutex> guard(kit_lock());
    if (timer_callback != nullptr) timer_callback();
}


}  // namespace

const std::vector<uint8_t>& kit_sim_recording() { return recording; }
KitFormat kit_sim_format() { return recorded_format; }
void kit_sim_clear_recording() { recording.clear(); }
void kit_sim_refuse_device(bool refuse) { refuse_device = refuse; }
int kit_sim_clock_restores() { return clock_restores; }

void kit_sim_set_sink(KitSimSink to) { sink = to; }

namespace {

// A WAV header; a RIFF file cannot say more than 4 GiB, so longer data is
// given as the most it can say.
void wav_header(uint8_t head[44], const KitFormat& f, uint64_t bytes) {
    static const uint8_t start[22] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0};
    std::copy(std::begin(start), std::end(start), head);
    auto data_bytes = static_cast<uint32_t>(std::min<uint64_t>(bytes, 0xFFFFFFFFu - 36));
    set32(head + 4, 36 + data_bytes);
    set16(head + 22, static_cast<uint32_t>(f.channels));
    set32(head + 24, f.rate);
    set32(head + 28, f.rate * f.frame_bytes());
    set16(head + 32, f.frame_bytes());
    set16(head + 34, static_cast<uint32_t>(f.bytes_per_sample * 8));
    head[36] = 'd', head[37] = 'a', head[38] = 't', head[39] = 'a';
    set32(head + 40, data_bytes);
}

void start_wav(const char* path) {
    if (wav != nullptr) std::fclose(wav);
    wav = std::fopen(path, "wb");
    wav_data_bytes = 0;
    wav_timed = false;
    uint8_t head[44];
    wav_header(head, recorded_format, 0);
    wav_failed = wav == nullptr || std::fwrite(head, 1, sizeof head, wav) != sizeof head;
    if (wav_failed) wav_errno = errno;
}

// The file starts at time 0: silence up to the first block's time (the
// output opens with the kit's first tick, not at the start).
bool write_leading_silence() {
    wav_timed = true;
    uint64_t frames = (static_cast<unsigned __int128>(sim_time_ns()) * recorded_format.rate + 500000000u) / 1000000000u;
    std::vector<uint8_t> silence(static_cast<size_t>(frames) * recorded_format.frame_bytes(),
                                 recorded_format.bytes_per_sample == 1 ? 0x80 : 0x00);
    wav_data_bytes += silence.size();
    return silence.empty() || std::fwrite(silence.data(), 1, silence.size(), wav) == silence.size();
}

}  // namespace

bool kit_sim_write_wav(const char* path) {
    uint8_t head[44];
    wav_header(head, recorded_format, recording.size());
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    bool ok = std::fwrite(head, 1, sizeof head, file) == sizeof head;
    if (ok && !recording.empty()) ok = std::fwrite(recording.data(), 1, recording.size(), file) == recording.size();
    return std::fclose(file) == 0 && ok;
}

// --- the output -------------------------------------------------------------------

bool kit_audio_open(const KitFormat& format) {
    if (refuse_device) return false;
    if (format.rate != recorded_format.rate || format.channels != recorded_format.channels ||
        format.bytes_per_sample != recorded_format.bytes_per_sample) {
        recording.clear();
        recorded_format = format;
        if (sim_audio_path() != nullptr) start_wav(sim_audio_path());
    } else if (sim_audio_path() != nullptr && wav == nullptr) {
        start_wav(sim_audio_path());
    }
    return true;
}

uint32_t kit_audio_frames_wanted(uint32_t frames_due) { return frames_due; }

void kit_audio_write(const uint8_t* bytes, uint32_t frames) {
    size_t size = static_cast<size_t>(frames) * recorded_format.frame_bytes();
    if (sink != nullptr) sink(bytes, frames, recorded_format);
    if (wav != nullptr && !wav_failed) {
        wav_failed = (!wav_timed && !write_leading_silence()) || std::fwrite(bytes, 1, size, wav) != size;
        if (wav_failed) wav_errno = errno;
        wav_data_bytes += size;
    }
    if (sink == nullptr && sim_records_kept()) recording.insert(recording.end(), bytes, bytes + size);
}

void kit_audio_close() {}

void kit_audio_finish() {
    const char* path = sim_audio_path();
    if (path == nullptr) return;
    bool ok;
    if (wav == nullptr) {
        ok = kit_sim_write_wav(path);  // the output never opened: an empty recording
    } else {
        uint8_t head[44];
        wav_header(head, recorded_format, wav_data_bytes);
        errno = wav_errno;
        ok = !wav_failed && std::fseek(wav, 0, SEEK_SET) == 0 && std::fwrite(head, 1, sizeof head, wav) == sizeof head;
        ok = std::fclose(wav) == 0 && ok;
        wav = nullptr;
    }
    if (!ok) sim_note_audio_failure(wav_failed ? wav_errno : errno);
}

uint64_t kit_underruns() { return 0; }

// --- the timer -----------------------------------------------------------------------

uint32_t kit_timer_rate() { return timer_rate; }

void timer_install() {
    std::lock_guard<std::recursive_mutex> guard(kit_lock());
    timer_installed = true;
    timer_callback = nullptr;
}

void timer_set_rate(int calls_per_second) {
    std::lock_guard<std::recursive_mutex> guard(kit_lock());
    if (calls_per_second <= 0) return;
    timer_rate = static_cast<uint32_t>(calls_per_second);
    if (timer_installed) sim_set_timer(timer_interrupt, timer_rate);
}

void timer_set_callback(void (*callback)()) {
    std::lock_guard<std::recursive_mutex> guard(kit_lock());
    timer_callback = callback;
}

void timer_remove() {
    std::lock_guard<std::recursive_mutex> guard(kit_lock());
    if (!timer_installed) return;
    sim_set_timer(nullptr, 0);
    timer_installed = false;
    timer_callback = nullptr;
    timer_rate = 100;
}

void restore_dos_clock() { ++clock_restores; }
