// The viewer's sound layer over the sound kit.
#pragma once
#include <atomic>
#include <cstdint>
#include "sound/records.h"

constexpr int16_t effect_voice = 6;
constexpr int16_t music_volume = 100;
constexpr int16_t sound_volume = 150;
constexpr int16_t pan_spread = 64;
constexpr int16_t mixer_amplification = 200;
extern int16_t voice_count;

constexpr int16_t title_effect = 0;  // slot of "TEASREEL.WAV"
constexpr int16_t boom_effect = 5;   // slot of "BOOM.WAV"

extern std::atomic<uint32_t> tick_count;
extern SoundSetup sound_setup;
extern SampleRecord* effect_slots[6];
extern ModuleRecord* music_module;

void start_sound();
// The started kit as the show plays on it: the timer calling timer_tick
// KIT_TIMER_HZ times a second, the volumes, the voices and their pans.
void configure_kit();
void load_effect(int16_t slot, const char* name);
void play_effect(int16_t slot);
void load_music(const char* name);
void start_music();
void set_music_pans();
void fade_music_out();
void stop_sound();
[[noreturn]] void sound_failure_exit();
void timer_tick();
