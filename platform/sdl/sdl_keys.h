// SDL key presses as the PC keyboard BIOS would store them (US layout).
#pragma once
#include <SDL.h>
#include <cstdint>

// The BIOS keystroke word for a key pressed with the given modifiers: scan
// code in the high byte, ASCII code in the low byte (0 for extended keys such
// as arrows and function keys). 0 when the key gives nothing (a modifier
// alone, a key the PC keyboard does not have).
uint16_t sdl_bios_key(SDL_Scancode scancode, uint16_t modifiers);
