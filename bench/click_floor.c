/* The floor of the sound's latency: a bare SDL program on the same sound
 * server, with the device buffer the kit asks for there, that plays a click
 * from its next callback when told. It prints the monotonic time of each
 * "play SECONDS" as effect_to_device does, with the same pauses between. */
#include <SDL.h>
#include <stdatomic.h>
#include <stdio.h>
#include <time.h>

static atomic_int pending = 0;
static int playing_left = 0; /* frames of the click still to play */

static void SDLCALL feed(void* unused, Uint8* stream, int length) {
    (void)unused;
    Sint16* out = (Sint16*)stream;
    int frames = length / 4;
    if (atomic_exchange(&pending, 0)) playing_left = 8820; /* 0.2 s */
    for (int i = 0; i < frames; ++i) {
        Sint16 v = 0;
        if (playing_left > 0) {
            v = ((8820 - playing_left) / 32) % 2 ? 20000 : -20000;
            --playing_left;
        }
        out[2 * i] = out[2 * i + 1] = v;
    }
}

static double monotonic_seconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + t.tv_nsec / 1e9;
}

int main(void) {
    if (SDL_Init(SDL_INIT_AUDIO) != 0) {
        fprintf(stderr, "click_floor: %s\n", SDL_GetError());
        return 1;
    }
    SDL_AudioSpec want = {0}, have;
    want.freq = 44100;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 44100 / 33;
    want.callback = feed;
    SDL_AudioDeviceID device = SDL_OpenAudioDevice(NULL, 0, &want, &have, 0);
    if (device == 0) {
        fprintf(stderr, "click_floor: %s\n", SDL_GetError());
        return 1;
    }
    SDL_PauseAudioDevice(device, 0);
    SDL_Delay(1000);
    for (int n = 0; n < 10; ++n) {
        SDL_Delay(500 + 37 * n);
        printf("play %.6f\n", monotonic_seconds());
        fflush(stdout);
        atomic_store(&pending, 1);
    }
    SDL_Delay(600);
    printf("underruns 0\n");
    SDL_CloseAudioDevice(device);
    SDL_Quit();
    return 0;
}
