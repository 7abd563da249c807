// The real desktop machine: an SDL2 window for mode 13h, the keyboard as the
// DOS console, and the BIOS and retrace clocks from one monotonic clock.
//
// The system polls (key test, clock read) in tight loops as it did on the PC.
// Each poll here pumps the window's events and shows a frame when a retrace
// boundary has passed, and a poll that finds nothing yields the processor for
// about a millisecond, so the show stays responsive at a few percent of a core.
#include <SDL.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "platform/bios_palette.h"
#include "platform/pc.h"
#include "platform/sdl/sdl_keys.h"

namespace {

// --- clocks -------------------------------------------------------------------
// Frame boundaries (70.086 Hz) and BIOS ticks (1193182 / 65536 Hz) are both
// counted from the start of the program on one clock, so they never drift apart.
constexpr uint64_t NS = 1000000000ull;
constexpr uint64_t RETRACE_MILLIHZ = 70086;  // 70.086 Hz
constexpr uint64_t PIT_HZ = 1193182;
constexpr uint64_t POLL_YIELD_NS = 1000000;  // 1 ms
constexpr uint64_t DELAY_STEP_NS = 5000000;  // 5 ms
constexpr uint64_t EVENTS_EVERY_NS = 2000000;  // 2 ms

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
constexpr int WIDTH = 320;
constexpr int HEIGHT = 200;

uint8_t video_memory[WIDTH * HEIGHT];
uint8_t dac[768];

SDL_Window* window = nullptr;
// Frames go through a GPU renderer when there is one. A GL that rasterises
// in software (Mesa's llvmpipe in virtual machines and under Xvfb) costs
// several ms a frame; there the frame is scaled here into the window's own
// shared-memory surface, which costs well under one.
SDL_Renderer* renderer = nullptr;
SDL_Texture* texture = nullptr;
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

void open_window() {
    SDL_Rect usable;
    int width = 960, height = 720;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
        while (width > 320 && (width > usable.w || height > usable.h)) {
            width -= 320;
            height -= 240;
        }
    }
    window = SDL_CreateWindow("HUEBLOX slideshow", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                              width, height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (window == nullptr) fail("cannot open a window");
    SDL_SetWindowMinimumSize(window, 320, 240);
    SDL_StopTextInput();  // keys come from key events; no input method wanted
    window_shown = true;

    const char* asked = SDL_GetHint(SDL_HINT_RENDER_DRIVER);  // the user's choice stands
    renderer = SDL_CreateRenderer(window, -1, 0);
    if (renderer != nullptr && asked == nullptr && renders_in_software(renderer)) {
        SDL_DestroyRenderer(renderer);
        renderer = nullptr;
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        SDL_Surface* surface = SDL_GetWindowSurface(window);
        if (surface != nullptr && surface->format->BytesPerPixel == 4) return;
    }
    if (renderer == nullptr) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (renderer == nullptr) fail("cannot draw in the window");
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                WIDTH, HEIGHT);
    if (texture == nullptr) fail("cannot draw in the window");
    SDL_SetTextureScaleMode(texture, SDL_ScaleModeNearest);
}

void close_window() {
    if (texture != nullptr) SDL_DestroyTexture(texture);
    if (renderer != nullptr) SDL_DestroyRenderer(renderer);
    if (window != nullptr) SDL_DestroyWindow(window);
    texture = nullptr;
    renderer = nullptr;
    window = nullptr;
    window_shown = false;
}

// The largest 4:3 rectangle centred in an area of the given size.
SDL_Rect picture_area(int width, int height) {
    SDL_Rect area;
    if (width * 3 > height * 4) {
        area.h = height;
        area.w = height * 4 / 3;
    } else {
        area.w = width;
        area.h = width * 3 / 4;
    }
    area.x = (width - area.w) / 2;
    area.y = (height - area.h) / 2;
    return area;
}

// The surface path: nearest-pixel scaling of the frame into the window's
// 32-bit surface, black around it. When only some pixels changed under the
// same colours (the starfield moves a few dozen a frame) only their rows'
// spans are drawn and sent.
uint32_t surface_colours[256];
SDL_Rect surface_area;
int surface_w = -1, surface_h = -1;
int column_of[16384];  // source column of each column of surface_area

// Draws source row y, columns x0..x1, into its band of output rows.
SDL_Rect draw_span(SDL_Surface* surface, int y, int x0, int x1) {
    const SDL_Rect& area = surface_area;
    const int top = area.y + (y * area.h + HEIGHT - 1) / HEIGHT;
    const int bottom = area.y + ((y + 1) * area.h + HEIGHT - 1) / HEIGHT;  // exclusive
    const int left = (x0 * area.w + WIDTH - 1) / WIDTH;
    const int right = ((x1 + 1) * area.w + WIDTH - 1) / WIDTH;  // exclusive
    auto* pixels = static_cast<uint8_t*>(surface->pixels);
    const uint8_t* source = shown_video + y * WIDTH;
    uint32_t* first = nullptr;
    for (int row_y = top; row_y < bottom; ++row_y) {
        auto* row = reinterpret_cast<uint32_t*>(pixels + static_cast<size_t>(row_y) * surface->pitch) + area.x;
        if (first == nullptr) {
            for (int x = left; x < right; ++x) row[x] = surface_colours[source[column_of[x]]];
            first = row;
        } else {
            std::memcpy(row + left, first + left, static_cast<size_t>(right - left) * 4);
        }
    }
    return SDL_Rect{area.x + left, top, right - left, bottom - top};
}

void draw_whole_surface(SDL_Surface* surface) {
    surface_w = surface->w;
    surface_h = surface->h;
    surface_area = picture_area(surface->w, surface->h);
    if (surface_area.w > 16384) return;
    for (int x = 0; x < surface_area.w; ++x) column_of[x] = x * WIDTH / surface_area.w;
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
    // Black bars around the picture; the picture's own pixels are all drawn anew.
    const SDL_Rect& area = surface_area;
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
    for (int y = 0; y < HEIGHT; ++y) draw_span(surface, y, 0, WIDTH - 1);
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    SDL_UpdateWindowSurface(window);
}

// Takes the changed pixels of video memory into shown_video and draws them.
void draw_changes_into_surface(SDL_Surface* surface) {
    SDL_Rect rects[HEIGHT];
    int count = 0;
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
    for (int y = 0; y < HEIGHT; ++y) {
        uint8_t* shown = shown_video + y * WIDTH;
        const uint8_t* now = video_memory + y * WIDTH;
        if (std::memcmp(shown, now, WIDTH) == 0) continue;
        int x0 = 0, x1 = WIDTH - 1;
        while (shown[x0] == now[x0]) ++x0;
        while (shown[x1] == now[x1]) --x1;
        std::memcpy(shown + x0, now + x0, static_cast<size_t>(x1 - x0 + 1));
        SDL_Rect rect = draw_span(surface, y, x0, x1);
        if (rect.w > 0 && rect.h > 0) rects[count++] = rect;
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    if (count > 0) SDL_UpdateWindowSurfaceRects(window, rects, count);
}

// Shows video memory through the DAC, 320x200 stretched to 4:3 and centred.
void present() {
    if (!window_shown) return;
    SDL_Surface* surface = renderer == nullptr ? SDL_GetWindowSurface(window) : nullptr;
    if (renderer == nullptr && surface == nullptr) return;
    const bool colours_same = !repaint && std::memcmp(shown_dac, dac, sizeof dac) == 0;
    if (colours_same && std::memcmp(shown_video, video_memory, sizeof video_memory) == 0) return;
    if (colours_same && surface != nullptr && surface->w == surface_w && surface->h == surface_h) {
        draw_changes_into_surface(surface);
        return;
    }
    std::memcpy(shown_video, video_memory, sizeof video_memory);
    std::memcpy(shown_dac, dac, sizeof dac);
    repaint = false;

    uint32_t colours[256];
    for (int i = 0; i < 256; ++i) {
        uint8_t rgb[3];
        for (int c = 0; c < 3; ++c) rgb[c] = static_cast<uint8_t>((dac[3 * i + c] * 255 + 31) / 63);
        colours[i] = surface != nullptr ? SDL_MapRGB(surface->format, rgb[0], rgb[1], rgb[2])
                                        : 0xFF000000u | rgb[0] << 16 | rgb[1] << 8 | rgb[2];
    }
    if (surface != nullptr) {
        std::memcpy(surface_colours, colours, sizeof colours);
        draw_whole_surface(surface);
        return;
    }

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
    const SDL_Rect target = picture_area(out_w, out_h);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, texture, nullptr, &target);
    SDL_RenderPresent(renderer);
}

// --- keyboard: the BIOS type-ahead buffer -------------------------------------
constexpr int TYPE_AHEAD = 15;
uint16_t key_buffer[TYPE_AHEAD];
int key_head = 0, key_count = 0;
int pending_scan = -1;  // second byte of an extended key already half read

void store_key(uint16_t bios_key) {
    if (key_count == TYPE_AHEAD) return;  // full: the PC beeps and drops the key
    key_buffer[(key_head + key_count) % TYPE_AHEAD] = bios_key;
    ++key_count;
}

bool console_has_char() { return pending_scan >= 0 || key_count > 0; }

int take_console_char() {
    if (pending_scan >= 0) {
        int scan = pending_scan;
        pending_scan = -1;
        return scan;
    }
    uint16_t bios_key = key_buffer[key_head];
    key_head = (key_head + 1) % TYPE_AHEAD;
    --key_count;
    if ((bios_key & 0xFF) != 0) return bios_key & 0xFF;
    pending_scan = bios_key >> 8;
    return 0;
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
    // Ctrl+C and Ctrl+Break in the window end the program as Ctrl+C in the terminal does.
    if ((mods & KMOD_CTRL) && (code == SDL_SCANCODE_C || code == SDL_SCANCODE_PAUSE)) {
        caught_signal = SIGINT;
        return;
    }
    uint16_t bios_key = sdl_bios_key(code, mods);
    if (bios_key != 0) store_key(bios_key);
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
    default:
        break;
    }
}

// Takes the window's events, ends the program when asked to, and shows the
// frame of a retrace that has passed since the last one shown. The events are
// taken at most every 2 ms: the show polls far more often, and each
// look at the display connection costs a little.
void pump() {
    static uint64_t last_events = 0;
    const uint64_t now = now_ns();
    if (now - last_events >= EVENTS_EVERY_NS || last_events == 0) {
        last_events = now;
        SDL_Event event;
        while (SDL_PollEvent(&event)) handle_event(event);
    }
    if (!exiting) {
        if (caught_signal != 0) pc_exit(128 + caught_signal);
        if (quit_status >= 0) pc_exit(quit_status);
    }
    const uint64_t frame = frame_at(now);
    if (frame != last_frame) {
        last_frame = frame;
        present();
    }
}

// Sleeps at most ns, waking at the next retrace boundary to show its frame.
void yield_ns(uint64_t ns) {
    const uint64_t now = now_ns();
    uint64_t until = now + ns;
    const uint64_t boundary = frame_start(frame_at(now) + 1);
    if (boundary < until) until = boundary;
    sleep_until_ns(until);
}

}  // namespace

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
    if (first < 0 || count <= 0 || first >= 256) return;
    if (count > 256 - first) count = 256 - first;
    for (int i = 0; i < count * 3; ++i) dac[first * 3 + i] = rgb[i] & 63;  // the DAC keeps 6 bits
}

void pc_write_dac_entry(int index, uint8_t red, uint8_t green, uint8_t blue) {
    if (index < 0 || index > 255) return;
    dac[index * 3] = red & 63;
    dac[index * 3 + 1] = green & 63;
    dac[index * 3 + 2] = blue & 63;
}

bool pc_key_waiting() {
    pump();
    if (console_has_char()) return true;
    yield_ns(POLL_YIELD_NS);
    pump();
    return console_has_char();
}

int pc_read_char() {
    for (;;) {
        pump();
        if (console_has_char()) return take_console_char();
        yield_ns(POLL_YIELD_NS);
    }
}

uint32_t pc_bios_ticks() {
    static uint64_t last_read = ~0ull;
    pump();
    uint64_t ticks = ticks_at(now_ns());
    if (ticks == last_read) {  // a busy wait on the clock: give the processor back meanwhile
        const uint64_t next = tick_start(ticks + 1);
        const uint64_t now = now_ns();
        yield_ns(next > now ? (next - now < POLL_YIELD_NS ? next - now : POLL_YIELD_NS) : 0);
        pump();
        ticks = ticks_at(now_ns());
    }
    last_read = ticks;
    return static_cast<uint32_t>(ticks);
}

uint32_t pc_calendar_time() { return static_cast<uint32_t>(std::time(nullptr)); }

void pc_delay_ms(uint32_t ms) {
    const uint64_t until = now_ns() + static_cast<uint64_t>(ms) * 1000000;
    for (;;) {
        pump();
        const uint64_t now = now_ns();
        if (now >= until) break;
        yield_ns(until - now < DELAY_STEP_NS ? until - now : DELAY_STEP_NS);
    }
}

bool pc_get_ctrl_break() { return ctrl_break.load(); }
void pc_set_ctrl_break(bool on) { ctrl_break.store(on); }
