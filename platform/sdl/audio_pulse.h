// The kit's output as a stream of its own on a PulseAudio server (or
// PipeWire's PulseAudio service), where SDL would play through one. SDL
// cannot say how the server should split the stream's buffer, and the split
// it gets (the device run at a quarter of the buffer, a request every
// quarter) wakes the server and the program about 130 times a second for
// the same sound. Inside the desktop kit (kit_sdl.cpp); not for the
// system's code.
#pragma once
#include <cstdint>

#include "platform/kit_mikmod.h"

struct PulseStream;

// Called on the stream's thread for each piece the server asks for: fills
// bytes (a whole number of frames) with sound.
using PulseFill = void (*)(uint8_t* out, uint32_t bytes);

// Starts connecting to the server, so that pulse_open need not wait for that.
void pulse_prepare();
// Ends a prepared connection that no stream took (the program played nothing).
void pulse_drop_prepared();
// Connects to the server (or takes the prepared connection) and starts the
// stream; nullptr when there is no server or it will not take the format
// (SDL's outputs are then tried).
PulseStream* pulse_open(const KitFormat& format, PulseFill fill);
// Returns once no fill runs, and none will.
void pulse_pause(PulseStream* stream);
// Ends the stream and the connection and frees it, once paused. The server
// is told and answers, which takes a while: for a thread of its own.
void pulse_close(PulseStream* stream);
