// What the simulated PC writes out: frames (PNG and raw), the text screen and
// the readable log of a run.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/event_log.h"
#include "platform/pc.h"
#include "platform/png_file.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_internal.h"

namespace {

// Turns the simulated PC's present state and its logs into files, hashes and text. Frame output
// pairs the video memory with the DAC, since the pixels are only indexes into it. The log text is
// a heading, one line for each record in the order of sim_event_order, and an ending. The program
// name and the audio failure are also kept here for other code to ask for.
char program_name[64] = "pc";  // "pc-sim: ..." where no program named itself

bool write_file(const std::string& path, const uint8_t* bytes, size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = std::fwrite(bytes, 1, size, file) == size;
    // fclose writes out the last buffered bytes, so its failure counts too. It stands before ok so
    // that the file is closed even after a short write.
    ok = std::fclose(file) == 0 && ok;
    return ok;
}

}  // namespace

namespace {
bool audio_failed = false;
int audio_error = 0;
}  // namespace

void sim_note_audio_failure(int error) {
    audio_failed = true;
    audio_error = error;
}

// *error is written even when no failure was noted, and is then 0.
bool sim_audio_failed(int* error) {
    if (error != nullptr) *error = audio_error;
    return audio_failed;
}

const char* sim_program_name() { return program_name; }
void sim_set_program_name(const char* name) {
    // Copies the name, cutting it to 63 characters, so the caller's string need not live on.
    std::snprintf(program_name, sizeof program_name, "%s", name != nullptr ? name : "pc");
}

uint64_t sim_fnv1a(const uint8_t* bytes, size_t size, uint64_t hash) {
    return event_log_fnv1a(bytes, size, hash);
}

uint64_t sim_frame_hash() {
    // The hash of the video memory seeds that of the DAC, the same byte order as sim_write_raw
    // uses.
    return sim_fnv1a(sim_dac(), PC_DAC_BYTES, sim_fnv1a(pc_video_memory(), PC_VIDEO_BYTES));
}

bool sim_write_png(const std::string& path) {
    return write_png_indexed(path, 320, 200, pc_video_memory(), sim_dac());
}

bool sim_write_raw(const std::string& path) {
    std::vector<uint8_t> raw(pc_video_memory(), pc_video_memory() + PC_VIDEO_BYTES);
    raw.insert(raw.end(), sim_dac(), sim_dac() + PC_DAC_BYTES);
    return write_file(path, raw.data(), raw.size());
}

std::string sim_text_screen() {
    const uint16_t* cells = pc_text_cells();
    std::string text;
    for (int y = 0; y < 25; ++y) {
        // The cast keeps the character in the low byte and drops the attribute above it.
        for (int x = 0; x < 80; ++x) text += cp437_to_utf8(static_cast<uint8_t>(cells[y * 80 + x]));
        text += '\n';
    }
    return text;
}

std::string sim_log_heading() {
    return "# " + std::string(program_name) + "-sim log: virtual time, frames shown so far, event\n";
}

// event must point to the record type that belongs to kind, as the casts check nothing.
std::string sim_event_line(SimEventKind kind, const void* event, bool* scan_owed) {
    switch (kind) {
    case SIM_EVENT_MODE: {
        const auto& e = *static_cast<const SimModeEvent*>(event);
        return event_log_mode(e.frame, e.time_ns, e.mode);
    }
    case SIM_EVENT_DAC: {
        const auto& e = *static_cast<const SimDacEvent*>(event);
        return event_log_dac(e.frame, e.time_ns, e.single_entry, e.first, e.count, e.dac);
    }
    case SIM_EVENT_KEY: {
        const auto& e = *static_cast<const SimKeyEvent*>(event);
        return event_log_key(e.frame, e.time_ns, e.bios, e.value, scan_owed);
    }
    case SIM_EVENT_CTRL_BREAK: {
        const auto& e = *static_cast<const SimCtrlBreakEvent*>(event);
        return event_log_ctrl_break(e.frame, e.time_ns, e.set, e.on);
    }
    }
    return "";
}

// Takes the frame and time at the moment of the call, so it belongs at the end of a run.
std::string sim_log_ending(int status) { return event_log_exit(sim_frame(), sim_time_ns(), status); }

std::string sim_log_text(int status) {
    std::string text = sim_log_heading();
    // One flag for the whole log, because a 0 and its scan code are separate key records.
    bool scan_owed = false;
    for (const SimEventRef& ref : sim_event_order()) {
        const void* event = ref.kind == SIM_EVENT_MODE  ? static_cast<const void*>(&sim_mode_log()[ref.index])
                          : ref.kind == SIM_EVENT_DAC   ? static_cast<const void*>(&sim_dac_log()[ref.index])
                          : ref.kind == SIM_EVENT_KEY   ? static_cast<const void*>(&sim_key_log()[ref.index])
                                                        : static_cast<const void*>(&sim_ctrl_break_log()[ref.index]);
        text += sim_event_line(ref.kind, event, &scan_owed);
    }
    return text + sim_log_ending(status);
}
