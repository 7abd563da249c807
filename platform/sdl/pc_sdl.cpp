// The real desktop machine: an SDL2 window for mode 13h, the keyboard as the
// DOS console, and the BIOS and retrace clocks from one monotonic clock.
//
// The system polls (key test, clock read) in tight loops as it did on the PC.
// Each poll here takes the window's events and shows a frame when a retrace
// boundary has passed. A poll sleeps only as poll_rule.h allows, until the
// next thing that can change what the program sees: an event of the window
// (a key), the kit's next timer tick or the next BIOS tick, or sooner to show
// the next retrace's frame when one is waiting. A waiting show wakes about
// 100 times a second and uses well under 1% of a core.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/bios_palette.h"
#include "platform/pc.h"
#include "platform/poll_rule.h"
#include "platform/png_file.h"
#include "platform/sdl/desktop.h"
#include "platform/sdl/scaling.h"
#include "platform/sdl/sdl_keys.h"
#include "platform/type_ahead.h"

DesktopChoices desktop_choices;

namespace {

// --- clocks -------------------------------------------------------------------
// Frame boundaries (70.086 Hz) and BIOS ticks (1193182 / 65536 Hz) are both
// counted from the start of the program on one clock, so they never drift apart.
constexpr uint64_t NS = 1000000000ull;
constexpr uint64_t RETRACE_MILLIHZ = 70086;  // 70.086 Hz
constexpr uint64_t PIT_HZ = 1193182;
constexpr uint64_t EVENTS_EVERY_NS = 2000000;  // 2 ms
constexpr uint64_t NEVER = ~0ull;

timespec start_time;

uint64_t now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec - start_time.tv_sec) * NS + t.tv_nsec - start_time.tv_nsec;
}

uint64_t frame_at(uint64_t ns) {
    return static_cast<uint64_t>(static_cast<unsigned __int128>(ns) * RETRACE_MILLIHZ / (NS * 1000));
}

// The first instant of frame k (rounded up to the nanosecond).
uint64_t frame_start(uint64_t k) {
    const unsigned __int128 scaled = static_cast<unsigned __int128>(k) * NS * 1000;
    return static_cast<uint64_t>((scaled + RETRACE_MILLIHZ - 1) / RETRACE_MILLIHZ);
}

uint64_t ticks_at(uint64_t ns) {
    return static_cast<uint64_t>(static_cast<unsigned __int128>(ns) * PIT_HZ / (NS * 65536));
}

uint64_t tick_start(uint64_t k) {
    const unsigned __int128 scaled = static_cast<unsigned __int128>(k) * NS * 65536;
    return static_cast<uint64_t>((scaled + PIT_HZ - 1) / PIT_HZ);
}

// Sleeps until the given instant since the start; a signal cuts it short.
void sleep_until_ns(uint64_t ns) {
    timespec until = start_time;
    until.tv_sec += static_cast<time_t>(ns / NS);
    until.tv_nsec += static_cast<long>(ns % NS);
    if (until.tv_nsec >= static_cast<long>(NS)) {
        until.tv_sec += 1;
        until.tv_nsec -= static_cast<long>(NS);
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
}

// --- the window -----------------------------------------------------------------
constexpr int WIDTH = SOURCE_WIDTH;
constexpr int HEIGHT = SOURCE_HEIGHT;

uint8_t video_memory[WIDTH * HEIGHT];
uint8_t dac[768];

SDL_Window* window = nullptr;
// Frames go through a GPU renderer when there is one. Where GL would only
// rasterise in software (Mesa's llvmpipe in virtual machines and under Xvfb;
// it costs several ms a frame and tens of MB of libraries) the frame is
// scaled here into the window's own shared-memory surface, well under 1 ms.
SDL_Renderer* renderer = nullptr;
SDL_Texture* texture = nullptr;         // the frame, 320x200
SDL_Texture* enlarged = nullptr;        // sharp: the frame in whole-number blocks
int enlarged_w = 0, enlarged_h = 0;
bool window_shown = false;
bool full_screen = false;

// What the window shows now, to skip frames that would show the same.
uint8_t shown_video[WIDTH * HEIGHT];
uint8_t shown_dac[768];
bool repaint = true;  // the window needs drawing whatever it shows (exposed, resized)
uint64_t last_frame = 0;

void fail(const char* what) {
    std::fprintf(stderr, "teasreel: %s: %s\n", what, SDL_GetError());
    pc_exit(1);
}

// The kit's timer thread wakes a wait of the main flow on a timer tick. On
// X11 the wait is a poll of the display connection and an eventfd, which the
// timer thread writes; elsewhere it is SDL's own wait, woken by an event.
Uint32 wake_event = 0;
int wake_fd = -1;
int display_fd = -1;
Display* display = nullptr;
std::atomic<bool> waiting_for_tick{false};  // set while a wait would end on a tick

void watch_display_connection() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
    display = info.info.x11.display;
    display_fd = ConnectionNumber(display);
    if (wake_fd < 0) wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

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
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (full_screen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_Window* created = SDL_CreateWindow("HUEBLOX slideshow", SDL_WINDOWPOS_CENTERED,
                                           SDL_WINDOWPOS_CENTERED, width, height, flags);
    if (created == nullptr) fail("cannot open a window");
    SDL_SetWindowMinimumSize(created, 320, 240);
    return created;
}

void open_window() {
    full_screen = desktop_choices.full_screen;
    window = create_window();
    SDL_StopTextInput();  // keys come from key events; no input method wanted
    window_shown = true;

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

// --- the surface path -------------------------------------------------------------
// The frame is scaled into the window's 32-bit surface through two axis
// tables (scaling.h): each source row is first spread across the picture's
// width (row_across), then each screen row is one such row or a blend of two.
// When only some pixels changed under the same colours (the starfield moves a
// few dozen a frame) only the screen spans they reach are drawn and sent.
uint32_t surface_colours[256];
PictureArea surface_area;
int surface_w = -1, surface_h = -1;
Scaling surface_scaling = Scaling::sharp;
std::vector<AxisStep> column_steps, row_steps;
// For each source column / row: the screen columns / rows it reaches, [begin, end).
std::vector<int> column_begin, column_end, row_begin, row_end;
std::vector<uint32_t> row_across;  // HEIGHT rows of surface_area.w pixels

// weight / 256 of b, the rest of a; each byte on its own (any 32-bit format).
inline uint32_t blend(uint32_t a, uint32_t b, uint32_t weight) {
    const uint32_t keep = 256 - weight;
    const uint32_t low = (((a & 0x00FF00FFu) * keep + (b & 0x00FF00FFu) * weight) >> 8) & 0x00FF00FFu;
    const uint32_t high = (((a >> 8) & 0x00FF00FFu) * keep + ((b >> 8) & 0x00FF00FFu) * weight) & 0xFF00FF00u;
    return low | high;
}

void reach_of(const std::vector<AxisStep>& steps, int source, std::vector<int>& begin, std::vector<int>& end) {
    begin.assign(static_cast<size_t>(source), 0);
    end.assign(static_cast<size_t>(source), 0);
    std::vector<bool> seen(static_cast<size_t>(source), false);
    for (int i = 0; i < static_cast<int>(steps.size()); ++i) {
        const int touched[2] = {steps[i].first, steps[i].weight != 0 ? steps[i].second : steps[i].first};
        for (int s : touched) {
            if (!seen[s]) begin[s] = i;
            seen[s] = true;
            end[s] = i + 1;
        }
    }
}

void lay_out_surface(SDL_Surface* surface) {
    if (surface->w == surface_w && surface->h == surface_h && surface_scaling == desktop_choices.scaling) return;
    surface_w = surface->w;
    surface_h = surface->h;
    surface_scaling = desktop_choices.scaling;
    surface_area = scaled_area(surface_scaling, surface->w, surface->h);
    column_steps.resize(static_cast<size_t>(surface_area.w));
    row_steps.resize(static_cast<size_t>(surface_area.h));
    scale_axis(surface_scaling, WIDTH, surface_area.w, column_steps.data());
    scale_axis(surface_scaling, HEIGHT, surface_area.h, row_steps.data());
    reach_of(column_steps, WIDTH, column_begin, column_end);
    reach_of(row_steps, HEIGHT, row_begin, row_end);
    row_across.assign(static_cast<size_t>(surface_area.w) * HEIGHT, 0);
}

// Source row y spread across screen columns [left, right) of the picture.
void spread_row(int y, int left, int right) {
    const uint8_t* source = shown_video + y * WIDTH;
    uint32_t* out = row_across.data() + static_cast<size_t>(y) * surface_area.w;
    for (int x = left; x < right; ++x) {
        const AxisStep& step = column_steps[x];
        const uint32_t a = surface_colours[source[step.first]];
        out[x] = step.weight == 0 ? a : blend(a, surface_colours[source[step.second]], step.weight);
    }
}

// Screen rows [top, bottom) of the picture, columns [left, right).
void draw_rows(SDL_Surface* surface, int top, int bottom, int left, int right) {
    auto* pixels = static_cast<uint8_t*>(surface->pixels);
    const size_t across = static_cast<size_t>(surface_area.w);
    for (int r = top; r < bottom; ++r) {
        const AxisStep& step = row_steps[r];
        auto* row = reinterpret_cast<uint32_t*>(pixels + static_cast<size_t>(surface_area.y + r) * surface->pitch) +
                    surface_area.x;
        const uint32_t* __restrict a = row_across.data() + step.first * across;
        if (step.weight == 0) {
            std::memcpy(row + left, a + left, static_cast<size_t>(right - left) * 4);
            continue;
        }
        // Byte by byte in 16 bits: a * keep + b * weight stays below 65536,
        // and the loop vectorises into 16-bit multiplies.
        const auto* __restrict from = reinterpret_cast<const uint8_t*>(a + left);
        const auto* __restrict to = reinterpret_cast<const uint8_t*>(row_across.data() + step.second * across + left);
        auto* __restrict out = reinterpret_cast<uint8_t*>(row + left);
        const auto weight = static_cast<uint16_t>(step.weight), keep = static_cast<uint16_t>(256 - step.weight);
        const int bytes = (right - left) * 4;
        for (int i = 0; i < bytes; ++i)
            out[i] = static_cast<uint8_t>(static_cast<uint16_t>(from[i] * keep + to[i] * weight) >> 8);
    }
}

void draw_whole_surface(SDL_Surface* surface) {
    lay_out_surface(surface);
    if (surface_area.w <= 0 || surface_area.h <= 0) return;
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
    // Black around the picture; the picture's own pixels are all drawn anew.
    const PictureArea& area = surface_area;
    auto* pixels = static_cast<uint8_t*>(surface->pixels);
    for (int y = 0; y < surface->h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(pixels + static_cast<size_t>(y) * surface->pitch);
        if (y < area.y || y >= area.y + area.h) {
            std::memset(row, 0, static_cast<size_t>(surface->w) * 4);
        } else {
            std::memset(row, 0, static_cast<size_t>(area.x) * 4);
            std::memset(row + area.x + area.w, 0, static_cast<size_t>(surface->w - area.x - area.w) * 4);
        }
    }
    for (int y = 0; y < HEIGHT; ++y) spread_row(y, 0, area.w);
    draw_rows(surface, 0, area.h, 0, area.w);
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    SDL_UpdateWindowSurface(window);
}

// Takes the changed pixels of video memory into shown_video and draws them.
void draw_changes_into_surface(SDL_Surface* surface) {
    int left[HEIGHT], right[HEIGHT];  // changed screen columns of each source row
    bool changed = false;
    for (int y = 0; y < HEIGHT; ++y) {
        left[y] = right[y] = 0;
        uint8_t* shown = shown_video + y * WIDTH;
        const uint8_t* now = video_memory + y * WIDTH;
        if (std::memcmp(shown, now, WIDTH) == 0) continue;
        int x0 = 0, x1 = WIDTH - 1;
        while (shown[x0] == now[x0]) ++x0;
        while (shown[x1] == now[x1]) --x1;
        std::memcpy(shown + x0, now + x0, static_cast<size_t>(x1 - x0 + 1));
        left[y] = column_begin[x0];
        right[y] = column_end[x1];
        spread_row(y, left[y], right[y]);
        changed = true;
    }
    if (!changed) return;
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
    SDL_Rect rects[HEIGHT];
    int count = 0;
    for (int y = 0; y < HEIGHT; ++y) {
        if (right[y] <= left[y]) continue;
        // A blended screen row also shows its neighbour's columns.
        int l = left[y], r = right[y];
        if (y > 0 && right[y - 1] > left[y - 1]) l = std::min(l, left[y - 1]), r = std::max(r, right[y - 1]);
        if (y + 1 < HEIGHT && right[y + 1] > left[y + 1]) l = std::min(l, left[y + 1]), r = std::max(r, right[y + 1]);
        draw_rows(surface, row_begin[y], row_end[y], l, r);
        rects[count++] = SDL_Rect{surface_area.x + l, surface_area.y + row_begin[y], r - l, row_end[y] - row_begin[y]};
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    if (count > 0) SDL_UpdateWindowSurfaceRects(window, rects, count);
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

// Whether video memory or the DAC differ from what the window shows.
bool frame_waiting() {
    if (!window_shown) return false;
    return repaint || std::memcmp(shown_dac, dac, sizeof dac) != 0 ||
           std::memcmp(shown_video, video_memory, sizeof video_memory) != 0;
}

// Shows video memory through the DAC, 320x200 scaled to its area.
void present() {
    if (!window_shown) return;
    SDL_Surface* surface = renderer == nullptr ? SDL_GetWindowSurface(window) : nullptr;
    if (renderer == nullptr && surface == nullptr) return;
    const bool colours_same = !repaint && std::memcmp(shown_dac, dac, sizeof dac) == 0;
    if (colours_same && std::memcmp(shown_video, video_memory, sizeof video_memory) == 0) return;
    if (colours_same && surface != nullptr && surface->w == surface_w && surface->h == surface_h &&
        surface_scaling == desktop_choices.scaling) {
        draw_changes_into_surface(surface);
        return;
    }
    std::memcpy(shown_video, video_memory, sizeof video_memory);
    std::memcpy(shown_dac, dac, sizeof dac);
    repaint = false;

    uint32_t colours[256];
    for (int i = 0; i < 256; ++i) {
        uint8_t rgb[3];
        for (int c = 0; c < 3; ++c) rgb[c] = dac_to_8bit(dac[3 * i + c]);
        colours[i] = surface != nullptr ? SDL_MapRGB(surface->format, rgb[0], rgb[1], rgb[2])
                                        : 0xFF000000u | rgb[0] << 16 | rgb[1] << 8 | rgb[2];
    }
    if (surface != nullptr) {
        std::memcpy(surface_colours, colours, sizeof colours);
        draw_whole_surface(surface);
        return;
    }
    render_frame(colours);
}

// The machine's frame as it is now (video memory through the DAC), as an
// indexed PNG named teasreel-NNNN.png, the first free name, in the folder the
// viewer was started in (named in the message when that is not the current one).
void save_screenshot() {
    std::string folder = desktop_choices.screenshot_folder;
    char* here = getcwd(nullptr, 0);
    if (here != nullptr && folder == here) folder.clear();
    std::free(here);
    if (!folder.empty() && folder.back() != '/') folder += '/';
    for (int n = 1; n <= 9999; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "teasreel-%04d.png", n);
        const std::string path = folder + name;
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            std::fprintf(stderr, "teasreel: cannot save a screenshot as %s: %s\n", path.c_str(), std::strerror(errno));
            return;
        }
        close(fd);
        if (write_png_indexed(path, WIDTH, HEIGHT, video_memory, dac)) {
            std::fprintf(stderr, "teasreel: screenshot saved as %s\n", path.c_str());
        } else {
            unlink(path.c_str());
            std::fprintf(stderr, "teasreel: cannot write the screenshot %s\n", path.c_str());
        }
        return;
    }
    std::fprintf(stderr, "teasreel: no screenshot saved: teasreel-0001.png to teasreel-9999.png all exist\n");
}

// --- ending ---------------------------------------------------------------------
volatile sig_atomic_t caught_signal = 0;
int quit_status = -1;  // set when the window was closed
bool exiting = false;

constexpr int MAX_EXIT_HOOKS = 16;
void (*exit_hooks[MAX_EXIT_HOOKS])();
int exit_hook_count = 0;

std::atomic<bool> ctrl_break{false};

extern "C" void on_signal(int number) { caught_signal = number; }

// Last registered first; each runs once.
extern "C" void run_exit_hooks() {
    exiting = true;
    while (exit_hook_count > 0) exit_hooks[--exit_hook_count]();
}

void handle_key(const SDL_KeyboardEvent& key) {
    const SDL_Scancode code = key.keysym.scancode;
    const uint16_t mods = key.keysym.mod;
    if ((code == SDL_SCANCODE_RETURN || code == SDL_SCANCODE_KP_ENTER) && (mods & KMOD_ALT)) {
        if (key.repeat == 0) {
            full_screen = !full_screen;
            SDL_SetWindowFullscreen(window, full_screen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
            repaint = true;
        }
        return;
    }
    // PrintScreen and F12 belong to the machine: a screenshot, never a key for the show.
    if (code == SDL_SCANCODE_PRINTSCREEN || code == SDL_SCANCODE_F12) {
        if (key.repeat == 0) save_screenshot();
        return;
    }
    // Ctrl+C and Ctrl+Break in the window end the program as Ctrl+C in the terminal does.
    if ((mods & KMOD_CTRL) && (code == SDL_SCANCODE_C || code == SDL_SCANCODE_PAUSE)) {
        caught_signal = SIGINT;
        return;
    }
    uint16_t bios_key = sdl_bios_key(code, mods);
    if (bios_key != 0) type_ahead_store(bios_key);
}

void handle_event(const SDL_Event& event) {
    switch (event.type) {
    case SDL_QUIT:
        quit_status = 0;
        break;
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) quit_status = 0;
        else repaint = true;  // exposed, resized, shown, ...: draw again
        break;
    case SDL_KEYDOWN:
        handle_key(event.key);
        break;
    case SDL_MOUSEMOTION:  // nothing to do, and no reason to draw again
        break;
    default:
        break;
    }
}

// Ends the program when a signal or the window asked for it.
void end_if_asked() {
    if (exiting) return;
    if (caught_signal != 0) pc_exit(128 + caught_signal);
    if (quit_status >= 0) pc_exit(quit_status);
}

// Takes the window's events, ends the program when asked to, and shows the
// frame of a retrace that has passed since the last one shown. The events are
// taken at most every 2 ms: the show polls far more often, and each
// look at the display connection costs a little.
uint64_t events_taken_at = 0;  // when the window's events were last taken (or known to be none)

void pump() {
    const uint64_t now = now_ns();
    if (now - events_taken_at >= EVENTS_EVERY_NS || events_taken_at == 0) {
        events_taken_at = now;
        SDL_Event event;
        while (SDL_PollEvent(&event)) handle_event(event);
    }
    end_if_asked();
    const uint64_t frame = frame_at(now);
    if (frame != last_frame) {
        last_frame = frame;
        present();
    }
}

// Sleeps until an event of the window, a timer tick (when timer_ticks) or
// ms milliseconds have passed; true when an event or a tick ended it.
bool wait_for_window(int ms, bool timer_ticks) {
    if (display_fd < 0 || wake_fd < 0) {
        if (timer_ticks && wake_event != 0) waiting_for_tick.store(true);
        SDL_Event event;
        const bool woken = SDL_WaitEventTimeout(&event, ms) == 1;
        waiting_for_tick.store(false);
        if (woken) handle_event(event);
        return woken;
    }
    // Events already read (by SDL, or by Xlib while it waited for a reply)
    // are taken first; then only new data on the connection can bring one.
    if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) || XEventsQueued(display, QueuedAlready) > 0) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) handle_event(event);
        return true;
    }
    if (timer_ticks) waiting_for_tick.store(true);
    pollfd watched[2] = {{display_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const int ready = poll(watched, timer_ticks ? 2 : 1, ms);
    waiting_for_tick.store(false);
    uint64_t count;
    if (read(wake_fd, &count, sizeof count) < 0) count = 0;  // none waiting: EAGAIN
    // Nothing came on the connection: the next pump need not look for events.
    if (ready >= 0 && (watched[0].revents & POLLIN) == 0) events_taken_at = now_ns();
    return ready > 0;
}

// What can end a wait besides an event of the window and a frame to show:
// nothing else, or (a poll's sleep) the next BIOS tick and the kit's next timer tick.
enum class Until { event, change };

// A wait for the kit's timer tick still ends after this long, should no timer
// run; any wait after a second (a poll that sees nothing new costs nothing).
constexpr uint64_t TIMER_TICK_AT_MOST_NS = 100000000;  // 100 ms
constexpr uint64_t WAIT_AT_MOST_NS = 1000000000;       // 1 s

// Sleeps until something can change what a poll finds: an event of the window,
// the next retrace when a frame waits to be shown, and with Until::change the
// next BIOS tick and the kit's next timer tick; or until, whichever comes first.
void wait_for_change(uint64_t until, Until what) {
    const uint64_t now = now_ns();
    uint64_t next = std::min(until, now + WAIT_AT_MOST_NS);
    const bool timer_ticks = what == Until::change;
    if (timer_ticks) next = std::min({next, tick_start(ticks_at(now) + 1), now + TIMER_TICK_AT_MOST_NS});
    if (frame_waiting()) next = std::min(next, frame_start(frame_at(now) + 1));
    if (next <= now) return;
    // Without a window there are no events, and SDL would poll for them.
    const uint64_t ms = (next - now) / 1000000;
    if (window != nullptr && ms > 0 && wait_for_window(static_cast<int>(ms), timer_ticks)) return;
    // The last part of the wait, under a millisecond, to the nanosecond.
    sleep_until_ns(next);
}

}  // namespace

void desktop_timer_ticked() {
    if (!waiting_for_tick.exchange(false)) return;
    if (wake_fd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(wake_fd, &one, sizeof one);  // only fails when full
    } else {
        SDL_Event event;
        std::memset(&event, 0, sizeof event);
        event.type = wake_event;
        SDL_PushEvent(&event);
    }
}

// --- the PC layer -----------------------------------------------------------------

void pc_start() {
    clock_gettime(CLOCK_MONOTONIC, &start_time);
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "teasreel: cannot open the display: %s\n", SDL_GetError());
        std::exit(1);
    }
    // SDL falls back to drawing into nothing when no display is found; a
    // show nobody can see is only wanted when asked for by name.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (std::getenv("SDL_VIDEODRIVER") == nullptr && driver != nullptr &&
        (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
        std::fprintf(stderr, "teasreel: no display found (is DISPLAY set? without one, use xvfb-run)\n");
        SDL_Quit();
        std::exit(1);
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);  // the terminal it was started from went away
    // An exit past pc_exit (Xlib ends the process when the display goes away)
    // still stops the kit's threads and audio before static objects are torn down.
    std::atexit(run_exit_hooks);
    std::memcpy(dac, bios_default_dac, sizeof dac);
    const Uint32 registered = SDL_RegisterEvents(1);
    if (registered != static_cast<Uint32>(-1)) wake_event = registered;
}

void pc_at_exit(void (*fn)()) {
    if (fn == nullptr) return;
    for (int i = 0; i < exit_hook_count; ++i)
        if (exit_hooks[i] == fn) return;  // a kit started twice still stops once
    if (exit_hook_count < MAX_EXIT_HOOKS) exit_hooks[exit_hook_count++] = fn;
}

void pc_exit(int status) {
    if (exiting) {  // an exit hook that exits itself: the rest still gets done
        std::fflush(stdout);
        std::_Exit(status);
    }
    run_exit_hooks();
    close_window();
    SDL_Quit();
    std::fflush(stdout);
    std::exit(status);
}

void pc_set_video_mode(int mode) {
    poll_rule_step();
    if (mode == PC_MODE_GRAPHICS) {
        std::memset(video_memory, 0, sizeof video_memory);
        std::memcpy(dac, bios_default_dac, sizeof dac);
        if (window == nullptr) {
            open_window();
        } else if (!window_shown) {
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

void pc_wait_retrace() {
    poll_rule_step();
    const uint64_t next = frame_at(now_ns()) + 1;
    const uint64_t when = frame_start(next);
    for (uint64_t now = now_ns(); now < when; now = now_ns()) {
        sleep_until_ns(when);
        if (caught_signal != 0) break;
    }
    last_frame = frame_at(now_ns());
    present();
    pump();
}

void pc_load_dac_block(int first, int count, const uint8_t* rgb) {
    poll_rule_step();
    if (first < 0 || count <= 0 || first >= 256) return;
    if (count > 256 - first) count = 256 - first;
    for (int i = 0; i < count * 3; ++i) dac[first * 3 + i] = rgb[i] & 63;  // the DAC keeps 6 bits
}

void pc_write_dac_entry(int index, uint8_t red, uint8_t green, uint8_t blue) {
    poll_rule_step();
    if (index < 0 || index > 255) return;
    dac[index * 3] = red & 63;
    dac[index * 3 + 1] = green & 63;
    dac[index * 3 + 2] = blue & 63;
}

bool pc_key_waiting() {
    pump();
    if (type_ahead_console_has_char()) return true;
    if (!poll_may_sleep(Poll::key_test, 0)) return false;
    wait_for_change(NEVER, Until::change);
    pump();
    return type_ahead_console_has_char();
}

int pc_read_char() {
    poll_rule_step();
    for (;;) {
        pump();
        if (type_ahead_console_has_char()) return type_ahead_take_console_char();
        wait_for_change(NEVER, Until::event);
    }
}

uint32_t pc_bios_ticks() {
    pump();
    uint64_t ticks = ticks_at(now_ns());
    if (poll_may_sleep(Poll::clock_read, ticks)) {  // a busy wait on the clock
        wait_for_change(NEVER, Until::change);
        pump();
        ticks = ticks_at(now_ns());
    }
    return static_cast<uint32_t>(ticks);
}

uint32_t pc_calendar_time() { return static_cast<uint32_t>(std::time(nullptr)); }

void pc_delay_ms(uint32_t ms) {
    poll_rule_step();
    const uint64_t until = now_ns() + static_cast<uint64_t>(ms) * 1000000;
    for (;;) {
        pump();
        if (now_ns() >= until) break;
        wait_for_change(until, Until::event);
    }
}

bool pc_get_ctrl_break() { return ctrl_break.load(); }
void pc_set_ctrl_break(bool on) { ctrl_break.store(on); }
