/* The floor of the viewer's cost on a sound server: a bare libpulse stream
   with the split the desktop kit asks for (40 ms queued, requests of at least
   10 ms), in the format of the default SOUND.CFG (8-bit mono, 16000 Hz),
   playing silence until SIGTERM. What it and the server cost together is
   what any program pays for the same sound on the same server.

   usage: stream_floor [RATE CHANNELS BITS] */
#include <pulse/pulseaudio.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define QUEUE_MS 40
#define REQUEST_AT_LEAST_MS 10

static volatile sig_atomic_t stop = 0;
static void on_signal(int number) { (void)number; stop = 1; }

static void on_write(pa_stream* stream, size_t asked, void* data) {
    const size_t frame = pa_frame_size(pa_stream_get_sample_spec(stream));
    const int silence = *(const int*)data;
    while (asked >= frame) {
        void* buffer = NULL;
        size_t length = asked;
        if (pa_stream_begin_write(stream, &buffer, &length) < 0 || buffer == NULL) return;
        length -= length % frame;
        if (length == 0) {
            pa_stream_cancel_write(stream);
            return;
        }
        memset(buffer, silence, length);
        pa_stream_write(stream, buffer, length, NULL, 0, PA_SEEK_RELATIVE);
        asked -= length;
    }
}

int main(int argc, char** argv) {
    pa_sample_spec sample_format = {PA_SAMPLE_U8, 16000, 1};
    if (argc == 4) {
        sample_format.rate = (uint32_t)atoi(argv[1]);
        sample_format.channels = (uint8_t)atoi(argv[2]);
        sample_format.format = atoi(argv[3]) == 16 ? PA_SAMPLE_S16NE : PA_SAMPLE_U8;
    }
    int silence = sample_format.format == PA_SAMPLE_U8 ? 0x80 : 0;
    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);
    pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
    pa_context* context = pa_context_new(pa_threaded_mainloop_get_api(loop), "stream_floor");
    if (loop == NULL || context == NULL || pa_context_connect(context, NULL, PA_CONTEXT_NOFLAGS, NULL) < 0 ||
        pa_threaded_mainloop_start(loop) < 0) {
        fprintf(stderr, "stream_floor: no sound server\n");
        return 1;
    }
    for (;;) {
        pa_threaded_mainloop_lock(loop);
        pa_context_state_t state = pa_context_get_state(context);
        pa_threaded_mainloop_unlock(loop);
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state)) {
            fprintf(stderr, "stream_floor: no sound server\n");
            return 1;
        }
        usleep(1000);
    }
    pa_buffer_attr attributes;
    attributes.maxlength = (uint32_t)-1;
    attributes.tlength = (uint32_t)pa_usec_to_bytes(QUEUE_MS * PA_USEC_PER_MSEC, &sample_format);
    attributes.prebuf = (uint32_t)-1;
    attributes.minreq = (uint32_t)pa_usec_to_bytes(REQUEST_AT_LEAST_MS * PA_USEC_PER_MSEC, &sample_format);
    attributes.fragsize = (uint32_t)-1;
    pa_threaded_mainloop_lock(loop);
    pa_stream* stream = pa_stream_new(context, "stream_floor", &sample_format, NULL);
    int connected = stream != NULL;
    if (connected) {
        pa_stream_set_write_callback(stream, on_write, &silence);
        connected = pa_stream_connect_playback(stream, NULL, &attributes, PA_STREAM_NOFLAGS, NULL, NULL) >= 0;
    }
    pa_threaded_mainloop_unlock(loop);
    if (!connected) {
        fprintf(stderr, "stream_floor: the server will not play\n");
        return 1;
    }
    while (!stop) pause();
    pa_threaded_mainloop_stop(loop);
    return 0;
}
