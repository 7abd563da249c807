// The PC keyboard as the BIOS sees it, for browser key codes: each key's
// scan code and the ASCII code it gives alone, with Shift and with Ctrl, for
// the US layout, whatever the layout of the user's keyboard (a DOS program
// knows no other). The same tables as the desktop's, keyed by the names the
// browser gives the physical keys.
#include "platform/web/web_keys.h"

#include <cstring>

namespace {

struct TypingKey {
    const char* code;
    uint8_t scan;
    char normal, shifted;
    uint8_t ctrl;  // 0: nothing with Ctrl
};

constexpr TypingKey typing_keys[] = {
    {"Digit1", 0x02, '1', '!', 0},     {"Digit2", 0x03, '2', '@', 0},
    {"Digit3", 0x04, '3', '#', 0},     {"Digit4", 0x05, '4', '$', 0},
    {"Digit5", 0x06, '5', '%', 0},     {"Digit6", 0x07, '6', '^', 0x1E},
    {"Digit7", 0x08, '7', '&', 0},     {"Digit8", 0x09, '8', '*', 0},
    {"Digit9", 0x0A, '9', '(', 0},     {"Digit0", 0x0B, '0', ')', 0},
    {"Minus", 0x0C, '-', '_', 0x1F},   {"Equal", 0x0D, '=', '+', 0},
    {"BracketLeft", 0x1A, '[', '{', 0x1B},
    {"BracketRight", 0x1B, ']', '}', 0x1D},
    {"Backslash", 0x2B, '\\', '|', 0x1C},
    {"IntlBackslash", 0x56, '\\', '|', 0x1C},
    {"Semicolon", 0x27, ';', ':', 0},  {"Quote", 0x28, '\'', '"', 0},
    {"Backquote", 0x29, '`', '~', 0},  {"Comma", 0x33, ',', '<', 0},
    {"Period", 0x34, '.', '>', 0},     {"Slash", 0x35, '/', '?', 0},
    {"Space", 0x39, ' ', ' ', ' '},
};

// Scan codes of A..Z.
constexpr uint8_t letter_scans[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};

struct ExtendedKey {
    const char* code;
    uint8_t scan, shifted, ctrl, alt;  // 0: nothing in that combination
};

constexpr ExtendedKey extended_keys[] = {
    {"F1", 0x3B, 0x54, 0x5E, 0x68},  {"F2", 0x3C, 0x55, 0x5F, 0x69},  {"F3", 0x3D, 0x56, 0x60, 0x6A},
    {"F4", 0x3E, 0x57, 0x61, 0x6B},  {"F5", 0x3F, 0x58, 0x62, 0x6C},  {"F6", 0x40, 0x59, 0x63, 0x6D},
    {"F7", 0x41, 0x5A, 0x64, 0x6E},  {"F8", 0x42, 0x5B, 0x65, 0x6F},  {"F9", 0x43, 0x5C, 0x66, 0x70},
    {"F10", 0x44, 0x5D, 0x67, 0x71}, {"F11", 0x85, 0x87, 0x89, 0x8B}, {"F12", 0x86, 0x88, 0x8A, 0x8C},
    {"Home", 0x47, 0x47, 0x77, 0},   {"ArrowUp", 0x48, 0x48, 0x8D, 0}, {"PageUp", 0x49, 0x49, 0x84, 0},
    {"ArrowLeft", 0x4B, 0x4B, 0x73, 0}, {"ArrowRight", 0x4D, 0x4D, 0x74, 0}, {"End", 0x4F, 0x4F, 0x75, 0},
    {"ArrowDown", 0x50, 0x50, 0x91, 0}, {"PageDown", 0x51, 0x51, 0x76, 0}, {"Insert", 0x52, 0x52, 0x92, 0},
    {"Delete", 0x53, 0x53, 0x93, 0},
};

// The number pad: with Num Lock (or Shift without it) digits, else the
// extended key printed below the digit.
struct PadKey {
    const char* code;
    uint8_t scan;
    char digit;
};

constexpr PadKey pad_keys[] = {
    {"Numpad7", 0x47, '7'}, {"Numpad8", 0x48, '8'}, {"Numpad9", 0x49, '9'}, {"Numpad4", 0x4B, '4'},
    {"Numpad5", 0x4C, '5'}, {"Numpad6", 0x4D, '6'}, {"Numpad1", 0x4F, '1'}, {"Numpad2", 0x50, '2'},
    {"Numpad3", 0x51, '3'}, {"Numpad0", 0x52, '0'}, {"NumpadDecimal", 0x53, '.'},
};

constexpr uint16_t word(unsigned scan, unsigned ascii) { return static_cast<uint16_t>(scan << 8 | ascii); }

bool is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// "KeyA".."KeyZ": 0..25, else -1.
int letter_index(const char* code) {
    if (std::strncmp(code, "Key", 3) != 0 || code[3] < 'A' || code[3] > 'Z' || code[4] != 0) return -1;
    return code[3] - 'A';
}

}  // namespace

WebKeyState web_key_state(const char* code, const char* key, bool shift, bool ctrl, bool alt) {
    WebKeyState state{shift, ctrl, alt, false, false};
    const bool single = key[0] != 0 && key[1] == 0;
    if (letter_index(code) >= 0 && single && !ctrl && !alt) {
        const bool upper = key[0] >= 'A' && key[0] <= 'Z';
        const bool lower = key[0] >= 'a' && key[0] <= 'z';
        if (upper || lower) state.caps = upper != shift;
    }
    if (std::strncmp(code, "Numpad", 6) == 0) {
        // Shift turns the lock's meaning round: Home with Shift means Num Lock is on.
        const bool digit = single && ((key[0] >= '0' && key[0] <= '9') || key[0] == '.' || key[0] == ',');
        state.num = digit != shift;
    }
    return state;
}

uint16_t web_bios_key(const char* code, const WebKeyState& s) {
    const int letter = letter_index(code);
    if (letter >= 0) {
        const uint8_t scan = letter_scans[letter];
        if (s.alt) return word(scan, 0);
        if (s.ctrl) return word(scan, letter + 1);
        const bool upper = s.shift != s.caps;
        return word(scan, (upper ? 'A' : 'a') + letter);
    }
    for (const TypingKey& k : typing_keys) {
        if (!is(k.code, code)) continue;
        if (s.alt) {
            if (std::strncmp(code, "Digit", 5) == 0) {
                const int digit = code[5] - '0';
                return word(0x78 + (digit == 0 ? 9 : digit - 1), 0);
            }
            if (is(code, "Minus")) return word(0x82, 0);
            if (is(code, "Equal")) return word(0x83, 0);
            return is(code, "Space") ? word(k.scan, ' ') : 0;
        }
        if (s.ctrl) {
            if (is(code, "Digit2")) return word(0x03, 0);  // Ctrl+@ is NUL
            return k.ctrl != 0 ? word(k.scan, k.ctrl) : 0;
        }
        return word(k.scan, static_cast<uint8_t>(s.shift ? k.shifted : k.normal));
    }
    for (const ExtendedKey& k : extended_keys) {
        if (!is(k.code, code)) continue;
        const uint8_t scan = s.alt ? k.alt : s.ctrl ? k.ctrl : s.shift ? k.shifted : k.scan;
        return scan != 0 ? word(scan, 0) : 0;
    }
    for (const PadKey& k : pad_keys) {
        if (!is(k.code, code)) continue;
        if (s.alt || s.ctrl) return 0;
        // The browser has already applied Shift to the key's meaning.
        if (s.num != s.shift) return word(k.scan, static_cast<uint8_t>(k.digit));
        return is(code, "Numpad5") ? 0 : word(k.scan, 0);
    }
    if (is(code, "Enter") || is(code, "NumpadEnter")) return s.alt ? 0 : word(0x1C, s.ctrl ? 10 : 13);
    if (is(code, "Escape")) return word(0x01, 27);
    if (is(code, "Backspace")) return s.alt ? 0 : word(0x0E, s.ctrl ? 127 : 8);
    if (is(code, "Tab")) return s.alt || s.ctrl ? 0 : s.shift ? word(0x0F, 0) : word(0x0F, 9);
    if (s.alt || s.ctrl) return 0;
    if (is(code, "NumpadDivide")) return word(0x35, '/');
    if (is(code, "NumpadMultiply")) return word(0x37, '*');
    if (is(code, "NumpadSubtract")) return word(0x4A, '-');
    if (is(code, "NumpadAdd")) return word(0x4E, '+');
    return 0;
}
