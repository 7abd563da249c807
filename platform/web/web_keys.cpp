// Browser key codes (KeyboardEvent.code: the key's place, whatever the layout
// of the user's keyboard) named as the PC keyboard's keys.
#include "platform/web/web_keys.h"

#include <cstdio>
#include <cstring>

#include "platform/pc_keys.h"

namespace {

struct NamedKey {
    const char* code;
    PcKey key;
};

constexpr NamedKey named_keys[] = {
    {"Minus", PcKey::minus},         {"Equal", PcKey::equals},
    {"BracketLeft", PcKey::left_bracket}, {"BracketRight", PcKey::right_bracket},
    {"Backslash", PcKey::backslash}, {"IntlBackslash", PcKey::intl_backslash},
    {"Semicolon", PcKey::semicolon}, {"Quote", PcKey::apostrophe},
    {"Backquote", PcKey::grave},     {"Comma", PcKey::comma},
    {"Period", PcKey::period},       {"Slash", PcKey::slash},
    {"Space", PcKey::space},         {"Home", PcKey::home},
    {"ArrowUp", PcKey::up},          {"PageUp", PcKey::page_up},
    {"ArrowLeft", PcKey::left},      {"ArrowRight", PcKey::right},
    {"End", PcKey::end},             {"ArrowDown", PcKey::down},
    {"PageDown", PcKey::page_down},  {"Insert", PcKey::insert},
    {"Delete", PcKey::del},          {"Numpad7", PcKey::pad7},
    {"Numpad8", PcKey::pad8},        {"Numpad9", PcKey::pad9},
    {"Numpad4", PcKey::pad4},        {"Numpad5", PcKey::pad5},
    {"Numpad6", PcKey::pad6},        {"Numpad1", PcKey::pad1},
    {"Numpad2", PcKey::pad2},        {"Numpad3", PcKey::pad3},
    {"Numpad0", PcKey::pad0},        {"NumpadDecimal", PcKey::pad_period},
    {"Enter", PcKey::enter},         {"NumpadEnter", PcKey::pad_enter},
    {"Escape", PcKey::escape},       {"Backspace", PcKey::backspace},
    {"Tab", PcKey::tab},             {"NumpadDivide", PcKey::pad_divide},
    {"NumpadMultiply", PcKey::pad_multiply}, {"NumpadSubtract", PcKey::pad_minus},
    {"NumpadAdd", PcKey::pad_plus},
};

PcKey offset(PcKey first, int steps) { return static_cast<PcKey>(static_cast<int>(first) + steps); }

// "KeyA".."KeyZ": 0..25, else -1.
int letter_index(const char* code) {
    if (std::strncmp(code, "Key", 3) != 0 || code[3] < 'A' || code[3] > 'Z' || code[4] != 0) return -1;
    return code[3] - 'A';
}

PcKey pc_key_of(const char* code) {
    const int letter = letter_index(code);
    if (letter >= 0) return offset(PcKey::a, letter);
    if (std::strncmp(code, "Digit", 5) == 0 && code[5] >= '0' && code[5] <= '9' && code[6] == 0)
        return code[5] == '0' ? PcKey::digit0 : offset(PcKey::digit1, code[5] - '1');
    for (int number = 1; number <= 12; ++number) {
        char name[4];
        std::snprintf(name, sizeof name, "F%d", number);
        if (std::strcmp(code, name) == 0) return offset(PcKey::f1, number - 1);
    }
    for (const NamedKey& named : named_keys)
        if (std::strcmp(named.code, code) == 0) return named.key;
    return PcKey::none;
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
        // A layout whose decimal key types "," still has Num Lock on.
        const bool digit = single && ((key[0] >= '0' && key[0] <= '9') || key[0] == '.' || key[0] == ',');
        state.num = digit != shift;
    }
    return state;
}

// The browser has already applied Shift to the number pad key's meaning, as
// the PC's own rule (Shift turns Num Lock round) expects.
uint16_t web_bios_key(const char* code, const WebKeyState& s) {
    PcModifiers m;
    m.shift = s.shift;
    m.ctrl = s.ctrl;
    m.alt = s.alt;
    m.caps = s.caps;
    m.num = s.num;
    return pc_key_word(pc_key_of(code), m);
}
