// The sound kit's machine part on the simulated PC, with what the tests see of it.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/kit_mikmod.h"

// Every frame the kit has output since the output was first opened (or the
// format last changed), in the kit's format; nothing is kept while a sink is
// set or the simulated PC keeps no records (sim_keep_records).
const std::vector<uint8_t>& kit_sim_recording();
KitFormat kit_sim_format();
void kit_sim_clear_recording();
// A card that does not answer: the next kit_start fails to open its output.
void kit_sim_refuse_device(bool refuse);
// Calls of restore_dos_clock so far.
int kit_sim_clock_restores();
// The recording as a WAV file; false when it cannot be written.
bool kit_sim_write_wav(const char* path);
// Hands every mixed block to sink as it is made (nullptr: none), with the
// format it is in, at the virtual time it is mixed (sim_time_ns).
using KitSimSink = void (*)(const uint8_t* bytes, uint32_t frames, const KitFormat& format);
void kit_sim_set_sink(KitSimSink sink);
