/* The floors for the viewer's CPU use: what a plain SDL program costs when it
   does only the least the viewer must do, in a 960x720 window drawn without
   GL, as the viewer draws without a GPU.

     floor_window wake     wakes 100 times a second (the kit's timer rate)
                           and takes the window's events; draws nothing
     floor_window stars    at each retrace (70.086 Hz) moves 80 stars of a
                           320x200 picture as the info pages' starfield does
                           and sends only their screen pixels, one small
                           rectangle per changed run of a row
     floor_window frames   at each retrace draws and sends the whole window

   Each runs on one thread with absolute deadlines until SIGTERM. */
#include <SDL.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#define WIDTH 960
#define HEIGHT 720
#define STARS 80

static volatile sig_atomic_t stop = 0;
static void on_signal(int number) { (void)number; stop = 1; }

static void advance(struct timespec* t, long ns) {
    t->tv_nsec += ns;
    while (t->tv_nsec >= 1000000000L) {
        t->tv_nsec -= 1000000000L;
        t->tv_sec += 1;
    }
}

/* Source pixel (x, y) of 320x200 on the screen, as the viewer scales 960x720. */
static SDL_Rect screen_rect(int x, int y, int w) {
    const int top = y * HEIGHT / 200, bottom = (y + 1) * HEIGHT / 200;
    SDL_Rect r = {x * WIDTH / 320, top, w * WIDTH / 320, bottom - top};
    return r;
}

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "";
    const int wake = strcmp(mode, "wake") == 0, stars = strcmp(mode, "stars") == 0,
              frames = strcmp(mode, "frames") == 0;
    if (!wake && !stars && !frames) {
        fprintf(stderr, "usage: floor_window wake|stars|frames\n");
        return 2;
    }
    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
    SDL_Window* window = SDL_CreateWindow("floor window", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                          WIDTH, HEIGHT, 0);
    if (window == NULL) return 1;
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (surface == NULL) return 1;
    SDL_FillRect(surface, NULL, SDL_MapRGB(surface->format, 40, 40, 90));
    SDL_UpdateWindowSurface(window);

    const long period = wake ? 10000000L : 14268193L; /* 100 Hz; 1e9 / 70.086 */
    int star_x[STARS], star_y[STARS];
    uint32_t seed = 12345;
    for (int i = 0; i < STARS; ++i) {
        seed = seed * 1103515245u + 12345u;
        star_x[i] = (int)((seed >> 16) % 320);
        seed = seed * 1103515245u + 12345u;
        star_y[i] = (int)((seed >> 16) % 200);
    }
    const Uint32 black = SDL_MapRGB(surface->format, 0, 0, 0);
    const Uint32 white = SDL_MapRGB(surface->format, 255, 255, 255);
    unsigned frame = 0;

    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (!stop) {
        advance(&next, period);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
        SDL_Event event;
        while (SDL_PollEvent(&event))
            if (event.type == SDL_QUIT) stop = 1;
        ++frame;
        if (stars) {
            SDL_Rect rects[2 * STARS];
            int count = 0;
            for (int i = 0; i < STARS; ++i) {
                const int step = i % 4 + 1, old_x = star_x[i];
                star_x[i] = old_x - step < 0 ? 319 - step : old_x - step;
                SDL_Rect was = screen_rect(old_x, star_y[i], 1), now = screen_rect(star_x[i], star_y[i], 1);
                SDL_FillRect(surface, &was, black);
                SDL_FillRect(surface, &now, white);
                if (step == 1 && old_x == star_x[i] + 1) {
                    rects[count++] = screen_rect(star_x[i], star_y[i], 2);
                } else {
                    rects[count++] = was;
                    rects[count++] = now;
                }
            }
            SDL_UpdateWindowSurfaceRects(window, rects, count);
        } else if (frames) {
            SDL_FillRect(surface, NULL, SDL_MapRGB(surface->format, frame & 63, (frame * 3) & 255, 90));
            SDL_UpdateWindowSurface(window);
        }
    }
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
