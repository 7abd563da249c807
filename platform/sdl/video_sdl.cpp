// The desktop machine's video: an SDL2 window for mode 13h, shown through the
// DAC at each retrace that finds the frame changed. Frames go through a GPU
// renderer when there is one; where GL would only rasterise in software
// (Mesa's llvmpipe in virtual machines and under Xvfb; it costs several ms a
// frame and tens of MB of libraries) they go to the window's own
// shared-memory surface (surface_sdl.cpp), well under 1 ms.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dac_store.h"
#include "platform/pc.h"
#include "platform/poll_rule.h"
#include "platform/png_file.h"
#include "platform/sdl/desktop.h"
#include "platform/sdl/desktop_machine.h"
#include "platform/trace.h"

namespace desktop {

uint8_t video_memory[WIDTH * HEIGHT];
uint8_t shown_video[WIDTH * HEIGHT];
SDL_Window* window = nullptr;
bool window_shown = false;
bool full_screen = false;
bool repaint = true;
uint64_t last_frame = 0;

void fail(const char* what) {
    std::fprintf(stderr, "teasreel: %s: %s\n", what, SDL_GetError());
    pc_exit(1);
}

namespace {

SDL_Renderer* renderer = nullptr;
SDL_Texture* texture = nullptr;         // the frame, 320x200
SDL_Texture* enlarged = nullptr;        // sharp: the frame in whole-number blocks
int enlarged_w = 0, enlarged_h = 0;

// What the window shows now, to skip frames that would show the same.
uint8_t shown_dac[DAC_BYTES];

// A GPU that can render: a DRM render node this process may open. Without
// one, GL under X11 could only be Mesa's software rasteriser.
bool render_node_present() {
    DIR* folder = opendir("/dev/dri");
    if (folder == nullptr) return false;
    bool found = false;
    while (dirent* entry = readdir(folder)) {
        if (std::strncmp(entry->d_name, "renderD", 7) != 0) continue;
        const std::string path = std::string("/dev/dri/") + entry->d_name;
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            close(fd);
            found = true;
            break;
        }
    }
    closedir(folder);
    return found;
}

bool renders_in_software(SDL_Renderer* candidate) {
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(candidate, &info) != 0) return true;
    if ((info.flags & SDL_RENDERER_ACCELERATED) == 0) return true;
    if (std::strncmp(info.name, "opengl", 6) != 0) return false;
    // The renderer's GL context is current on this thread now.
    using GetString = const unsigned char* (*)(unsigned int);
    auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    if (get_string == nullptr) return false;
    const char* name = reinterpret_cast<const char*>(get_string(0x1F01));  // GL_RENDERER
    if (name == nullptr) return false;
    return std::strstr(name, "llvmpipe") != nullptr || std::strstr(name, "softpipe") != nullptr ||
           std::strstr(name, "Software Rasterizer") != nullptr || std::strstr(name, "swrast") != nullptr;
}

SDL_Window* create_window() {
    int width = desktop_choices.window_width, height = desktop_choices.window_height;
    if (width == 0 || height == 0) {
        width = 960;
        height = 720;
        SDL_Rect usable;
        if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
            while (width > 320 && (width > usable.w || height > usable.h)) {
                width -= 320;
                height -= 240;
            }
        }
    }
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN;
    if (full_screen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_Window* created = SDL_CreateWindow("HUEBLOX slideshow", SDL_WINDOWPOS_CENTERED,
                                           SDL_WINDOWPOS_CENTERED, width, height, flags);
    if (created == nullptr) fail("cannot open a window");
    SDL_SetWindowMinimumSize(created, 320, 240);
    return created;
}

// --- the renderer path --------------------------------------------------------------
// sharp: the frame drawn in whole-number blocks into a texture, which is then
// scaled smoothly to the picture's area; nearest and integer: straight there.
void render_frame(const uint32_t* colours) {
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(texture, nullptr, &pixels, &pitch) != 0) return;
    for (int y = 0; y < HEIGHT; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(pixels) + y * pitch);
        const uint8_t* source = shown_video + y * WIDTH;
        for (int x = 0; x < WIDTH; ++x) row[x] = colours[source[x]];
    }
    SDL_UnlockTexture(texture);

    int out_w = 0, out_h = 0;
    SDL_GetRendererOutputSize(renderer, &out_w, &out_h);
    const PictureArea area = scaled_area(desktop_choices.scaling, out_w, out_h);
    const SDL_Rect target{area.x, area.y, area.w, area.h};
    SDL_Texture* shown = texture;
    if (desktop_choices.scaling == Scaling::sharp && SDL_RenderTargetSupported(renderer)) {
        const int w = WIDTH * std::max(1, area.w / WIDTH), h = HEIGHT * std::max(1, area.h / HEIGHT);
        if (enlarged == nullptr || enlarged_w != w || enlarged_h != h) {
            if (enlarged != nullptr) SDL_DestroyTexture(enlarged);
            enlarged = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h);
            enlarged_w = w;
            enlarged_h = h;
            if (enlarged != nullptr) SDL_SetTextureScaleMode(enlarged, SDL_ScaleModeLinear);
        }
        if (enlarged != nullptr && SDL_SetRenderTarget(renderer, enlarged) == 0) {
            SDL_RenderCopy(renderer, texture, nullptr, nullptr);
            SDL_SetRenderTarget(renderer, nullptr);
            shown = enlarged;
        }
    }
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, shown, nullptr, &target);
    SDL_RenderPresent(renderer);
}

}  // namespace

// Made hidden when the machine starts, before the program's clocks do: the
// first mode 13h set only shows it, as quickly as a PC set the mode, and the
// program's first frames keep their retraces.
void open_window() {
    full_screen = desktop_choices.full_screen;
    window = create_window();
    SDL_StopTextInput();  // keys come from key events; no input method wanted
    window_shown = false;

    // The user's choice of renderer stands; on X11 without a GPU no GL is
    // brought up at all. Where a render node is present but its GL still
    // turns out to be software, the window is made anew without GL, which
    // lets SDL unload the GL libraries.
    const char* asked = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    const char* driver = SDL_GetCurrentVideoDriver();
    const bool x11 = driver != nullptr && std::strcmp(driver, "x11") == 0;
    if (asked != nullptr || !x11 || render_node_present()) {
        renderer = SDL_CreateRenderer(window, -1, 0);
        if (renderer != nullptr && asked == nullptr && x11 && renders_in_software(renderer)) {
            SDL_DestroyRenderer(renderer);
            renderer = nullptr;
            SDL_DestroyWindow(window);
            window = create_window();
        }
    }
    if (renderer == nullptr) {
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        SDL_Surface* surface = SDL_GetWindowSurface(window);
        if (surface != nullptr && surface->format->BytesPerPixel == 4) {
            watch_display_connection();
            return;
        }
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    }
    if (renderer == nullptr) fail("cannot draw in the window");
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                WIDTH, HEIGHT);
    if (texture == nullptr) fail("cannot draw in the window");
    SDL_SetTextureScaleMode(texture, SDL_ScaleModeNearest);
    watch_display_connection();
}

void close_window() {
    if (enlarged != nullptr) SDL_DestroyTexture(enlarged);
    if (texture != nullptr) SDL_DestroyTexture(texture);
    if (renderer != nullptr) SDL_DestroyRenderer(renderer);
    if (window != nullptr) SDL_DestroyWindow(window);
    enlarged = nullptr;
    texture = nullptr;
    renderer = nullptr;
    window = nullptr;
    window_shown = false;
}

bool frame_waiting() {
    if (!window_shown) return false;
    return repaint || std::memcmp(shown_dac, dac_entries(), DAC_BYTES) != 0 ||
           std::memcmp(shown_video, video_memory, sizeof video_memory) != 0;
}

void present() {
    if (!window_shown) return;
    SDL_Surface* surface = renderer == nullptr ? SDL_GetWindowSurface(window) : nullptr;
    if (renderer == nullptr && surface == nullptr) return;
    const bool colours_same = !repaint && std::memcmp(shown_dac, dac_entries(), DAC_BYTES) == 0;
    if (colours_same && std::memcmp(shown_video, video_memory, sizeof video_memory) == 0) return;
    if (colours_same && surface != nullptr && surface_laid_out(surface)) {
        draw_changes_into_surface(surface);
        return;
    }
    std::memcpy(shown_video, video_memory, sizeof video_memory);
    std::memcpy(shown_dac, dac_entries(), DAC_BYTES);
    repaint = false;

    uint32_t colours[256];
    for (int i = 0; i < 256; ++i) {
        uint8_t rgb[3];
        for (int c = 0; c < 3; ++c) rgb[c] = dac_to_8bit(dac_entries()[3 * i + c]);
        colours[i] = surface != nullptr ? SDL_MapRGB(surface->format, rgb[0], rgb[1], rgb[2])
                                        : 0xFF000000u | rgb[0] << 16 | rgb[1] << 8 | rgb[2];
    }
    if (surface != nullptr) {
        draw_whole_surface(surface, colours);
        return;
    }
    render_frame(colours);
}

}  // namespace desktop

using namespace desktop;

void pc_set_video_mode(int mode) {
    poll_rule_step();
    if (trace_on()) trace_mode(now_ns(), mode);
    if (mode == PC_MODE_GRAPHICS) {
        std::memset(video_memory, 0, sizeof video_memory);
        dac_load_bios_colours();
        if (window == nullptr) open_window();
        if (!window_shown) {
            SDL_ShowWindow(window);
            window_shown = true;
        }
        repaint = true;
        present();
    } else {
        if (window_shown) {
            SDL_HideWindow(window);
            window_shown = false;
        }
        if (isatty(STDOUT_FILENO)) {
            std::fputs("\x1b[H\x1b[2J", stdout);
            std::fflush(stdout);
        }
    }
    pump();
}

uint8_t* pc_video_memory() { return video_memory; }

void pc_load_dac_block(int first, int count, const uint8_t* rgb) {
    poll_rule_step();
    dac_load_block(first, count, rgb);
    if (trace_on()) trace_dac(now_ns(), false, first, count, dac_entries());
}

void pc_write_dac_entry(int index, uint8_t red, uint8_t green, uint8_t blue) {
    poll_rule_step();
    const int entry = dac_write_entry(index, red, green, blue);
    if (trace_on()) trace_dac(now_ns(), true, entry, 1, dac_entries());
}
