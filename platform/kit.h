// The sound kit: the operations the viewer's sound control calls. Carried
// out by libmikmod's software mixer and the machine's audio output; the kit,
// not its callers, owns threads and locks.
#pragma once
#include <cstdint>
#include "sound/records.h"

// 0 on success; fails when the output cannot be opened or the kit already runs.
int kit_start(const SoundSetup* setup);
void kit_shutdown();
void kit_poll();  // periodic work: mixes the next slice and advances the player

void kit_set_music_volume(int volume);   // 0..255, low 8 bits
void kit_set_sound_volume(int volume);   // 0..255, low 8 bits
void kit_setup_voices(int count, int amplification);
void kit_set_pan(int voice, int pan);    // 0 left, 64 centre, 128 right
void kit_play_sample(int voice, SampleRecord* sample);
int kit_play_music(ModuleRecord* module);  // 0 on success
void kit_stop_music();

// Sample data (used by the readers and free_sample).
uint16_t kit_memory_kind();  // 0 not started, 1 system memory, 2 card memory / none needed
int kit_upload_sample(SampleRecord* sample);  // 0 on success
void kit_release_sample_data(SampleRecord* sample);

// Timer service.
void timer_install();
void timer_set_rate(int calls_per_second);
void timer_set_callback(void (*callback)());
void timer_remove();
void restore_dos_clock();
