// The desktop machine's video: an SDL2 window for mode 13h (and, at the end,
// the text screen), drawn by the display unit at each retrace that finds the
// frame changed. Its pixels go to the screen through a GPU renderer when
// there is one, as a texture of the window's size; where GL would only
// rasterise in software (Mesa's llvmpipe in virtual machines and under Xvfb;
// it costs several ms a frame and tens of MB of libraries) they are drawn
// straight into shared memory with the X server and sent without waiting
// for it (on X11; elsewhere into the window's own surface).
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dac_store.h"
#include "platform/display/display.h"
#include "platform/display/dos_console.h"
#include "platform/pc.h"
#include "platform/poll_rule.h"
#include "platform/png_file.h"
#include "platform/real_machine.h"
#include "platform/sdl/desktop.h"
#include "platform/sdl/desktop_machine.h"
#include "platform/trace.h"

namespace desktop {

uint8_t video_memory[WIDTH * HEIGHT];
uint16_t text_cells[TEXT_COLUMNS * TEXT_ROWS];
bool showing_text = false;
int video_mode = PC_MODE_TEXT;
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
SDL_Texture* texture = nullptr;  // the window's pixels, at its size
int texture_w = 0, texture_h = 0;
std::vector<uint32_t> pixels;    // what the texture holds

DisplayView window_display;
SDL_Surface* drawn_surface = nullptr;  // the surface the display unit drew into last

// What the window shows now, to skip frames that would show the same.
uint8_t shown_dac[DAC_BYTES];
uint16_t shown_cells[TEXT_COLUMNS * TEXT_ROWS];
bool shown_text = false;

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

// On X11 the window's pixels live in memory shared with the X server, one
// image of the window's size: the display unit draws into it, and changes go
// out without waiting for the server. Small ones with XPutImage, which copies
// the pixels into the request; whole frames and large changes (fades, the
// animation) with XShmPutImage, which the server reads from the memory and
// reports done with an event. The image is drawn into again only once that
// event has come; a frame that finds the server still reading is shown at
// the next retrace instead. (SDL's own update waits for the server at every
// frame: under load a round trip can take longer than a retrace, and the
// program would wait with it.) Copies are kept small (64 KiB a frame, the
// starfield's are a few KiB): a server that falls behind leaves them in the
// connection, and a full connection would hold the program up too.
constexpr long SEND_AT_MOST_PIXELS = 16384;
Display* x_display = nullptr;
::Window x_window = 0;
GC x_gc = nullptr;
bool x_unusable = false;  // not X11, or no shared memory: SDL's window surface instead

struct SharedImage {
    XShmSegmentInfo segment{};
    XImage* image = nullptr;
    PixelFormat format{};
    unsigned long reading_until = 0;  // the request the server is still reading it for
    bool reading = false;
};
SharedImage shared;

bool attach_failed = false;
int on_attach_error(Display*, XErrorEvent*) {
    attach_failed = true;
    return 0;
}

void forget_shared_image() {
    if (shared.image == nullptr) return;
    XShmDetach(x_display, &shared.segment);
    XSync(x_display, False);  // the server lets go before the memory does
    shmdt(shared.segment.shmaddr);
    shared.image->data = nullptr;
    XDestroyImage(shared.image);
    shared = SharedImage{};
}

int lowest_bit(unsigned long mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// The window's X connection, and whether shared memory can be had on it.
bool x_connection() {
    if (x_unusable) return false;
    if (x_display != nullptr) return true;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11 ||
        !XShmQueryExtension(info.info.x11.display)) {
        x_unusable = true;
        return false;
    }
    x_display = info.info.x11.display;
    x_window = info.info.x11.window;
    x_gc = XCreateGC(x_display, x_window, 0, nullptr);
    return true;
}

// An image of width x height in a new segment; false (and SDL's surface from
// then on) where the server cannot attach it, a remote display say.
bool make_shared_image(int width, int height) {
    forget_shared_image();
    XWindowAttributes attributes;
    if (XGetWindowAttributes(x_display, x_window, &attributes) == 0) return false;
    XImage* image = XShmCreateImage(x_display, attributes.visual, static_cast<unsigned>(attributes.depth), ZPixmap,
                                    nullptr, &shared.segment, static_cast<unsigned>(width),
                                    static_cast<unsigned>(height));
    if (image == nullptr) return false;
    if (image->bits_per_pixel != 32) {
        XDestroyImage(image);
        return false;
    }
    shared.segment.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * image->height,
                                  IPC_CREAT | 0600);
    if (shared.segment.shmid < 0) {
        XDestroyImage(image);
        return false;
    }
    shared.segment.shmaddr = static_cast<char*>(shmat(shared.segment.shmid, nullptr, 0));
    shared.segment.readOnly = False;
    if (shared.segment.shmaddr == reinterpret_cast<char*>(-1)) {
        shmctl(shared.segment.shmid, IPC_RMID, nullptr);
        XDestroyImage(image);
        return false;
    }
    image->data = shared.segment.shmaddr;
    attach_failed = false;
    XErrorHandler previous = XSetErrorHandler(on_attach_error);
    XShmAttach(x_display, &shared.segment);
    XSync(x_display, False);
    XSetErrorHandler(previous);
    shmctl(shared.segment.shmid, IPC_RMID, nullptr);  // gone once both let go
    if (attach_failed) {
        shmdt(shared.segment.shmaddr);
        image->data = nullptr;
        XDestroyImage(image);
        shared = SharedImage{};
        return false;
    }
    shared.image = image;
    shared.format = PixelFormat{lowest_bit(image->red_mask), lowest_bit(image->green_mask),
                                lowest_bit(image->blue_mask), 0};
    return true;
}

// Whether the server has read the image since the last XShmPutImage. Its
// completion event tells: whoever takes the connection's events (SDL's
// pump) brings the count of requests the server has done up to date.
bool server_done_reading() {
    if (!shared.reading) return true;
    if (static_cast<long>(LastKnownRequestProcessed(x_display) - shared.reading_until) < 0)
        XEventsQueued(x_display, QueuedAfterReading);  // what has come, without waiting
    if (static_cast<long>(LastKnownRequestProcessed(x_display) - shared.reading_until) < 0) return false;
    shared.reading = false;
    return true;
}

void send_shared(const std::vector<OutputRect>& rects) {
    long area = 0;
    for (const OutputRect& r : rects) area += static_cast<long>(r.w) * r.h;
    if (area <= SEND_AT_MOST_PIXELS) {
        for (const OutputRect& r : rects)
            XPutImage(x_display, x_window, x_gc, shared.image, r.x, r.y, r.x, r.y, static_cast<unsigned>(r.w),
                      static_cast<unsigned>(r.h));
    } else {
        for (size_t i = 0; i < rects.size(); ++i) {
            const OutputRect& r = rects[i];
            const bool last = i + 1 == rects.size();
            if (last) shared.reading_until = NextRequest(x_display);
            XShmPutImage(x_display, x_window, x_gc, shared.image, r.x, r.y, r.x, r.y, static_cast<unsigned>(r.w),
                         static_cast<unsigned>(r.h), last ? True : False);
        }
        shared.reading = true;
    }
    XFlush(x_display);
}

// Draws the frame into the shared image and sends what changed, or with
// resend the whole image (the window was exposed: the server lost its
// pixels, the image still has them). False when the window's pixels cannot
// go this way (SDL's surface is used then).
bool present_shared(const DisplayState& state, bool resend) {
    if (!x_connection()) return false;
    int width = 0, height = 0;
    SDL_GetWindowSize(window, &width, &height);
    if (width <= 0 || height <= 0) return true;
    if (shared.image == nullptr || shared.image->width != width || shared.image->height != height) {
        if (!make_shared_image(width, height)) {
            x_unusable = true;
            return false;
        }
        display_forget(&window_display);
    }
    const bool drawn = display_draw(&window_display, state, desktop_choices.scaling, shared.format,
                                    reinterpret_cast<uint32_t*>(shared.image->data), width, height,
                                    shared.image->bytes_per_line / 4);
    if (resend) send_shared({OutputRect{0, 0, width, height}});
    else if (drawn) send_shared(window_display.changed);
    return true;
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
        // Shared memory with the X server, made now, before the program's
        // clocks start (it waits for the server once).
        int width = 0, height = 0;
        SDL_GetWindowSize(window, &width, &height);
        if (x_connection()) {
            if (make_shared_image(width, height)) {
                // The picture the first mode 13h set shows (memory cleared,
                // the BIOS colours), drawn now: the set only sends it.
                display_draw(&window_display, shown_state(), desktop_choices.scaling, shared.format,
                             reinterpret_cast<uint32_t*>(shared.image->data), width, height,
                             shared.image->bytes_per_line / 4);
                watch_display_connection();
                return;
            }
            x_unusable = true;
        }
        SDL_Surface* surface = SDL_GetWindowSurface(window);
        if (surface != nullptr && surface->format->BytesPerPixel == 4) {
            watch_display_connection();
            return;
        }
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    }
    if (renderer == nullptr) fail("cannot draw in the window");
    watch_display_connection();
}

void close_window() {
    if (x_display != nullptr) {
        forget_shared_image();
        XFreeGC(x_display, x_gc);
    }
    x_display = nullptr;
    x_gc = nullptr;
    x_unusable = false;
    if (texture != nullptr) SDL_DestroyTexture(texture);
    if (renderer != nullptr) SDL_DestroyRenderer(renderer);
    if (window != nullptr) SDL_DestroyWindow(window);
    texture = nullptr;
    texture_w = texture_h = 0;
    drawn_surface = nullptr;
    display_forget(&window_display);
    renderer = nullptr;
    window = nullptr;
    window_shown = false;
}

DisplayState shown_state() {
    if (showing_text) return DisplayState{true, nullptr, nullptr, text_cells};
    return DisplayState{false, video_memory, dac_entries(), nullptr};
}

bool frame_waiting() {
    if (!window_shown) return false;
    if (repaint || showing_text != shown_text) return true;
    if (showing_text) return std::memcmp(shown_cells, text_cells, sizeof text_cells) != 0;
    return std::memcmp(shown_dac, dac_entries(), DAC_BYTES) != 0 || std::memcmp(shown_video, video_memory, sizeof video_memory) != 0;
}

void present() {
    if (!window_shown || !frame_waiting()) return;
    // The server still reads the last frame from the shared image: this one
    // is shown at the next retrace.
    if (renderer == nullptr && shared.image != nullptr && !server_done_reading()) return;
    std::memcpy(shown_video, video_memory, sizeof video_memory);
    std::memcpy(shown_dac, dac_entries(), DAC_BYTES);
    std::memcpy(shown_cells, text_cells, sizeof text_cells);
    shown_text = showing_text;
    const bool redraw = repaint;
    repaint = false;

    const DisplayState state = shown_state();
    if (renderer == nullptr) {
        if (!x_unusable) {
            if (drawn_surface != nullptr) display_forget(&window_display);
            drawn_surface = nullptr;
            if (present_shared(state, redraw)) return;
        }
        // Straight into the window's surface, and only what changed sent.
        SDL_Surface* surface = SDL_GetWindowSurface(window);
        if (surface == nullptr) return;
        if (redraw || surface != drawn_surface) display_forget(&window_display);
        drawn_surface = surface;
        const SDL_PixelFormat* f = surface->format;
        const PixelFormat format{f->Rshift, f->Gshift, f->Bshift, f->Amask};
        if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
        const bool drawn = display_draw(&window_display, state, desktop_choices.scaling, format,
                                        static_cast<uint32_t*>(surface->pixels), surface->w, surface->h,
                                        surface->pitch / 4);
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
        if (!drawn) return;
        std::vector<SDL_Rect> rects;
        for (const OutputRect& r : window_display.changed) rects.push_back(SDL_Rect{r.x, r.y, r.w, r.h});
        SDL_UpdateWindowSurfaceRects(window, rects.data(), static_cast<int>(rects.size()));
        return;
    }
    if (redraw) display_forget(&window_display);
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer, &w, &h);
    if (w <= 0 || h <= 0) return;
    if (texture == nullptr || texture_w != w || texture_h != h) {
        if (texture != nullptr) SDL_DestroyTexture(texture);
        texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
        if (texture == nullptr) fail("cannot draw in the window");
        SDL_SetTextureScaleMode(texture, SDL_ScaleModeNearest);
        texture_w = w;
        texture_h = h;
        pixels.assign(static_cast<size_t>(w) * h, 0);
        display_forget(&window_display);
    }
    if (display_draw(&window_display, state, desktop_choices.scaling, ARGB8888, pixels.data(), w, h, w)) {
        for (const OutputRect& r : window_display.changed) {
            const SDL_Rect rect{r.x, r.y, r.w, r.h};
            SDL_UpdateTexture(texture, &rect, pixels.data() + static_cast<size_t>(r.y) * w + r.x, w * 4);
        }
    }
    // A presented frame leaves the renderer's buffer undefined: the whole texture each time.
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
}

}  // namespace desktop

using namespace desktop;

void pc_set_video_mode(int mode) {
    poll_rule_step();
    if (trace_on()) trace_mode(now_ns(), mode);
    dos_console_mode(mode);
    showing_text = false;
    video_mode = mode;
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
        std::fill(std::begin(text_cells), std::end(text_cells), uint16_t{0x0720});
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
uint16_t* pc_text_cells() { return text_cells; }

void pc_load_dac_block(int first, int count, const uint8_t* rgb) { real_load_dac_block(now_ns, first, count, rgb); }

void pc_write_dac_entry(int index, uint8_t red, uint8_t green, uint8_t blue) {
    real_write_dac_entry(now_ns, index, red, green, blue);
}
