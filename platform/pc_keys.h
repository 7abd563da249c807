// The PC keyboard as the BIOS sees it (US layout, whatever the layout of the
// machine: a DOS program knows no other), kept once for every machine. Each
// machine only names the key its own keyboard reports; what the key gives
// with Shift, Ctrl, Alt and the locks is worked out here.
#pragma once
#include <cstdint>

enum class PcKey : uint8_t {
    none,
    a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r, s, t, u, v, w, x, y, z,
    digit1, digit2, digit3, digit4, digit5, digit6, digit7, digit8, digit9, digit0,
    minus, equals, left_bracket, right_bracket, backslash, intl_backslash,
    semicolon, apostrophe, grave, comma, period, slash, space,
    f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
    home, up, page_up, left, right, end, down, page_down, insert, del,
    pad7, pad8, pad9, pad4, pad5, pad6, pad1, pad2, pad3, pad0, pad_period,
    enter, pad_enter, escape, backspace, tab,
    pad_divide, pad_multiply, pad_minus, pad_plus,
};

struct PcModifiers {
    bool shift = false, ctrl = false, alt = false, caps = false, num = false;
};

// The BIOS keystroke word for a key pressed with the given modifiers: scan
// code in the high byte, ASCII code in the low byte (0 for extended keys such
// as arrows and function keys). 0 when the combination gives nothing.
uint16_t pc_key_word(PcKey key, PcModifiers modifiers);

// The keystroke word of a character typed on the US keyboard: printable
// ASCII with its key's scan code (Shift as the character needs it), Ctrl
// with a letter for 1..26, and Enter, Esc, Backspace (8 or 127) and Tab.
// 0 for any other character.
uint16_t pc_key_word_of_char(char c);
