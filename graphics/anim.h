// The title animation player (a subset of Autodesk Animator's FLI).
#pragma once
#include <cstdint>

// 0 when the file cannot be opened, 1 otherwise. frame_time in BIOS ticks.
int16_t play_animation(const char* name, uint8_t* destination, int16_t frame_time);
