// The viewer's sound: settings, kit start, the 100 Hz tick, seven voices with
// their pans, the two effects and the music, the fade at the end, and the
// one-line failure exits.
#include "sound/sound_control.h"

#include <cstdio>

#include "graphics/vga.h"
#include "platform/kit.h"
#include "platform/pc.h"
#include "platform/pc_clocks.h"
#include "sound/module.h"
#include "sound/sample.h"
#include "sound/settings.h"

int16_t voice_count = 7;
std::atomic<uint32_t> tick_count{0};
SoundSetup sound_setup = {};
SampleRecord* effect_slots[6] = {};
ModuleRecord* music_module = nullptr;

namespace {

void print_line(const char* text) {
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void print_kit_error() {
    switch (kit_error) {
    case KIT_ERR_SYSTEM_MEMORY: print_line("Not enough system memory."); break;
    case KIT_ERR_CARD_MEMORY: print_line("Not enough card memory."); break;
    case KIT_ERR_FILE_NOT_FOUND: print_line("File not found."); break;
    case KIT_ERR_INVALID_FORMAT: print_line("Invalid file format."); break;
    case KIT_ERR_FILE_DAMAGED: print_line("File damaged."); break;
    default: break;
    }
}

// Set once stop_sound has given the records back, so that the exit hook
// does not give them back twice.
bool sound_released = false;

// An exit that never reaches stop_sound (a signal, a closed window, a failed
// module load) still gives the effects and the module back, with the music
// stopped first so that the kit no longer reads them. Registered after the
// kit's own hook, so it runs while the kit is still started.
void release_sound_at_exit() {
    if (sound_released) return;
    sound_released = true;
    kit_stop_music();
    for (int slot = 5; slot >= 0; --slot) free_sample(effect_slots[slot]);
    free_module(music_module);
}

}  // namespace

void timer_tick() {
    ++tick_count;
    kit_poll();
}

void start_sound() {
    voice_count = 7;
    if (load_sound_setup(&sound_setup) != 0) {
        print_line("Please run SETUP.EXE to configure sound.");
        pc_exit(1);
    }
    print_line("Setup loaded.");
    if (kit_start(&sound_setup) != 0) {
        print_line("Error initializing the sound system.");
        pc_exit(1);
    }
    print_line("Sound card initialised.");
    sound_released = false;
    pc_at_exit(release_sound_at_exit);
    configure_kit();
}

void configure_kit() {
    timer_install();
    timer_set_rate(KIT_TIMER_HZ);
    timer_set_callback(timer_tick);
    kit_set_music_volume(music_volume);
    kit_set_sound_volume(sound_volume);
    kit_setup_voices(voice_count, mixer_amplification);
    kit_set_pan(effect_voice, 64);
    set_music_pans();
}

void load_effect(int16_t slot, const char* name) {
    free_sample(effect_slots[slot]);
    effect_slots[slot] = load_sample(name, 0);
    if (effect_slots[slot] == nullptr) sound_failure_exit();
}

void play_effect(int16_t slot) {
    kit_play_sample(effect_voice, effect_slots[slot]);
    while (pc_key_waiting()) pc_read_char();
}

void load_music(const char* name) {
    free_module(music_module);
    music_module = load_module(name, 0);
    if (music_module == nullptr) {
        print_kit_error();
        timer_remove();
        restore_dos_clock();
        kit_shutdown();
        pc_exit(1);
    }
}

void start_music() {
    kit_set_music_volume(music_volume);
    kit_set_sound_volume(sound_volume);
    kit_play_music(music_module);
    set_music_pans();
}

void set_music_pans() {
    for (int voice = 0; voice < 6; ++voice)
        kit_set_pan(voice, voice % 2 == 0 ? 64 - pan_spread : 64 + pan_spread);
}

void fade_music_out() {
    const uint32_t step = (27 * 100) / music_volume;
    for (int volume = music_volume; volume >= 0; --volume) {
        pc_delay_ms(step);
        kit_set_music_volume(volume);
    }
    kit_stop_music();
}

void stop_sound() {
    fade_music_out();
    sound_released = true;
    for (int slot = 5; slot >= 0; --slot) free_sample(effect_slots[slot]);
    free_module(music_module);
    timer_remove();
    restore_dos_clock();
    kit_shutdown();
}

void sound_failure_exit() {
    fade_music_out();
    stop_sound();
    set_text_mode();
    print_kit_error();
    pc_exit(1);
}
