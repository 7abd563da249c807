// The browser's keys as the DOS console must see them: for every key both
// machines know, with every modifier and lock, the web machine gives the same
// BIOS keystroke word as the desktop (whose own test holds the words to the PC's).
#include <gtest/gtest.h>

#include <string>

#include "platform/sdl/sdl_keys.h"
#include "platform/web/web_keys.h"

namespace {

// Holds the browser's key translation to the desktop's. One test pairs each browser key code with
// an SDL scancode, sends both through their own translation under the same modifiers and locks,
// and expects equal words, so a change to sdl_bios_key must be matched in web_bios_key. The other
// starts a step earlier: web_key_state works out the lock state from the key's meaning, and
// web_bios_key turns that state into a word which is compared with a fixed one.
struct SameKey {
    const char* code;  // KeyboardEvent.code
    SDL_Scancode key;
};

// Letters, digits and F1 to F12 are not listed, as the test generates them. The last three entries
// are keys that serve as modifiers or locks, where both sides must agree as well.
const SameKey named_keys[] = {
    {"Minus", SDL_SCANCODE_MINUS}, {"Equal", SDL_SCANCODE_EQUALS},
    {"BracketLeft", SDL_SCANCODE_LEFTBRACKET}, {"BracketRight", SDL_SCANCODE_RIGHTBRACKET},
    {"Backslash", SDL_SCANCODE_BACKSLASH}, {"IntlBackslash", SDL_SCANCODE_NONUSBACKSLASH},
    {"Semicolon", SDL_SCANCODE_SEMICOLON}, {"Quote", SDL_SCANCODE_APOSTROPHE},
    {"Backquote", SDL_SCANCODE_GRAVE}, {"Comma", SDL_SCANCODE_COMMA}, {"Period", SDL_SCANCODE_PERIOD},
    {"Slash", SDL_SCANCODE_SLASH}, {"Space", SDL_SCANCODE_SPACE},
    {"Home", SDL_SCANCODE_HOME}, {"ArrowUp", SDL_SCANCODE_UP}, {"PageUp", SDL_SCANCODE_PAGEUP},
    {"ArrowLeft", SDL_SCANCODE_LEFT}, {"ArrowRight", SDL_SCANCODE_RIGHT}, {"End", SDL_SCANCODE_END},
    {"ArrowDown", SDL_SCANCODE_DOWN}, {"PageDown", SDL_SCANCODE_PAGEDOWN},
    {"Insert", SDL_SCANCODE_INSERT}, {"Delete", SDL_SCANCODE_DELETE},
    {"Numpad7", SDL_SCANCODE_KP_7}, {"Numpad8", SDL_SCANCODE_KP_8}, {"Numpad9", SDL_SCANCODE_KP_9},
    {"Numpad4", SDL_SCANCODE_KP_4}, {"Numpad5", SDL_SCANCODE_KP_5}, {"Numpad6", SDL_SCANCODE_KP_6},
    {"Numpad1", SDL_SCANCODE_KP_1}, {"Numpad2", SDL_SCANCODE_KP_2}, {"Numpad3", SDL_SCANCODE_KP_3},
    {"Numpad0", SDL_SCANCODE_KP_0}, {"NumpadDecimal", SDL_SCANCODE_KP_PERIOD},
    {"NumpadDivide", SDL_SCANCODE_KP_DIVIDE}, {"NumpadMultiply", SDL_SCANCODE_KP_MULTIPLY},
    {"NumpadSubtract", SDL_SCANCODE_KP_MINUS}, {"NumpadAdd", SDL_SCANCODE_KP_PLUS},
    {"Enter", SDL_SCANCODE_RETURN}, {"NumpadEnter", SDL_SCANCODE_KP_ENTER},
    {"Escape", SDL_SCANCODE_ESCAPE}, {"Backspace", SDL_SCANCODE_BACKSPACE}, {"Tab", SDL_SCANCODE_TAB},
    {"ShiftLeft", SDL_SCANCODE_LSHIFT}, {"ControlRight", SDL_SCANCODE_RCTRL}, {"CapsLock", SDL_SCANCODE_CAPSLOCK},
};

struct Mods {
    bool shift, ctrl, alt, caps, num;
};

// Nine of the 32 combinations: none, each of the five alone, then Shift with Caps Lock, Shift with
// Num Lock and Ctrl with Num Lock.
const Mods mod_cases[] = {
    {false, false, false, false, false}, {true, false, false, false, false}, {false, true, false, false, false},
    {false, false, true, false, false},  {false, false, false, true, false}, {false, false, false, false, true},
    {true, false, false, true, false},   {true, false, false, false, true},  {false, true, false, false, true},
};

// Turns the flags into SDL's modifier mask, using the left-hand key for Shift, Ctrl and Alt, and
// asks the desktop's translation for the word to expect.
uint16_t sdl_word(SDL_Scancode key, const Mods& m) {
    uint16_t mods = KMOD_NONE;
    if (m.shift) mods |= KMOD_LSHIFT;
    if (m.ctrl) mods |= KMOD_LCTRL;
    if (m.alt) mods |= KMOD_LALT;
    if (m.caps) mods |= KMOD_CAPS;
    if (m.num) mods |= KMOD_NUM;
    return sdl_bios_key(key, mods);
}

TEST(WebKeys, EveryKeyGivesTheDesktopsWord) {
    std::vector<std::pair<std::string, SDL_Scancode>> keys;
    for (int i = 0; i < 26; ++i)
        keys.emplace_back(std::string("Key") + static_cast<char>('A' + i), static_cast<SDL_Scancode>(SDL_SCANCODE_A + i));
    // SDL numbers the digit keys 1 to 9 and then 0, so 0 is picked by hand, and 7 is
    // SDL_SCANCODE_1 + 6.
    for (int d = 0; d <= 9; ++d)
        keys.emplace_back("Digit" + std::to_string(d),
                          d == 0 ? SDL_SCANCODE_0 : static_cast<SDL_Scancode>(SDL_SCANCODE_1 + d - 1));
    for (int f = 1; f <= 12; ++f)
        keys.emplace_back("F" + std::to_string(f), static_cast<SDL_Scancode>(SDL_SCANCODE_F1 + f - 1));
    for (const SameKey& k : named_keys) keys.emplace_back(k.code, k.key);
    int words = 0;
    for (const auto& [code, key] : keys) {
        for (const Mods& m : mod_cases) {
            const uint16_t web = web_bios_key(code.c_str(), WebKeyState{m.shift, m.ctrl, m.alt, m.caps, m.num});
            EXPECT_EQ(web, sdl_word(key, m)) << code << " shift " << m.shift << " ctrl " << m.ctrl << " alt " << m.alt
                                             << " caps " << m.caps << " num " << m.num;
            // Counts the presses that give a keystroke.
            words += web != 0;
        }
    }
    // Two translations that both returned 0 throughout would agree in every comparison above. The
    // keys and combinations make 94 x 9 = 846 presses, and more than 600 must give a word.
    EXPECT_GT(words, 600);  // the table is not all nothing
}

// Caps Lock and Num Lock, which the browser tells only through the key's meaning.
struct LockCase {
    // code is the key's position and key what the browser says it means, which is where the lock
    // state shows.
    const char *code, *key;
    bool shift;
    uint16_t bios_key;
};

// A capital A without Shift means Caps Lock is on, giving 0x1E41; a small a with Shift means the
// same, and the two cancel to 0x1E61. On the number pad a 7 gives 0x4737, digit included, and Home
// gives 0x4700, with or without Shift.
const LockCase lock_cases[] = {
    {"KeyA", "a", false, 0x1E61},    {"KeyA", "A", true, 0x1E41},        {"KeyA", "A", false, 0x1E41},
    {"KeyA", "a", true, 0x1E61},     {"Numpad7", "7", false, 0x4737},    {"Numpad7", "Home", false, 0x4700},
    {"Numpad7", "Home", true, 0x4700}, {"Numpad7", "7", true, 0x4737}, {"Numpad5", "Clear", false, 0x0000}, {"NumpadDecimal", ".", false, 0x532E},
    {"KeyQ", "q", false, 0x1071},    {"Digit1", "!", true, 0x0221},
    // A layout whose decimal key types a comma still has Num Lock on: the PC's "." key.
    {"NumpadDecimal", ",", false, 0x532E}, {"NumpadDecimal", "Delete", false, 0x5300},
    {"NumpadDecimal", "Delete", true, 0x5300},
};

TEST(WebKeys, LocksComeFromTheKeysMeaning) {
    for (const LockCase& c : lock_cases) {
        const WebKeyState state = web_key_state(c.code, c.key, c.shift, false, false);
        EXPECT_EQ(web_bios_key(c.code, state), c.bios_key) << c.code << " \"" << c.key << "\" shift " << c.shift;
    }
}

}  // namespace
