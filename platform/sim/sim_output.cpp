// What the simulated PC writes out: frames (PNG and raw), the text screen and
// the readable log of a run.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/pc.h"
#include "platform/png_file.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_internal.h"

namespace {

char program_name[64] = "pc";  // "pc-sim: ..." where no program named itself

bool write_file(const std::string& path, const uint8_t* bytes, size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = std::fwrite(bytes, 1, size, file) == size;
    ok = std::fclose(file) == 0 && ok;
    return ok;
}

std::string hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

std::string when(uint64_t frame, uint64_t time_ns) {
    char text[64];
    std::snprintf(text, sizeof text, "%6llu.%06llu s  frame %6llu  ",
                  static_cast<unsigned long long>(time_ns / 1000000000u),
                  static_cast<unsigned long long>(time_ns % 1000000000u / 1000u),
                  static_cast<unsigned long long>(frame));
    return text;
}

// A DAC in a few words: how many entries are not black, the brightest value,
// entry 0 and a hash to tell loads apart.
std::string dac_summary(const uint8_t* dac) {
    int lit = 0, brightest = 0;
    for (int i = 0; i < 256; ++i) {
        if (dac[i * 3] | dac[i * 3 + 1] | dac[i * 3 + 2]) ++lit;
        brightest = std::max({brightest, int{dac[i * 3]}, int{dac[i * 3 + 1]}, int{dac[i * 3 + 2]}});
    }
    std::string text = lit == 0 ? "all black" : std::to_string(lit) + " lit, max " + std::to_string(brightest);
    text += ", colour 0 " + std::to_string(dac[0]) + "," + std::to_string(dac[1]) + "," + std::to_string(dac[2]);
    text += ", hash " + hex(static_cast<unsigned>(sim_fnv1a(dac, 768) & 0xFFFFFFFFu), 8);
    return text;
}

std::string key_text(const SimKeyEvent& key) {
    if (key.bios) {
        std::string text = "key read (BIOS) " + hex(key.value, 4) + "h";
        uint16_t ascii = key.value & 0xFF;
        if (ascii >= 0x20 && ascii < 0x7F) text += std::string(" '") + static_cast<char>(ascii) + "'";
        return text;
    }
    std::string text = "key read (console) " + hex(key.value, 2) + "h";
    if (key.value >= 0x20 && key.value < 0x7F) text += std::string(" '") + static_cast<char>(key.value) + "'";
    return text;
}

}  // namespace

const char* sim_program_name() { return program_name; }
void sim_set_program_name(const char* name) {
    std::snprintf(program_name, sizeof program_name, "%s", name != nullptr ? name : "pc");
}

uint64_t sim_fnv1a(const uint8_t* bytes, size_t size, uint64_t hash) {
    for (size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= 0x100000001B3ull;
    }
    return hash;
}

uint64_t sim_frame_hash() {
    return sim_fnv1a(sim_dac(), 768, sim_fnv1a(pc_video_memory(), 64000));
}

bool sim_write_png(const std::string& path) {
    return write_png_indexed(path, 320, 200, pc_video_memory(), sim_dac());
}

bool sim_write_raw(const std::string& path) {
    std::vector<uint8_t> raw(pc_video_memory(), pc_video_memory() + 64000);
    raw.insert(raw.end(), sim_dac(), sim_dac() + 768);
    return write_file(path, raw.data(), raw.size());
}

std::string sim_text_screen() {
    const uint16_t* cells = pc_text_cells();
    std::string text;
    for (int y = 0; y < 25; ++y) {
        for (int x = 0; x < 80; ++x) text += cp437_to_utf8(static_cast<uint8_t>(cells[y * 80 + x]));
        text += '\n';
    }
    return text;
}

std::string sim_log_heading() {
    return "# " + std::string(program_name) + "-sim log: virtual time, frames shown so far, event\n";
}

std::string sim_event_line(SimEventKind kind, const void* event, bool* scan_owed) {
    std::string text;
    switch (kind) {
    case SIM_EVENT_MODE: {
        const auto& e = *static_cast<const SimModeEvent*>(event);
        text += when(e.frame, e.time_ns);
        text += e.mode == PC_MODE_GRAPHICS ? "mode 13h (320x200, 256 colours): video memory cleared, BIOS colours"
              : e.mode == PC_MODE_TEXT     ? "mode 03h (80x25 text): text screen cleared"
                                           : "mode " + hex(static_cast<unsigned>(e.mode), 2) + "h";
        break;
    }
    case SIM_EVENT_DAC: {
        const auto& e = *static_cast<const SimDacEvent*>(event);
        text += when(e.frame, e.time_ns);
        text += e.single_entry ? "dac entry " + std::to_string(e.first) + " (ports)"
                               : "dac block " + std::to_string(e.first) + "+" + std::to_string(e.count);
        text += ": " + dac_summary(e.dac);
        break;
    }
    case SIM_EVENT_KEY: {
        const auto& e = *static_cast<const SimKeyEvent*>(event);
        text += when(e.frame, e.time_ns);
        if (!e.bios && *scan_owed) {
            text += "key read (console) " + hex(e.value, 2) + "h, scan code";
            *scan_owed = false;
        } else {
            text += key_text(e);
            *scan_owed = !e.bios && e.value == 0;
        }
        break;
    }
    case SIM_EVENT_CTRL_BREAK: {
        const auto& e = *static_cast<const SimCtrlBreakEvent*>(event);
        text += when(e.frame, e.time_ns) + (e.set ? "ctrl-break set " : "ctrl-break get: ") + (e.on ? "on" : "off");
        break;
    }
    }
    return text + "\n";
}

std::string sim_log_ending(int status) {
    return when(sim_frame(), sim_time_ns()) + "exit status " + std::to_string(status) + "\n";
}

std::string sim_log_text(int status) {
    std::string text = sim_log_heading();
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
