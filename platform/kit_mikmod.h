// Inside the sound kit: what the common part on libmikmod shares with each
// machine's audio output and timer, and the DSMF image that libmikmod's
// module loader is given. Not for the system's code.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "sound/records.h"

// --- the kit lock ("interrupts disabled") -------------------------------------
// Taken by every state-changing kit operation and around every timer callback.
// Recursive, because the callback's kit_poll is itself a kit operation.
std::recursive_mutex& kit_lock();

// --- what the machine's audio output does ---------------------------------------
// The format the kit mixes: rate in Hz, 1 or 2 channels, 1 (unsigned) or 2
// (signed, native order) bytes per sample.
struct KitFormat {
    uint32_t rate;
    int channels;
    int bytes_per_sample;
    uint32_t frame_bytes() const { return static_cast<uint32_t>(channels * bytes_per_sample); }
};
// The format kit_start opens the output with for these settings; false for
// no card (no output). A machine may open its device ahead with it.
bool kit_output_format(const SoundSetup& setup, KitFormat* format);
// Opens the output; false when the device cannot be had.
bool kit_audio_open(const KitFormat& format);
// How many frames the kit should mix now, given the frames due for this tick:
// the machine adds or holds back a little to keep its lead.
uint32_t kit_audio_frames_wanted(uint32_t frames_due);
// Hands over mixed frames (frames * frame_bytes bytes).
void kit_audio_write(const uint8_t* bytes, uint32_t frames);
void kit_audio_close();
// For an output that mixes as its device takes (the desktop): mixes up to
// frames into out now and returns how many, KIT_MIX_BUSY when another thread
// holds the kit (try again) or KIT_MIX_OFF when the kit plays nothing.
constexpr int KIT_MIX_BUSY = -1;
constexpr int KIT_MIX_OFF = -2;
int kit_mix_now(uint8_t* out, uint32_t frames);
// At program end, after the kit has shut down (the sim writes its recording).
void kit_audio_finish();

// Times the output ran dry while the kit was started (real machine; 0 in the sim).
uint64_t kit_underruns();
// The rate timer_set_rate asked for (100 unless changed); kit_poll's tick length.
uint32_t kit_timer_rate();

// The kit's start and shut-down, for a machine's exit hook.
void kit_exit_hook();

// --- the DSMF image ---------------------------------------------------------------
// libmikmod has no public way to build a module, but its DSMF loader takes an
// image in memory. The image is our ModuleRecord made safe and faithful for
// that loader: each rewrite below keeps it inside the loader's limits and its
// playing closest to what the module format means.

constexpr uint16_t DSMF_MAX_CHANNELS = 16;
constexpr uint8_t DSMF_MAX_PAN = 128;
constexpr uint8_t DSMF_MAX_VOLUME = 64;
constexpr uint8_t DSMF_MAX_NOTE = 96;

// 1..16; 0 counts as 1.
uint16_t dsmf_channel_count(uint16_t channels);
uint8_t dsmf_pan(uint8_t pan);            // at most 128
uint8_t dsmf_volume(uint8_t volume);      // at most 64
uint8_t dsmf_speed(uint8_t speed);        // 1..31; 0 gives the usual 6
uint8_t dsmf_tempo(uint8_t tempo);        // 32..255
// Sample flags as the loader must see them: the data is already converted
// (signed, not delta); only the loop is kept, and only a loop that lies in
// the data and is not empty.
uint16_t dsmf_sample_flags(const SampleRecord& sample);

// Commands 5, 6 and 10: up by x when x is not 0, else down by y.
uint8_t dsmf_volume_slide(uint8_t parameter);
// Command 14: whether the sub-command (x) has an effect at all.
bool dsmf_extended_acts(uint8_t parameter);

// The order list without the entries that are skipped (128..255) or that
// name no pattern. kept_index[i] is the new index at which playing goes on
// for a jump to old entry i (the next kept entry, or 0 past the end).
struct DsmfOrders {
    uint8_t entries[128];
    int count;
    uint8_t kept_index[256];
};
DsmfOrders dsmf_orders(const uint8_t* song, int pattern_count);

// One decoded event. Fields not present have their flag bit clear.
struct DsmfEvent {
    uint8_t flags;  // EVENT_* | channel
    uint8_t note, instrument, volume, command, parameter;
};
// Rewrites one event for the loader; false when nothing of it remains.
bool dsmf_event(DsmfEvent* event, int channels, int samples, const DsmfOrders& orders);

// A pattern block re-packed: exactly 64 rows, at most one event per channel
// in a row (later fields of a channel replace earlier ones), each event
// rewritten by dsmf_event. Reads only the block's own bytes.
std::vector<uint8_t> dsmf_pattern(const uint8_t* block, size_t block_size, int channels, int samples,
                                  const DsmfOrders& orders);

// The whole image (RIFF "DSMF": SONG of 192 bytes, then every INST, then
// every PATT), or empty when the module has nothing to play. sample_bytes
// gives the converted data of a sample (nullptr: none).
std::vector<uint8_t> dsmf_image(const ModuleRecord& module,
                                const uint8_t* (*sample_bytes)(const SampleRecord*));
