// The kit's stream on a PulseAudio server, through libpulse's threaded main
// loop: the server asks for sound and the loop's thread fills what it asks.
//
// The buffer is split by hand ("traditional" requests, not the server's
// latency adjustment): the server keeps up to QUEUE_MS queued for the stream
// and runs its device QUEUE_MS - 2 * REQUEST_AT_LEAST_MS (20 ms) ahead, so it
// takes sound in pieces of about that much and asks for each piece once. That
// is a wake-up of the server's device thread, of its protocol thread and of
// ours every 20 ms, where the split SDL gets (30 ms, adjusted by the server)
// woke all three every 7.5 ms. An effect reaches the device about as soon
// (bench/sound_latency.py), and after each piece the server takes, a piece is
// still queued: the answer to its request may take 40 ms before the device
// runs short, where SDL's split left 22.5 ms.
#include "platform/sdl/audio_pulse.h"

#include <pulse/pulseaudio.h>

#include <cstdio>

namespace {

constexpr uint32_t QUEUE_MS = 40;
constexpr uint32_t REQUEST_AT_LEAST_MS = 10;

}  // namespace

struct PulseStream {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    PulseFill fill = nullptr;
    pa_sample_spec sample_format{};
};

namespace {

void on_context_state(pa_context*, void* data) {
    pa_threaded_mainloop_signal(static_cast<PulseStream*>(data)->loop, 0);
}

// The stream is not waited for (the server's answer may come late on a busy
// machine, and the program's time goes on meanwhile): one the server will
// not play is said so, and the show goes on silent.
void on_stream_state(pa_stream* stream, void*) {
    if (pa_stream_get_state(stream) == PA_STREAM_FAILED)
        std::fprintf(stderr, "teasreel: the sound server will not play: %s\n",
                     pa_strerror(pa_context_errno(pa_stream_get_context(stream))));
}

// On the loop's thread, with its lock held: what the server asked for, in
// the pieces the server's memory gives.
void on_write(pa_stream* stream, size_t asked, void* data) {
    auto* self = static_cast<PulseStream*>(data);
    const size_t frame = pa_frame_size(&self->sample_format);
    while (asked >= frame) {
        void* buffer = nullptr;
        size_t length = asked;
        if (pa_stream_begin_write(stream, &buffer, &length) < 0 || buffer == nullptr) return;
        length -= length % frame;
        if (length == 0) {
            pa_stream_cancel_write(stream);
            return;
        }
        self->fill(static_cast<uint8_t*>(buffer), static_cast<uint32_t>(length));
        if (pa_stream_write(stream, buffer, length, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
        asked -= length;
    }
}

void free_stream(PulseStream* self) {
    if (self->loop != nullptr) pa_threaded_mainloop_stop(self->loop);
    if (self->stream != nullptr) pa_stream_unref(self->stream);
    if (self->context != nullptr) pa_context_unref(self->context);
    if (self->loop != nullptr) pa_threaded_mainloop_free(self->loop);
    delete self;
}

// Waits, the loop locked, until the state is one of the ends.
bool context_ready(PulseStream* self) {
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(self->context);
        if (state == PA_CONTEXT_READY) return true;
        if (!PA_CONTEXT_IS_GOOD(state)) return false;
        pa_threaded_mainloop_wait(self->loop);
    }
}

// A connection being made: the loop runs, the context connects on its own.
PulseStream* connect_to_server() {
    auto* self = new PulseStream;
    self->loop = pa_threaded_mainloop_new();
    if (self->loop == nullptr) {
        delete self;
        return nullptr;
    }
    self->context = pa_context_new(pa_threaded_mainloop_get_api(self->loop), "teasreel");
    if (self->context == nullptr) {
        free_stream(self);
        return nullptr;
    }
    pa_context_set_state_callback(self->context, on_context_state, self);
    if (pa_context_connect(self->context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0 ||
        pa_threaded_mainloop_start(self->loop) < 0) {
        free_stream(self);
        return nullptr;
    }
    return self;
}

PulseStream* prepared = nullptr;

}  // namespace

void pulse_prepare() {
    if (prepared == nullptr) prepared = connect_to_server();
}

void pulse_drop_prepared() {
    if (prepared == nullptr) return;
    pa_threaded_mainloop_lock(prepared->loop);
    pa_context_set_state_callback(prepared->context, nullptr, nullptr);
    pa_context_disconnect(prepared->context);
    pa_threaded_mainloop_unlock(prepared->loop);
    free_stream(prepared);
    prepared = nullptr;
}

PulseStream* pulse_open(const KitFormat& format, PulseFill fill) {
    PulseStream* self = prepared != nullptr ? prepared : connect_to_server();
    prepared = nullptr;
    if (self == nullptr) return nullptr;
    self->fill = fill;
    self->sample_format.format = format.bytes_per_sample == 1 ? PA_SAMPLE_U8 : PA_SAMPLE_S16NE;
    self->sample_format.rate = format.rate;
    self->sample_format.channels = static_cast<uint8_t>(format.channels);
    pa_threaded_mainloop_lock(self->loop);
    bool ready = pa_sample_spec_valid(&self->sample_format) && context_ready(self);
    if (ready) {
        self->stream = pa_stream_new(self->context, "HUEBLOX slideshow", &self->sample_format, nullptr);
        ready = self->stream != nullptr;
    }
    if (ready) {
        pa_buffer_attr attributes;
        attributes.maxlength = static_cast<uint32_t>(-1);
        attributes.tlength = static_cast<uint32_t>(pa_usec_to_bytes(QUEUE_MS * PA_USEC_PER_MSEC, &self->sample_format));
        attributes.prebuf = static_cast<uint32_t>(-1);
        attributes.minreq = static_cast<uint32_t>(pa_usec_to_bytes(REQUEST_AT_LEAST_MS * PA_USEC_PER_MSEC, &self->sample_format));
        attributes.fragsize = static_cast<uint32_t>(-1);
        pa_stream_set_state_callback(self->stream, on_stream_state, self);
        pa_stream_set_write_callback(self->stream, on_write, self);
        ready = pa_stream_connect_playback(self->stream, nullptr, &attributes, PA_STREAM_NOFLAGS, nullptr,
                                           nullptr) >= 0;
    }
    if (!ready) pa_context_disconnect(self->context);
    pa_threaded_mainloop_unlock(self->loop);
    if (!ready) {
        free_stream(self);
        return nullptr;
    }
    return self;
}

void pulse_pause(PulseStream* self) {
    // The write callback runs with the loop's lock held: once it is ours, no
    // fill runs, and with the callback gone none will.
    pa_threaded_mainloop_lock(self->loop);
    pa_stream_set_write_callback(self->stream, nullptr, nullptr);
    pa_operation* corked = pa_stream_cork(self->stream, 1, nullptr, nullptr);
    if (corked != nullptr) pa_operation_unref(corked);
    pa_threaded_mainloop_unlock(self->loop);
}

void pulse_close(PulseStream* self) {
    pa_threaded_mainloop_lock(self->loop);
    pa_stream_set_state_callback(self->stream, nullptr, nullptr);
    pa_stream_disconnect(self->stream);
    pa_context_set_state_callback(self->context, nullptr, nullptr);
    pa_context_disconnect(self->context);
    pa_threaded_mainloop_unlock(self->loop);
    free_stream(self);
}
