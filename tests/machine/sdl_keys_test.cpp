// Desktop key presses as the DOS console must see them (US layout).
#include <gtest/gtest.h>

#include "platform/sdl/sdl_keys.h"

namespace {

// Holds a table of key presses against the BIOS keystroke word that sdl_bios_key must return for
// each. A row gives an SDL scancode, which names a key's position, and the modifier and lock state
// at the press; the test passes both on and compares the word, naming the row on a mismatch. A
// word of 0 means the press gives the DOS side no keystroke.
struct KeyCase {
    const char* what;
    SDL_Scancode key;
    uint16_t mods;
    uint16_t bios_key;  // scan << 8 | ASCII
};

// The high byte stays with the key while the low byte follows the modifiers: a is 0x1E61 and
// Shift+a 0x1E41, both with scan code 0x1E. Caps Lock and Shift cancel out on letters, and Caps
// Lock leaves digits alone. Keys without a character, such as the arrows, have a low byte of 0;
// F11 and F12 do not follow on from F10's scan code.
const KeyCase key_cases[] = {
    {"a", SDL_SCANCODE_A, KMOD_NONE, 0x1E61},
    {"Shift+a", SDL_SCANCODE_A, KMOD_LSHIFT, 0x1E41},
    {"Caps Lock z", SDL_SCANCODE_Z, KMOD_CAPS, 0x2C5A},
    {"Caps Lock + Shift z", SDL_SCANCODE_Z, KMOD_CAPS | KMOD_RSHIFT, 0x2C7A},
    {"Caps Lock leaves digits", SDL_SCANCODE_1, KMOD_CAPS, 0x0231},
    {"Shift+1", SDL_SCANCODE_1, KMOD_LSHIFT, 0x0221},
    {"Shift+2", SDL_SCANCODE_2, KMOD_LSHIFT, 0x0340},
    {"Shift+'", SDL_SCANCODE_APOSTROPHE, KMOD_LSHIFT, 0x2822},
    {"Shift+/", SDL_SCANCODE_SLASH, KMOD_LSHIFT, 0x353F},
    {"Space", SDL_SCANCODE_SPACE, KMOD_NONE, 0x3920},
    {"Enter", SDL_SCANCODE_RETURN, KMOD_NONE, 0x1C0D},
    {"pad Enter", SDL_SCANCODE_KP_ENTER, KMOD_NONE, 0x1C0D},
    {"Esc", SDL_SCANCODE_ESCAPE, KMOD_NONE, 0x011B},
    {"Backspace", SDL_SCANCODE_BACKSPACE, KMOD_NONE, 0x0E08},
    {"Tab", SDL_SCANCODE_TAB, KMOD_NONE, 0x0F09},
    {"Shift+Tab", SDL_SCANCODE_TAB, KMOD_LSHIFT, 0x0F00},
    {"Ctrl+a", SDL_SCANCODE_A, KMOD_LCTRL, 0x1E01},
    {"Ctrl+[", SDL_SCANCODE_LEFTBRACKET, KMOD_LCTRL, 0x1A1B},
    {"Alt+x", SDL_SCANCODE_X, KMOD_LALT, 0x2D00},
    {"Up", SDL_SCANCODE_UP, KMOD_NONE, 0x4800},
    {"Down", SDL_SCANCODE_DOWN, KMOD_NONE, 0x5000},
    {"Left", SDL_SCANCODE_LEFT, KMOD_NONE, 0x4B00},
    {"Right", SDL_SCANCODE_RIGHT, KMOD_NONE, 0x4D00},
    {"Home", SDL_SCANCODE_HOME, KMOD_NONE, 0x4700},
    {"End", SDL_SCANCODE_END, KMOD_NONE, 0x4F00},
    {"PgUp", SDL_SCANCODE_PAGEUP, KMOD_NONE, 0x4900},
    {"PgDn", SDL_SCANCODE_PAGEDOWN, KMOD_NONE, 0x5100},
    {"Ins", SDL_SCANCODE_INSERT, KMOD_NONE, 0x5200},
    {"Del", SDL_SCANCODE_DELETE, KMOD_NONE, 0x5300},
    {"F1", SDL_SCANCODE_F1, KMOD_NONE, 0x3B00},
    {"F10", SDL_SCANCODE_F10, KMOD_NONE, 0x4400},
    {"F11", SDL_SCANCODE_F11, KMOD_NONE, 0x8500},
    {"F12", SDL_SCANCODE_F12, KMOD_NONE, 0x8600},
    {"Shift+F1", SDL_SCANCODE_F1, KMOD_LSHIFT, 0x5400},
    {"pad 8 with Num Lock", SDL_SCANCODE_KP_8, KMOD_NUM, 0x4838},
    {"pad 8 without Num Lock is Up", SDL_SCANCODE_KP_8, KMOD_NONE, 0x4800},
    {"Shift with Num Lock gives the arrow", SDL_SCANCODE_KP_8, KMOD_NUM | KMOD_LSHIFT, 0x4800},
    {"Shift alone", SDL_SCANCODE_LSHIFT, KMOD_LSHIFT, 0},
    {"Alt+Enter belongs to the window", SDL_SCANCODE_RETURN, KMOD_LALT, 0},
    {"a key the PC lacks", SDL_SCANCODE_APPLICATION, KMOD_NONE, 0},
};

TEST(SdlKeys, PressesGiveTheBiosKeystroke) {
    for (const KeyCase& c : key_cases) {
        EXPECT_EQ(sdl_bios_key(c.key, c.mods), c.bios_key) << c.what;
    }
}

}  // namespace
