// Screenshots of the desktop machine: PrintScreen or F12 saves the picture as
// the card puts it out, Shift with either the window as it is shown; and the
// text screen held in the window when the show ends in text mode.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dac_store.h"
#include "platform/pc.h"
#include "platform/png_file.h"
#include "platform/sdl/desktop.h"
#include "platform/sdl/desktop_machine.h"
#include "platform/sdl/viewer_options.h"

namespace desktop {

namespace {

// The window's own size in pixels (a renderer's output may be larger on a high-DPI screen).
void window_pixels(int* w, int* h) {
    SDL_Renderer* renderer = SDL_GetRenderer(window);
    if (renderer == nullptr || SDL_GetRendererOutputSize(renderer, w, h) != 0) SDL_GetWindowSize(window, w, h);
}

bool write_shot(const std::string& path, bool as_shown) {
    const DisplayState state = shown_state();
    if (!as_shown) {
        SourcePicture picture;
        display_source(state, &picture);
        return write_png_indexed(path, picture.width, picture.height, picture.indices.data(), picture.dac);
    }
    int w = 0, h = 0;
    window_pixels(&w, &h);
    if (w <= 0 || h <= 0) return false;
    DisplayView display;
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
    display_draw(&display, state, desktop_choices.scaling, ARGB8888, pixels.data(), w, h, w);
    std::vector<uint8_t> rgb(pixels.size() * 3);
    for (size_t i = 0; i < pixels.size(); ++i) {
        rgb[3 * i] = static_cast<uint8_t>(pixels[i] >> 16);
        rgb[3 * i + 1] = static_cast<uint8_t>(pixels[i] >> 8);
        rgb[3 * i + 2] = static_cast<uint8_t>(pixels[i]);
    }
    return write_png_rgb(path, w, h, rgb.data());
}

}  // namespace

// A PNG named teasreel-NNNN.png, the first free name, in the folder the
// viewer was started in (named in the message when that is not the current one).
void save_screenshot(bool as_shown) {
    char* here = getcwd(nullptr, 0);
    const std::string current = here != nullptr ? here : "";
    std::free(here);
    for (int n = 1; n <= 9999; ++n) {
        const std::string path = screenshot_path(desktop_choices.screenshot_folder, current, n);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            std::fprintf(stderr, "teasreel: cannot save a screenshot as %s: %s\n", path.c_str(), std::strerror(errno));
            return;
        }
        close(fd);
        if (write_shot(path, as_shown)) {
            std::fprintf(stderr, "teasreel: screenshot saved as %s\n", path.c_str());
        } else {
            unlink(path.c_str());
            std::fprintf(stderr, "teasreel: cannot write the screenshot %s\n", path.c_str());
        }
        return;
    }
    std::fprintf(stderr, "teasreel: no screenshot saved: teasreel-0001.png to teasreel-9999.png all exist\n");
}

void hold_text_screen() {
    using TextWindow = DesktopChoices::TextWindow;
    if (window == nullptr || video_mode != PC_MODE_TEXT || quit_status >= 0 || caught_signal != 0) return;
    if (desktop_choices.text_window == TextWindow::never) return;
    if (desktop_choices.text_window == TextWindow::automatic && isatty(STDOUT_FILENO)) return;
    bool blank = true;
    for (uint16_t cell : text_cells) blank = blank && (cell & 0xFF) == ' ';
    if (blank) return;
    std::fflush(stdout);
    showing_text = true;
    SDL_ShowWindow(window);
    SDL_RaiseWindow(window);
    window_shown = true;
    repaint = true;
    present();
    SDL_FlushEvents(SDL_KEYDOWN, SDL_MOUSEBUTTONUP);  // keys pressed before the text came
    for (;;) {
        SDL_Event event;
        if (SDL_WaitEventTimeout(&event, 100) == 1) {
            if (event.type == SDL_QUIT) return;
            if (event.type == SDL_WINDOWEVENT) {
                if (event.window.event == SDL_WINDOWEVENT_CLOSE) return;
                repaint = true;
            }
            if (event.type == SDL_MOUSEBUTTONDOWN) return;
            if (event.type == SDL_KEYDOWN && event.key.repeat == 0) {
                const SDL_Scancode code = event.key.keysym.scancode;
                const uint16_t mods = event.key.keysym.mod;
                if (code == SDL_SCANCODE_PRINTSCREEN || code == SDL_SCANCODE_F12) {
                    save_screenshot((mods & KMOD_SHIFT) != 0);
                } else if ((code == SDL_SCANCODE_RETURN || code == SDL_SCANCODE_KP_ENTER) && (mods & KMOD_ALT)) {
                    full_screen = !full_screen;
                    SDL_SetWindowFullscreen(window, full_screen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
                    repaint = true;
                } else if (code != SDL_SCANCODE_LSHIFT && code != SDL_SCANCODE_RSHIFT && code != SDL_SCANCODE_LALT &&
                           code != SDL_SCANCODE_RALT && code != SDL_SCANCODE_LCTRL && code != SDL_SCANCODE_RCTRL) {
                    return;
                }
            }
        }
        if (caught_signal != 0) return;
        present();
    }
}

}  // namespace desktop
