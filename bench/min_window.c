/* The floor for the time from exec to the first lit frame: a minimal SDL
   window that shows one white frame, then waits to be closed. No GL is
   brought up: SDL would otherwise make its window surface through GL (in a
   virtual machine Mesa's software rasteriser, tens of MB and ms), where the
   viewer, without a GPU, draws into the window's own surface as this does. */
#include <SDL.h>

int main(void) {
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
    SDL_Window* window = SDL_CreateWindow("minimal window", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                          960, 720, 0);
    if (window == NULL) return 1;
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (surface == NULL) return 1;
    SDL_FillRect(surface, NULL, SDL_MapRGB(surface->format, 255, 255, 255));
    SDL_UpdateWindowSurface(window);
    SDL_Event event;
    while (SDL_WaitEvent(&event) && event.type != SDL_QUIT) {
        if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_EXPOSED)
            SDL_UpdateWindowSurface(window);
    }
    SDL_Quit();
    return 0;
}
