// anim import / export: PNG frames to the title animation (FLI) and back.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "graphics/anim.h"
#include "graphics/vga.h"
#include "platform/png_file.h"
#include "platform/sim/sim.h"
#include "tools/fli_writer.h"
#include "tools/teasreel_tool/images.h"
#include "tools/teasreel_tool/quantise.h"
#include "tools/teasreel_tool/tool.h"

namespace {

const char* import_usage =
    "usage: teasreel-tool anim import [OPTIONS] FRAME.png... OUT.DAT\n"
    "Makes the title animation (ANIM.DAT) from pictures, one a frame, in the order\n"
    "given. Indexed PNGs of 320x200 keep their own pixels and palettes (a frame may\n"
    "change colours); any other frames are fitted to the screen and quantised to one\n"
    "palette together. Each frame is stored as what changed since the one before: line\n"
    "deltas, byte runs or a plain copy, whichever is smallest, and colour chunks only\n"
    "where colours change.\n"
    "\n"
    "  --fps N               frames a second in the file's header (1..70, default 10).\n"
    "                        The show itself shows each frame for at least one tick of\n"
    "                        the PC's clock, so it plays at most 18.2 frames a second\n"
    "  --fit letterbox|crop  as for picture import (default letterbox)\n"
    "  --dither[=LEVEL]      dither the colours (LEVEL 0..1, 1 without a value)\n"
    "  --help                print this and exit\n";

const char* export_usage =
    "usage: teasreel-tool anim export IN.DAT DIR\n"
    "Writes every frame of an animation as the show's player leaves it on the screen,\n"
    "as DIR/frame_000.png, frame_001.png, ... (indexed, 320x200), and DIR/timing.txt\n"
    "with the time at which the show shows each frame and the delay the file asks for.\n";

constexpr double BIOS_TICK_HZ = 1193182.0 / 65536.0;

bool all_zero(const std::vector<uint8_t>& pixels) {
    for (uint8_t p : pixels)
        if (p != 0) return false;
    return true;
}

const std::string& smaller(const std::string& a, const std::string& b) { return b.size() < a.size() ? b : a; }

// The chunks that take the screen from one frame to the next: the colours
// that changed, then the smallest of a line delta, a byte run and a plain
// copy (a black chunk when the frame is all colour 0; nothing when no pixel
// changed).
std::string delta_frame(const fli::Frame& from, const fli::Frame& to) {
    std::string colours = fli::color_chunk(from.palette.data(), to.palette.data());
    std::string pixels;
    if (all_zero(to.pixels) && !all_zero(from.pixels)) {
        pixels = fli::black_chunk();
    } else {
        std::string delta = fli::line_delta_chunk(from.pixels.data(), to.pixels.data());
        if (!delta.empty())
            pixels = smaller(smaller(delta, fli::byte_run_chunk(to.pixels.data())), fli::copy_chunk(to.pixels.data()));
    }
    return fli::frame({colours, pixels});
}

std::string encode(const std::vector<fli::Frame>& frames, uint16_t speed) {
    std::vector<std::string> out;
    const fli::Frame& first = frames[0];
    out.push_back(fli::frame({fli::color_chunk(nullptr, first.palette.data()),
                              smaller(fli::byte_run_chunk(first.pixels.data()), fli::copy_chunk(first.pixels.data()))}));
    for (size_t i = 1; i < frames.size(); ++i) out.push_back(delta_frame(frames[i - 1], frames[i]));
    return fli::assemble(out, delta_frame(frames.back(), frames.front()), speed);
}

// Frame k as the show's own player leaves it on the simulated PC after the
// file's first k + 1 frames: the file at path, its frame count cut down in
// place. Pixels and DAC; false when the file cannot be changed.
bool play_frame(const std::string& path, int k, fli::Frame* frame) {
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    if (file == nullptr) return false;
    const unsigned char count[2] = {static_cast<unsigned char>((k + 1) & 0xFF), static_cast<unsigned char>((k + 1) >> 8)};
    bool ok = std::fseek(file, 6, SEEK_SET) == 0 && std::fwrite(count, 1, 2, file) == 2;
    ok = std::fclose(file) == 0 && ok;
    if (!ok) return false;
    sim_reset();
    play_animation(path.c_str(), screen, 0);
    frame->pixels.assign(screen, screen + fli::PIXELS);
    std::memcpy(frame->palette.data(), sim_dac(), 768);
    return true;
}

bool parse_fit_dither(int c, const char* arg, Fit* fit, float* dither, std::string* problem) {
    if (c == 'f') {
        if (std::strcmp(arg, "letterbox") == 0) *fit = Fit::letterbox;
        else if (std::strcmp(arg, "crop") == 0) *fit = Fit::crop;
        else *problem = std::string("--fit takes letterbox or crop, not '") + arg + "'";
        return problem->empty();
    }
    *dither = 1;
    if (arg == nullptr) return true;
    char* end = nullptr;
    double v = std::strtod(arg, &end);
    if (*end != '\0' || !(v >= 0 && v <= 1)) {
        *problem = std::string("--dither takes a level from 0 to 1, not '") + arg + "'";
        return false;
    }
    *dither = static_cast<float>(v);
    return true;
}

int anim_import(int argc, char** argv) {
    const std::string command = "anim import";
    static const option options[] = {{"fps", required_argument, nullptr, 'r'},
                                     {"fit", required_argument, nullptr, 'f'},
                                     {"dither", optional_argument, nullptr, 'd'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {nullptr, 0, nullptr, 0}};
    long fps = 10;
    Fit fit = Fit::letterbox;
    float dither = 0;
    std::string problem;
    int c;
    optind = 0;
    while ((c = getopt_long(argc, argv, "h", options, nullptr)) != -1) {
        switch (c) {
        case 'r':
            if (!parse_number(optarg, 1, 70, &fps))
                return usage_error(command, std::string("--fps takes 1 to 70 frames a second, not '") + optarg + "'");
            break;
        case 'f':
        case 'd':
            if (!parse_fit_dither(c, optarg, &fit, &dither, &problem)) return usage_error(command, problem);
            break;
        case 'h': std::fputs(import_usage, stdout); return 0;
        default: return usage_error(command, "bad option");
        }
    }
    int count = argc - optind - 1;
    if (count < 1) return usage_error(command, "give the frames and the file to write");
    if (count > 0xFFFF) return tool_error(command, "an animation holds at most 65535 frames");
    const std::string out = argv[argc - 1];

    std::vector<RgbaImage> rgba(count);
    std::vector<IndexedImage> indexed(count);
    bool all_indexed = true;
    {
        Progress progress("reading frames", count);
        for (int i = 0; i < count; ++i) {
            bool is_indexed = false;
            std::string error;
            if (!read_image(argv[optind + i], &rgba[i], &indexed[i], &is_indexed, &error))
                return tool_error(command, error);
            if (!is_indexed || indexed[i].width != SCREEN_WIDTH || indexed[i].height != SCREEN_HEIGHT)
                all_indexed = false;
            progress.update(i + 1);
        }
    }

    std::vector<fli::Frame> frames(count);
    if (all_indexed) {
        for (int i = 0; i < count; ++i) {
            frames[i].pixels = indexed[i].pixels;
            for (int k = 0; k < 768; ++k) frames[i].palette[k] = level_to_6bit(indexed[i].palette[k]);
        }
    } else {
        std::vector<RgbaImage> fitted;
        for (const RgbaImage& image : rgba) fitted.push_back(fit_to_screen(image, fit));
        Quantised q;
        std::string error;
        if (!quantise(fitted, FixedColours{}, dither, &q, &error)) return tool_error(command, error);
        for (int i = 0; i < count; ++i) {
            frames[i].pixels = q.pixels[i];
            std::memcpy(frames[i].palette.data(), q.palette.data(), 768);
        }
    }
    uint16_t speed = static_cast<uint16_t>((70 + fps / 2) / fps);  // FLI counts 1/70 s
    std::string bytes = encode(frames, speed);
    std::string error;
    std::string temp = out + ".tmp";
    if (!fli::write_file(temp, bytes, &error)) {
        std::remove(temp.c_str());
        return tool_error(command, error);
    }
    // What the show's player makes of it, frame by frame, or the file goes.
    {
        Progress progress("checking frames", count);
        for (int k = 0; k < count; ++k) {
            fli::Frame shown;
            if (!play_frame(temp, k, &shown) || shown.pixels != frames[k].pixels ||
                shown.palette != frames[k].palette) {
                std::remove(temp.c_str());
                return tool_error(command, out + ": the show's player would not show frame " + std::to_string(k) +
                                               " as made; nothing written");
            }
            progress.update(k + 1);
        }
    }
    if (!fli::write_file(temp, bytes, &error) || std::rename(temp.c_str(), out.c_str()) != 0) {
        std::remove(temp.c_str());
        return tool_error(command, error.empty() ? out + ": " + std::strerror(errno) : error);
    }
    if (fps > 18)
        std::fprintf(stderr, "%s %s: note: the show plays at most 18.2 frames a second, not %ld\n", TOOL_NAME,
                     command.c_str(), fps);
    return 0;
}

int anim_export(int argc, char** argv) {
    const std::string command = "anim export";
    int status = 0;
    if (!take_help_only(command, export_usage, argc, argv, &status)) return status;
    if (argc - optind != 2) return usage_error(command, "give the animation to read and the folder to write");
    const std::string in = argv[optind];
    const std::filesystem::path dir = argv[optind + 1];

    std::FILE* file = std::fopen(in.c_str(), "rb");
    if (file == nullptr) return tool_error(command, in + ": " + std::strerror(errno));
    std::string bytes;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
    std::fclose(file);
    if (bytes.size() < 128) return tool_error(command, in + ": shorter than the 128-byte header of an animation");
    int frames = static_cast<uint8_t>(bytes[6]) | static_cast<uint8_t>(bytes[7]) << 8;
    int speed = static_cast<uint8_t>(bytes[16]) | static_cast<uint8_t>(bytes[17]) << 8;
    if (frames == 0) return tool_error(command, in + ": the header counts no frames; the show plays nothing");

    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return tool_error(command, dir.string() + ": " + ec.message());
    const std::string prefix = (dir / ".prefix.fli").string();
    {
        std::string error;
        if (!fli::write_file(prefix, bytes, &error)) return tool_error(command, error);
    }
    std::string timing = "# frame, when the show shows it (one clock tick a frame), the file's own delay\n";
    Progress progress("decoding frames", frames);
    for (int k = 0; k < frames; ++k) {
        fli::Frame shown;
        if (!play_frame(prefix, k, &shown)) {
            std::remove(prefix.c_str());
            return tool_error(command, prefix + ": cannot be written");
        }
        char name[32], line[128];
        std::snprintf(name, sizeof name, "frame_%03d.png", k);
        if (!write_png_indexed((dir / name).string(), 320, 200, shown.pixels.data(), shown.palette.data())) {
            std::remove(prefix.c_str());
            return tool_error(command, (dir / name).string() + ": cannot be written");
        }
        std::snprintf(line, sizeof line, "%s %.3f s %d ms\n", name, k / BIOS_TICK_HZ,
                      static_cast<int>(speed * 1000 / 70));
        timing += line;
        progress.update(k + 1);
    }
    std::remove(prefix.c_str());
    std::string error;
    if (!fli::write_file((dir / "timing.txt").string(), timing, &error)) return tool_error(command, error);
    return 0;
}

const char* group_usage =
    "usage: teasreel-tool anim import [OPTIONS] FRAME.png... OUT.DAT\n"
    "       teasreel-tool anim export IN.DAT DIR\n"
    "(teasreel-tool anim import --help shows the options)\n";

}  // namespace

int anim_command(int argc, char** argv) {
    static const Verb verbs[] = {{"import", anim_import}, {"export", anim_export}};
    return run_verbs("anim", group_usage, argc, argv, verbs, 2);
}
