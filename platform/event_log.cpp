/*
 * Turns the events of a run into finished text lines and returns them, leaving the writing to the
 * caller. The public formatters share one prefix for time and retrace count, so lines of two runs
 * can be compared column by column. A DAC load is boiled down to a few figures and a hash. No
 * state is kept here: the scan-code flag for key lines belongs to the caller, so key events must
 * be passed in the order they were read.
 */
#include "platform/event_log.h"

#include <algorithm>
#include <cstdio>

#include "platform/pc.h"

namespace {

std::string hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// Integer division cuts to whole microseconds without rounding: 1234567890 ns gives 1.234567 s.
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
    // Only the low 32 bits of the 64-bit hash are printed, as eight digits with leading zeros.
    text += ", hash " + hex(static_cast<unsigned>(event_log_fnv1a(dac, 768) & 0xFFFFFFFFu), 8);
    return text;
}

std::string printable(uint16_t ascii) {
    if (ascii >= 0x20 && ascii < 0x7F) return std::string(" '") + static_cast<char>(ascii) + "'";
    return "";
}

}  // namespace

uint64_t event_log_fnv1a(const uint8_t* bytes, size_t size, uint64_t hash) {
    for (size_t i = 0; i < size; ++i) {
        // The byte goes in before the multiply, as FNV-1a demands. Passing one call's result as
        // the next call's hash gives the same value as hashing both pieces at once.
        hash ^= bytes[i];
        hash *= 0x100000001B3ull;
    }
    return hash;
}

std::string event_log_mode(uint64_t frame, uint64_t time_ns, int mode) {
    return when(frame, time_ns) +
           (mode == PC_MODE_GRAPHICS ? "mode 13h (320x200, 256 colours): video memory cleared, BIOS colours"
            : mode == PC_MODE_TEXT   ? "mode 03h (80x25 text): text screen cleared"
                                     : "mode " + hex(static_cast<unsigned>(mode), 2) + "h") +
           "\n";
}

std::string event_log_dac(uint64_t frame, uint64_t time_ns, bool single_entry, int first, int count,
                          const uint8_t* dac) {
    return when(frame, time_ns) +
           (single_entry ? "dac entry " + std::to_string(first) + " (ports)"
                         : "dac block " + std::to_string(first) + "+" + std::to_string(count)) +
           ": " + dac_summary(dac) + "\n";
}

std::string event_log_key(uint64_t frame, uint64_t time_ns, bool bios, uint16_t value, bool* scan_owed) {
    std::string text = when(frame, time_ns);
    if (bios) {
        // A BIOS read carries the character in its low byte, so 1E61h is followed by 'a'. It also
        // clears a pending scan code.
        text += "key read (BIOS) " + hex(value, 4) + "h" + printable(value & 0xFF);
        *scan_owed = false;
    } else if (*scan_owed) {
        // Tested before the plain console case, because a scan code may look like a letter: 00h
        // followed by 48h must not be logged as 'H'.
        text += "key read (console) " + hex(value, 2) + "h, scan code";
        *scan_owed = false;
    } else {
        text += "key read (console) " + hex(value, 2) + "h" + printable(value);
        *scan_owed = value == 0;
    }
    return text + "\n";
}

std::string event_log_ctrl_break(uint64_t frame, uint64_t time_ns, bool set, bool on) {
    return when(frame, time_ns) + (set ? "ctrl-break set " : "ctrl-break get: ") + (on ? "on" : "off") + "\n";
}

std::string event_log_exit(uint64_t frame, uint64_t time_ns, int status) {
    return when(frame, time_ns) + "exit status " + std::to_string(status) + "\n";
}
