/*
 * Turns key presses into the 16-bit words a BIOS keyboard read returns, with the scan code in the
 * high byte and the character in the low byte. One entry point starts from a key and its
 * modifiers: letters are computed, the typing, extended and pad keys are looked up in constant
 * tables, and a switch handles the rest. The other starts from a single character and works back
 * to a key that types it, using the same letter and typing tables. Both give 0 when there is no
 * keystroke to report, and neither keeps any state between calls.
 */
#include "platform/pc_keys.h"

namespace {

// word(0x1E, 'a') is 0x1E61. Every scan code used here is nonzero, so a real keystroke never
// equals the 0 that means none, even when its character is 0.
constexpr uint16_t word(unsigned scan, unsigned ascii) { return static_cast<uint16_t>(scan << 8 | ascii); }

// Scan codes of A..Z.
constexpr uint8_t letter_scans[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};

// One key that types a character. The scan code stays the same with Shift or Ctrl; only the low
// byte changes.
struct TypingKey {
    PcKey key;
    uint8_t scan;
    char normal, shifted;
    uint8_t ctrl;  // 0: nothing with Ctrl
};

constexpr TypingKey typing_keys[] = {
    {PcKey::digit1, 0x02, '1', '!', 0},    {PcKey::digit2, 0x03, '2', '@', 0},
    {PcKey::digit3, 0x04, '3', '#', 0},    {PcKey::digit4, 0x05, '4', '$', 0},
    {PcKey::digit5, 0x06, '5', '%', 0},    {PcKey::digit6, 0x07, '6', '^', 0x1E},
    {PcKey::digit7, 0x08, '7', '&', 0},    {PcKey::digit8, 0x09, '8', '*', 0},
    {PcKey::digit9, 0x0A, '9', '(', 0},    {PcKey::digit0, 0x0B, '0', ')', 0},
    {PcKey::minus, 0x0C, '-', '_', 0x1F},  {PcKey::equals, 0x0D, '=', '+', 0},
    {PcKey::left_bracket, 0x1A, '[', '{', 0x1B},
    {PcKey::right_bracket, 0x1B, ']', '}', 0x1D},
    {PcKey::backslash, 0x2B, '\\', '|', 0x1C},
    {PcKey::intl_backslash, 0x56, '\\', '|', 0x1C},
    {PcKey::semicolon, 0x27, ';', ':', 0}, {PcKey::apostrophe, 0x28, '\'', '"', 0},
    {PcKey::grave, 0x29, '`', '~', 0},     {PcKey::comma, 0x33, ',', '<', 0},
    {PcKey::period, 0x34, '.', '>', 0},    {PcKey::slash, 0x35, '/', '?', 0},
    {PcKey::space, 0x39, ' ', ' ', ' '},
};

// A key without a character: its word has 0 in the low byte, so the modifiers have to show in the
// scan code instead. F1 gives 0x3B00, and with Shift 0x5400.
struct ExtendedKey {
    PcKey key;
    uint8_t scan, shifted, ctrl, alt;  // 0: nothing in that combination
};

constexpr ExtendedKey extended_keys[] = {
    {PcKey::f1, 0x3B, 0x54, 0x5E, 0x68},  {PcKey::f2, 0x3C, 0x55, 0x5F, 0x69},
    {PcKey::f3, 0x3D, 0x56, 0x60, 0x6A},  {PcKey::f4, 0x3E, 0x57, 0x61, 0x6B},
    {PcKey::f5, 0x3F, 0x58, 0x62, 0x6C},  {PcKey::f6, 0x40, 0x59, 0x63, 0x6D},
    {PcKey::f7, 0x41, 0x5A, 0x64, 0x6E},  {PcKey::f8, 0x42, 0x5B, 0x65, 0x6F},
    {PcKey::f9, 0x43, 0x5C, 0x66, 0x70},  {PcKey::f10, 0x44, 0x5D, 0x67, 0x71},
    {PcKey::f11, 0x85, 0x87, 0x89, 0x8B}, {PcKey::f12, 0x86, 0x88, 0x8A, 0x8C},
    {PcKey::home, 0x47, 0x47, 0x77, 0},   {PcKey::up, 0x48, 0x48, 0x8D, 0},
    {PcKey::page_up, 0x49, 0x49, 0x84, 0}, {PcKey::left, 0x4B, 0x4B, 0x73, 0},
    {PcKey::right, 0x4D, 0x4D, 0x74, 0},  {PcKey::end, 0x4F, 0x4F, 0x75, 0},
    {PcKey::down, 0x50, 0x50, 0x91, 0},   {PcKey::page_down, 0x51, 0x51, 0x76, 0},
    {PcKey::insert, 0x52, 0x52, 0x92, 0}, {PcKey::del, 0x53, 0x53, 0x93, 0},
};

// The number pad: with Num Lock (or Shift without it) digits, else the
// extended key printed below the digit.
struct PadKey {
    PcKey key;
    uint8_t scan;
    char digit;
};

constexpr PadKey pad_keys[] = {
    {PcKey::pad7, 0x47, '7'}, {PcKey::pad8, 0x48, '8'}, {PcKey::pad9, 0x49, '9'},
    {PcKey::pad4, 0x4B, '4'}, {PcKey::pad5, 0x4C, '5'}, {PcKey::pad6, 0x4D, '6'},
    {PcKey::pad1, 0x4F, '1'}, {PcKey::pad2, 0x50, '2'}, {PcKey::pad3, 0x51, '3'},
    {PcKey::pad0, 0x52, '0'}, {PcKey::pad_period, 0x53, '.'},
};

// Relies on PcKey listing a to z in one unbroken run, as does the index into letter_scans.
bool is_letter(PcKey key) { return key >= PcKey::a && key <= PcKey::z; }

}  // namespace

uint16_t pc_key_word(PcKey key, PcModifiers m) {
    if (is_letter(key)) {
        const int index = static_cast<int>(key) - static_cast<int>(PcKey::a);
        const uint8_t scan = letter_scans[index];
        // Alt is tested before Ctrl, here and in the tables below, so with both held the Alt
        // result wins.
        if (m.alt) return word(scan, 0);
        // Ctrl with a letter gives 1 to 26: Ctrl+C is index 2, so 0x2E03.
        if (m.ctrl) return word(scan, index + 1);
        // Shift and Caps Lock cancel each other: with both on, the letter is lower case.
        const bool upper = m.shift != m.caps;
        return word(scan, (upper ? 'A' : 'a') + index);
    }
    for (const TypingKey& k : typing_keys) {
        if (k.key != key) continue;
        if (m.alt) {
            // Needs PcKey to list the digits as 1 to 9 and then 0. Alt+1 is then 0x7800 and Alt+0
            // is 0x8100, just before the codes for minus and equals.
            if (key >= PcKey::digit1 && key <= PcKey::digit0)
                return word(0x78 + (static_cast<int>(key) - static_cast<int>(PcKey::digit1)), 0);
            if (key == PcKey::minus) return word(0x82, 0);
            if (key == PcKey::equals) return word(0x83, 0);
            return key == PcKey::space ? word(k.scan, ' ') : 0;
        }
        if (m.ctrl) {
            // Handled apart from the table, where a ctrl of 0 already means no keystroke.
            if (key == PcKey::digit2) return word(0x03, 0);  // Ctrl+@ is NUL
            return k.ctrl != 0 ? word(k.scan, k.ctrl) : 0;
        }
        return word(k.scan, static_cast<uint8_t>(m.shift ? k.shifted : k.normal));
    }
    for (const ExtendedKey& k : extended_keys) {
        if (k.key != key) continue;
        const uint8_t scan = m.alt ? k.alt : m.ctrl ? k.ctrl : m.shift ? k.shifted : k.scan;
        return scan != 0 ? word(scan, 0) : 0;
    }
    for (const PadKey& k : pad_keys) {
        if (k.key != key) continue;
        if (m.alt || m.ctrl) return 0;
        // Shift reverses Num Lock: with both on, pad 7 gives 0x4700, the same word as Home, and
        // with just one of them 0x4737.
        if (m.num != m.shift) return word(k.scan, static_cast<uint8_t>(k.digit));
        // Pad 5 has no extended key beneath its digit, so without the digit it yields nothing.
        return key == PcKey::pad5 ? 0 : word(k.scan, 0);
    }
    switch (key) {
    case PcKey::enter:
    case PcKey::pad_enter:
        return m.alt ? 0 : word(0x1C, m.ctrl ? 10 : 13);
    case PcKey::escape:
        return word(0x01, 27);
    case PcKey::backspace:
        return m.alt ? 0 : word(0x0E, m.ctrl ? 127 : 8);
    case PcKey::tab:
        return m.alt || m.ctrl ? 0 : m.shift ? word(0x0F, 0) : word(0x0F, 9);
    case PcKey::pad_divide:
        return m.alt || m.ctrl ? 0 : word(0x35, '/');
    case PcKey::pad_multiply:
        return m.alt || m.ctrl ? 0 : word(0x37, '*');
    case PcKey::pad_minus:
        return m.alt || m.ctrl ? 0 : word(0x4A, '-');
    case PcKey::pad_plus:
        return m.alt || m.ctrl ? 0 : word(0x4E, '+');
    default:
        return 0;
    }
}

// Modifiers are inferred from the character alone. The control codes in the switch must come
// before the Ctrl-letter range, which also covers 8, 9 and 13: otherwise Tab would come out as
// Ctrl+I.
uint16_t pc_key_word_of_char(char c) {
    const auto code = static_cast<unsigned char>(c);
    switch (code) {
    case 13: return word(0x1C, 13);
    case 27: return word(0x01, 27);
    case 8:
    case 127: return word(0x0E, 8);  // what terminals send for Backspace
    case 9: return word(0x0F, 9);
    default: break;
    }
    if (c >= 'a' && c <= 'z') return word(letter_scans[c - 'a'], code);
    if (c >= 'A' && c <= 'Z') return word(letter_scans[c - 'A'], code);
    if (code >= 1 && code <= 26) return word(letter_scans[code - 1], code);  // Ctrl with a letter
    // Code 0 must stop here, since in the loop it would match the first row whose ctrl is 0.
    if (code == 0 || code >= 0x80) return 0;
    for (const TypingKey& k : typing_keys) {
        if (k.key == PcKey::intl_backslash) continue;  // the US keyboard's own backslash key types these
        // Of the control codes only 28 to 31 get this far, and they are matched by the Ctrl
        // column: 0x1E finds the 6 key and gives 0x071E. Printable characters match either column,
        // so '@' finds the 2 key and gives 0x0340.
        const bool types = code < 0x20 ? k.ctrl == code : k.normal == c || k.shifted == c;
        if (types) return word(k.scan, code);
    }
    return 0;
}
