// The PC keyboard as the BIOS sees it: each key's scan code and the ASCII
// code it gives alone, with Shift and with Ctrl, for the US layout, whatever
// the layout of the desktop (a DOS program knows no other).
#include "platform/sdl/sdl_keys.h"

namespace {

struct TypingKey {
    SDL_Scancode key;
    uint8_t scan;
    char normal, shifted;
    uint8_t ctrl;  // 0: nothing with Ctrl
};

constexpr TypingKey typing_keys[] = {
    {SDL_SCANCODE_1, 0x02, '1', '!', 0},     {SDL_SCANCODE_2, 0x03, '2', '@', 0},
    {SDL_SCANCODE_3, 0x04, '3', '#', 0},     {SDL_SCANCODE_4, 0x05, '4', '$', 0},
    {SDL_SCANCODE_5, 0x06, '5', '%', 0},     {SDL_SCANCODE_6, 0x07, '6', '^', 0x1E},
    {SDL_SCANCODE_7, 0x08, '7', '&', 0},     {SDL_SCANCODE_8, 0x09, '8', '*', 0},
    {SDL_SCANCODE_9, 0x0A, '9', '(', 0},     {SDL_SCANCODE_0, 0x0B, '0', ')', 0},
    {SDL_SCANCODE_MINUS, 0x0C, '-', '_', 0x1F},
    {SDL_SCANCODE_EQUALS, 0x0D, '=', '+', 0},
    {SDL_SCANCODE_LEFTBRACKET, 0x1A, '[', '{', 0x1B},
    {SDL_SCANCODE_RIGHTBRACKET, 0x1B, ']', '}', 0x1D},
    {SDL_SCANCODE_BACKSLASH, 0x2B, '\\', '|', 0x1C},
    {SDL_SCANCODE_NONUSHASH, 0x2B, '\\', '|', 0x1C},
    {SDL_SCANCODE_NONUSBACKSLASH, 0x56, '\\', '|', 0x1C},
    {SDL_SCANCODE_SEMICOLON, 0x27, ';', ':', 0},
    {SDL_SCANCODE_APOSTROPHE, 0x28, '\'', '"', 0},
    {SDL_SCANCODE_GRAVE, 0x29, '`', '~', 0},
    {SDL_SCANCODE_COMMA, 0x33, ',', '<', 0},
    {SDL_SCANCODE_PERIOD, 0x34, '.', '>', 0},
    {SDL_SCANCODE_SLASH, 0x35, '/', '?', 0},
    {SDL_SCANCODE_SPACE, 0x39, ' ', ' ', ' '},
};

// Scan codes of A..Z, in the order of SDL_SCANCODE_A..SDL_SCANCODE_Z.
constexpr uint8_t letter_scans[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};

struct ExtendedKey {
    SDL_Scancode key;
    uint8_t scan, shifted, ctrl, alt;  // 0: nothing in that combination
};

constexpr ExtendedKey extended_keys[] = {
    {SDL_SCANCODE_F1, 0x3B, 0x54, 0x5E, 0x68},  {SDL_SCANCODE_F2, 0x3C, 0x55, 0x5F, 0x69},
    {SDL_SCANCODE_F3, 0x3D, 0x56, 0x60, 0x6A},  {SDL_SCANCODE_F4, 0x3E, 0x57, 0x61, 0x6B},
    {SDL_SCANCODE_F5, 0x3F, 0x58, 0x62, 0x6C},  {SDL_SCANCODE_F6, 0x40, 0x59, 0x63, 0x6D},
    {SDL_SCANCODE_F7, 0x41, 0x5A, 0x64, 0x6E},  {SDL_SCANCODE_F8, 0x42, 0x5B, 0x65, 0x6F},
    {SDL_SCANCODE_F9, 0x43, 0x5C, 0x66, 0x70},  {SDL_SCANCODE_F10, 0x44, 0x5D, 0x67, 0x71},
    {SDL_SCANCODE_F11, 0x85, 0x87, 0x89, 0x8B}, {SDL_SCANCODE_F12, 0x86, 0x88, 0x8A, 0x8C},
    {SDL_SCANCODE_HOME, 0x47, 0x47, 0x77, 0},   {SDL_SCANCODE_UP, 0x48, 0x48, 0x8D, 0},
    {SDL_SCANCODE_PAGEUP, 0x49, 0x49, 0x84, 0}, {SDL_SCANCODE_LEFT, 0x4B, 0x4B, 0x73, 0},
    {SDL_SCANCODE_RIGHT, 0x4D, 0x4D, 0x74, 0},  {SDL_SCANCODE_END, 0x4F, 0x4F, 0x75, 0},
    {SDL_SCANCODE_DOWN, 0x50, 0x50, 0x91, 0},   {SDL_SCANCODE_PAGEDOWN, 0x51, 0x51, 0x76, 0},
    {SDL_SCANCODE_INSERT, 0x52, 0x52, 0x92, 0}, {SDL_SCANCODE_DELETE, 0x53, 0x53, 0x93, 0},
};

// The number pad: with Num Lock (or Shift without it) digits, else the
// extended key printed below the digit.
struct PadKey {
    SDL_Scancode key;
    uint8_t scan;
    char digit;
};

constexpr PadKey pad_keys[] = {
    {SDL_SCANCODE_KP_7, 0x47, '7'}, {SDL_SCANCODE_KP_8, 0x48, '8'}, {SDL_SCANCODE_KP_9, 0x49, '9'},
    {SDL_SCANCODE_KP_4, 0x4B, '4'}, {SDL_SCANCODE_KP_5, 0x4C, '5'}, {SDL_SCANCODE_KP_6, 0x4D, '6'},
    {SDL_SCANCODE_KP_1, 0x4F, '1'}, {SDL_SCANCODE_KP_2, 0x50, '2'}, {SDL_SCANCODE_KP_3, 0x51, '3'},
    {SDL_SCANCODE_KP_0, 0x52, '0'}, {SDL_SCANCODE_KP_PERIOD, 0x53, '.'},
};

constexpr uint16_t word(unsigned scan, unsigned ascii) {
    return static_cast<uint16_t>(scan << 8 | ascii);
}

}  // namespace

uint16_t sdl_bios_key(SDL_Scancode key, uint16_t modifiers) {
    const bool shift = (modifiers & KMOD_SHIFT) != 0;
    const bool ctrl = (modifiers & KMOD_CTRL) != 0;
    const bool alt = (modifiers & KMOD_ALT) != 0;
    const bool caps = (modifiers & KMOD_CAPS) != 0;
    const bool num = (modifiers & KMOD_NUM) != 0;

    if (key >= SDL_SCANCODE_A && key <= SDL_SCANCODE_Z) {
        const int index = key - SDL_SCANCODE_A;
        const uint8_t scan = letter_scans[index];
        if (alt) return word(scan, 0);
        if (ctrl) return word(scan, index + 1);
        const bool upper = shift != caps;
        return word(scan, (upper ? 'A' : 'a') + index);
    }
    for (const TypingKey& k : typing_keys) {
        if (k.key != key) continue;
        if (alt) {
            if (key >= SDL_SCANCODE_1 && key <= SDL_SCANCODE_0) return word(0x78 + (key - SDL_SCANCODE_1), 0);
            if (key == SDL_SCANCODE_MINUS) return word(0x82, 0);
            if (key == SDL_SCANCODE_EQUALS) return word(0x83, 0);
            return key == SDL_SCANCODE_SPACE ? word(k.scan, ' ') : 0;
        }
        if (ctrl) {
            if (key == SDL_SCANCODE_2) return word(0x03, 0);  // Ctrl+@ is NUL
            return k.ctrl != 0 ? word(k.scan, k.ctrl) : 0;
        }
        return word(k.scan, static_cast<uint8_t>(shift ? k.shifted : k.normal));
    }
    for (const ExtendedKey& k : extended_keys) {
        if (k.key != key) continue;
        const uint8_t scan = alt ? k.alt : ctrl ? k.ctrl : shift ? k.shifted : k.scan;
        return scan != 0 ? word(scan, 0) : 0;
    }
    for (const PadKey& k : pad_keys) {
        if (k.key != key) continue;
        if (alt || ctrl) return 0;
        if (num != shift) return word(k.scan, static_cast<uint8_t>(k.digit));
        return k.key == SDL_SCANCODE_KP_5 ? 0 : word(k.scan, 0);
    }

    switch (key) {
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER:
        if (alt) return 0;
        return word(0x1C, ctrl ? 10 : 13);
    case SDL_SCANCODE_ESCAPE:
        return word(0x01, 27);
    case SDL_SCANCODE_BACKSPACE:
        if (alt) return 0;
        return word(0x0E, ctrl ? 127 : 8);
    case SDL_SCANCODE_TAB:
        if (alt || ctrl) return 0;
        return shift ? word(0x0F, 0) : word(0x0F, 9);
    case SDL_SCANCODE_KP_DIVIDE:
        return alt || ctrl ? 0 : word(0x35, '/');
    case SDL_SCANCODE_KP_MULTIPLY:
        return alt || ctrl ? 0 : word(0x37, '*');
    case SDL_SCANCODE_KP_MINUS:
        return alt || ctrl ? 0 : word(0x4A, '-');
    case SDL_SCANCODE_KP_PLUS:
        return alt || ctrl ? 0 : word(0x4E, '+');
    default:
        return 0;
    }
}
