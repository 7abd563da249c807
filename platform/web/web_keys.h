// Browser key presses as the PC keyboard BIOS would store them (US layout).
#pragma once
#include <cstdint>

// The modifier and lock state of one key press. Caps Lock and Num Lock are
// what the page saw: the browser tells them only through the key's meaning.
struct WebKeyState {
    bool shift, ctrl, alt, caps, num;
};

// The BIOS keystroke word for a key (KeyboardEvent.code, such as "KeyA",
// "Space", "ArrowUp"): scan code in the high byte, ASCII code in the low byte
// (0 for extended keys such as arrows and function keys). 0 when the key
// gives nothing (a modifier alone, a key the PC keyboard does not have).
uint16_t web_bios_key(const char* code, const WebKeyState& state);

// Caps Lock and Num Lock as the key's meaning (KeyboardEvent.key) shows them:
// a letter in upper case without Shift means Caps Lock, a digit from the
// number pad means Num Lock.
WebKeyState web_key_state(const char* code, const char* key, bool shift, bool ctrl, bool alt);
