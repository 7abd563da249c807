// SDL's scan codes (the key's place, whatever the layout of the desktop)
// named as the PC keyboard's keys.
#include "platform/sdl/sdl_keys.h"

#include "platform/pc_keys.h"

namespace {

// Pairs one SDL scan code with one PC key, for the keys that pc_key_of cannot reach by counting
// along a run.
struct NamedKey {
    SDL_Scancode sdl;
    PcKey key;
};

// Two SDL codes may share a PC key, as BACKSLASH and NONUSHASH do, but a second row for the same
// SDL code would never be reached, since the search stops at the first match.
constexpr NamedKey named_keys[] = {
    {SDL_SCANCODE_MINUS, PcKey::minus},
    {SDL_SCANCODE_EQUALS, PcKey::equals},
    {SDL_SCANCODE_LEFTBRACKET, PcKey::left_bracket},
    {SDL_SCANCODE_RIGHTBRACKET, PcKey::right_bracket},
    {SDL_SCANCODE_BACKSLASH, PcKey::backslash},
    {SDL_SCANCODE_NONUSHASH, PcKey::backslash},
    {SDL_SCANCODE_NONUSBACKSLASH, PcKey::intl_backslash},
    {SDL_SCANCODE_SEMICOLON, PcKey::semicolon},
    {SDL_SCANCODE_APOSTROPHE, PcKey::apostrophe},
    {SDL_SCANCODE_GRAVE, PcKey::grave},
    {SDL_SCANCODE_COMMA, PcKey::comma},
    {SDL_SCANCODE_PERIOD, PcKey::period},
    {SDL_SCANCODE_SLASH, PcKey::slash},
    {SDL_SCANCODE_SPACE, PcKey::space},
    {SDL_SCANCODE_HOME, PcKey::home},
    {SDL_SCANCODE_UP, PcKey::up},
    {SDL_SCANCODE_PAGEUP, PcKey::page_up},
    {SDL_SCANCODE_LEFT, PcKey::left},
    {SDL_SCANCODE_RIGHT, PcKey::right},
    {SDL_SCANCODE_END, PcKey::end},
    {SDL_SCANCODE_DOWN, PcKey::down},
    {SDL_SCANCODE_PAGEDOWN, PcKey::page_down},
    {SDL_SCANCODE_INSERT, PcKey::insert},
    {SDL_SCANCODE_DELETE, PcKey::del},
    {SDL_SCANCODE_KP_7, PcKey::pad7},
    {SDL_SCANCODE_KP_8, PcKey::pad8},
    {SDL_SCANCODE_KP_9, PcKey::pad9},
    {SDL_SCANCODE_KP_4, PcKey::pad4},
    {SDL_SCANCODE_KP_5, PcKey::pad5},
    {SDL_SCANCODE_KP_6, PcKey::pad6},
    {SDL_SCANCODE_KP_1, PcKey::pad1},
    {SDL_SCANCODE_KP_2, PcKey::pad2},
    {SDL_SCANCODE_KP_3, PcKey::pad3},
    {SDL_SCANCODE_KP_0, PcKey::pad0},
    {SDL_SCANCODE_KP_PERIOD, PcKey::pad_period},
    {SDL_SCANCODE_RETURN, PcKey::enter},
    {SDL_SCANCODE_KP_ENTER, PcKey::pad_enter},
    {SDL_SCANCODE_ESCAPE, PcKey::escape},
    {SDL_SCANCODE_BACKSPACE, PcKey::backspace},
    {SDL_SCANCODE_TAB, PcKey::tab},
    {SDL_SCANCODE_KP_DIVIDE, PcKey::pad_divide},
    {SDL_SCANCODE_KP_MULTIPLY, PcKey::pad_multiply},
    {SDL_SCANCODE_KP_MINUS, PcKey::pad_minus},
    {SDL_SCANCODE_KP_PLUS, PcKey::pad_plus},
};

// SDL numbers A..Z, 1..0 and F1..F12 in a row, as PcKey does.
PcKey pc_key_of(SDL_Scancode sdl) {
    // Steps along PcKey by number, so inserting or reordering enumerators inside the letter, digit
    // or F-key runs would silently shift the keys after them. SDL_SCANCODE_C is 2 past A, giving
    // PcKey::a + 2.
    auto offset = [](PcKey first, int steps) { return static_cast<PcKey>(static_cast<int>(first) + steps); };
    if (sdl >= SDL_SCANCODE_A && sdl <= SDL_SCANCODE_Z) return offset(PcKey::a, sdl - SDL_SCANCODE_A);
    // Zero comes after 9 in this run, as on the keyboard's top row, so SDL_SCANCODE_0 is 9 steps
    // past digit1.
    if (sdl >= SDL_SCANCODE_1 && sdl <= SDL_SCANCODE_0) return offset(PcKey::digit1, sdl - SDL_SCANCODE_1);
    if (sdl >= SDL_SCANCODE_F1 && sdl <= SDL_SCANCODE_F12) return offset(PcKey::f1, sdl - SDL_SCANCODE_F1);
    for (const NamedKey& named : named_keys)
        if (named.sdl == sdl) return named.key;
    // Shift, Ctrl and the like end here, as does F13, which lies outside the F1 to F12 run.
    return PcKey::none;
}

}  // namespace

uint16_t sdl_bios_key(SDL_Scancode scancode, uint16_t modifiers) {
    PcModifiers m;
    // The KMOD_SHIFT, KMOD_CTRL and KMOD_ALT masks each join a left and a right bit, so a nonzero
    // test accepts either side's key.
    m.shift = (modifiers & KMOD_SHIFT) != 0;
    m.ctrl = (modifiers & KMOD_CTRL) != 0;
    m.alt = (modifiers & KMOD_ALT) != 0;
    // Caps and Num report the lock being on, not the key being held down.
    m.caps = (modifiers & KMOD_CAPS) != 0;
    m.num = (modifiers & KMOD_NUM) != 0;
    return pc_key_word(pc_key_of(scancode), m);
}
