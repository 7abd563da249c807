// anim import / export: PNG frames to the title animation (FLI) and back.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>
#include <unistd.h>

#include "graphics/anim.h"
#include "graphics/vga.h"
#include "platform/pc_clocks.h"
#include "platform/png_file.h"
#include "platform/sim/sim.h"
#include "tools/fli_writer.h"
#include "tools/teasreel_tool/images.h"
#include "tools/teasreel_tool/quantise.h"
#include "tools/teasreel_tool/tool.h"
#include "tools/teasreel_tool/video.h"

namespace {

const char* import_usage =
    "usage: teasreel-tool anim import [OPTIONS] FRAME... OUT.DAT\n"
    "       teasreel-tool anim import [OPTIONS] VIDEO OUT.DAT\n"
    "       teasreel-tool anim import [OPTIONS] DIR/timing.txt OUT.DAT\n"
    "Makes the title animation (ANIM.DAT) from pictures (PNG or JPEG, one a frame, in\n"
    "the order given), from an animated GIF or any video FFmpeg reads, or from the\n"
    "frames and times that anim export wrote (timing.txt, edited or not).\n"
    "The show shows one frame a tick of the PC's clock, 18.2 a second: a video is\n"
    "taken at those ticks, and a slower --fps shows each picture for as many ticks\n"
    "as it lasts. Indexed PNGs of 320x200 keep their own pixels and palettes (a frame\n"
    "may change colours); all other frames are fitted to the screen and quantised to\n"
    "one palette together.\n"
    "\n"
    "After the animation the show flashes colour 0: every pixel of colour 0 in the\n"
    "last frame lights up grey and dims again. Colour 0 is the darkest colour of the\n"
    "frames unless --colour-0 background keeps it for the letterbox bars alone.\n"
    "\n"
    "  --fps N               pictures a second, more than 0 and up to 18.2 (default\n"
    "                        18.2: one a tick); not for a video\n"
    "  --start S             of a video: begin S seconds in (default 0)\n"
    "  --length S            of a video: take S seconds (default: to its end, at\n"
    "                        most 30 s)\n"
    "  --fit letterbox|crop  as for picture import (default letterbox)\n"
    "  --dither[=LEVEL]      dither the colours (LEVEL 0..1, 1 without a value)\n"
    "  --colour-0 darkest|background  what colour 0 is: the darkest colour of the\n"
    "                        frames (default), or black for the bars that letterbox\n"
    "                        leaves and for nothing else\n"
    "  --help                print this and exit\n";

const char* export_usage =
    "usage: teasreel-tool anim export IN.DAT DIR\n"
    "Writes every frame of an animation as the show's player leaves it on the screen,\n"
    "as DIR/frame_00001.png, frame_00002.png, ... (indexed, 320x200), and\n"
    "DIR/timing.txt with the time at which the show shows each frame and the delay\n"
    "the file asks for. anim import DIR/timing.txt OUT.DAT makes it again.\n";

constexpr double MOST_FPS = 18.2;
constexpr double LONGEST_VIDEO = 30;  // seconds of a video taken without --length

bool all_zero(const std::vector<uint8_t>& pixels) {
    for (uint8_t p : pixels)
        if (p != 0) return false;
    return true;
}

// Returns a reference to one of its arguments, and a on a tie. The callers pass temporaries, so
// the result has to be copied or used within the same expression.
const std::string& smaller(const std::string& a, const std::string& b) { return b.size() < a.size() ? b : a; }

// The chunks that take the screen from one frame to the next: the colours
// that changed, then the smallest of a line delta, a byte run and a plain
// copy (a black chunk when the frame is all colour 0; nothing when no pixel
// changed).
std::string delta_frame(const fli::Frame& from, const fli::Frame& to) {
    std::string colours = fli::color_chunk(from.palette.data(), to.palette.data());
    std::string pixels;
    // The black chunk needs a change to make: when both frames are all colour 0, the other branch
    // finds an empty delta and stores no pixels.
    if (all_zero(to.pixels) && !all_zero(from.pixels)) {
        pixels = fli::black_chunk();
    } else {
        std::string delta = fli::line_delta_chunk(from.pixels.data(), to.pixels.data());
        // An empty delta means that no pixel changed. It would win in smaller() anyway, but
        // testing it first saves building the other two chunks for each repeated frame.
        if (!delta.empty())
            pixels = smaller(smaller(delta, fli::byte_run_chunk(to.pixels.data())), fli::copy_chunk(to.pixels.data()));
    }
    return fli::frame({colours, pixels});
}

// Turns the list of full frames into the file's bytes. The first frame is stored whole, as there
// is nothing before it to differ from; each later one holds the changes from its neighbour. The
// list must not be empty, since frames[0] is read at once.
std::string encode(const std::vector<fli::Frame>& frames, uint16_t speed) {
    std::vector<std::string> out;
    const fli::Frame& first = frames[0];
    out.push_back(fli::frame({fli::color_chunk(nullptr, first.palette.data()),
                              smaller(fli::byte_run_chunk(first.pixels.data()), fli::copy_chunk(first.pixels.data()))}));
    for (size_t i = 1; i < frames.size(); ++i) out.push_back(delta_frame(frames[i - 1], frames[i]));
    // The step from the last frame back to the first is handed over apart from the list, as FLI
    // keeps such a ring frame after the counted ones.
    return fli::assemble(out, delta_frame(frames.back(), frames.front()), speed);
}

// Frame k as the show's own player leaves it on the simulated PC after the
// file's first k + 1 frames: the file at path, its frame count cut down in
// place. Pixels and DAC; false when the file cannot be changed.
bool play_frame(const std::string& path, int k, fli::Frame* frame) {
    // "r+b" changes bytes in place; "wb" would empty the file that is about to be played.
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    if (file == nullptr) return false;
    // The frame count is two bytes at offset 6 of the header, low byte first: k = 299 means 300
    // frames, stored as 0x2C 0x01.
    const unsigned char count[2] = {static_cast<unsigned char>((k + 1) & 0xFF), static_cast<unsigned char>((k + 1) >> 8)};
    bool ok = std::fseek(file, 6, SEEK_SET) == 0 && std::fwrite(count, 1, 2, file) == 2;
    ok = std::fclose(file) == 0 && ok;
    if (!ok) return false;
    sim_reset();
    // Plays from the first frame each time, because later frames hold just changes. Frame k
    // therefore costs k + 1 frames of decoding, which adds up when a caller walks through a long
    // file.
    play_animation(path.c_str(), screen, 0);
    // The screen is shared and the next call draws over it, so the result is copied out here.
    frame->pixels.assign(screen, screen + fli::PIXELS);
    std::memcpy(frame->palette.data(), sim_dac(), 768);
    return true;
}

bool parse_fit_dither(int c, const char* arg, Fit* fit, float* dither, std::string* problem) {
    if (c == 'f') {
        if (std::strcmp(arg, "letterbox") == 0) *fit = Fit::letterbox;
        else if (std::strcmp(arg, "crop") == 0) *fit = Fit::crop;
        else *problem = std::string("--fit takes letterbox or crop, not '") + arg + "'";
        // An empty problem stands for success, so the string must be empty on entry. anim_import
        // keeps to that by returning at the first problem.
        return problem->empty();
    }
    *dither = 1;
    // The level is optional, and getopt_long then passes a null pointer for a bare --dither; the 1
    // set above stands.
    if (arg == nullptr) return true;
    char* end = nullptr;
    double v = std::strtod(arg, &end);
    // Written as a negated range so that "nan", which strtod accepts, is refused as well.
    if (*end != '\0' || !(v >= 0 && v <= 1)) {
        *problem = std::string("--dither takes a level from 0 to 1, not '") + arg + "'";
        return false;
    }
    *dither = static_cast<float>(v);
    return true;
}

// A frame list from timing.txt as anim export writes it: "NAME WHEN s DELAY ms"
// lines (and # comments), the names beside the file. *ticks gets how many
// clock ticks each frame stays, from the times of the frames after it.
bool read_timing(const std::string& path, std::vector<std::string>* names, std::vector<int>* ticks,
                 std::string* error) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    // Names are taken relative to the folder of timing.txt, not to the working directory, so an
    // exported folder can be imported from anywhere.
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::vector<double> when;
    char line[1024];
    int number = 0;
    while (std::fgets(line, sizeof line, file) != nullptr) {
        ++number;
        char name[512];
        double seconds = 0;
        if (line[0] == '#' || line[0] == '\n') continue;
        // The width 511 leaves room for the terminator in name. The count reaches 2 once the name
        // and the time are read, so the delay at the end of the line has no influence. Equal times
        // pass; a time before the previous one does not.
        if (std::sscanf(line, "%511s %lf s", name, &seconds) != 2 || !(seconds >= 0) ||
            (!when.empty() && seconds < when.back())) {
            std::fclose(file);
            *error = path + ": line " + std::to_string(number) +
                     " is not \"NAME SECONDS s ...\" with the times in order";
            return false;
        }
        names->push_back((folder / name).string());
        when.push_back(seconds);
    }
    std::fclose(file);
    if (names->empty()) {
        *error = path + ": names no frames";
        return false;
    }
    // Rounds the absolute times to ticks and takes differences, so rounding errors do not add up
    // over a long list. At about 18.2 ticks a second, the times 0, 0.055 and 0.165 fall on ticks
    // 0, 1 and 3: the first picture stays 1 tick, the second 2. The last has no successor and gets
    // 1.
    for (size_t i = 0; i < when.size(); ++i) {
        long from = std::lround(when[i] * BIOS_TICK_HZ);
        long to = i + 1 < when.size() ? std::lround(when[i + 1] * BIOS_TICK_HZ) : from + 1;
        // Two times within the same tick would give 0 and lose the picture; it gets one tick
        // instead, which moves the later ones back.
        ticks->push_back(static_cast<int>(std::max(1L, to - from)));
    }
    return true;
}

bool parse_seconds(const char* text, double* value) {
    char* end = nullptr;
    double v = std::strtod(text, &end);
    // Refuses empty text, trailing characters, "nan" and more than a day. *value is left alone on
    // failure.
    if (end == text || *end != '\0' || !(v >= 0 && v <= 86400)) return false;
    *value = v;
    return true;
}

// Works in stages: read the options, collect the pictures with the ticks each one stays, bring
// them to 8-bit pixels with a 6-bit palette, repeat them to one frame a tick, encode, play the
// result back, and only then replace the output file. names, ticks, rgba and indexed run in
// parallel by picture, except that a video fills no names.
int anim_import(int argc, char** argv) {
    const std::string command = "anim import";
    static const option options[] = {{"fps", required_argument, nullptr, 'r'},
                                     {"start", required_argument, nullptr, 's'},
                                     {"length", required_argument, nullptr, 'l'},
                                     {"fit", required_argument, nullptr, 'f'},
                                     {"dither", optional_argument, nullptr, 'd'},
                                     {"colour-0", required_argument, nullptr, '0'},
                                     {"color-0", required_argument, nullptr, '0'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {nullptr, 0, nullptr, 0}};
    // These values mean "not given". start needs -1 because --start 0 is valid, and must still be
    // noticed and refused when the input is not a video.
    double fps = 0, start = -1, length = -1;
    bool background_0 = false;
    Fit fit = Fit::letterbox;
    float dither = 0;
    std::string problem;
    int c;
    // Zero, not 1, makes GNU getopt_long start afresh, whatever an earlier scan of another
    // argument list left behind.
    optind = 0;
    while ((c = getopt_long(argc, argv, "h", options, nullptr)) != -1) {
        switch (c) {
        case 'r': {
            char* end = nullptr;
            fps = std::strtod(optarg, &end);
            if (end == optarg || *end != '\0' || !(fps > 0 && fps <= MOST_FPS + 1e-9)) {
                char text[200];
                std::snprintf(text, sizeof text,
                              "--fps takes more than 0 and up to %.1f frames a second, not '%s': the show shows one "
                              "frame a tick of the PC's clock, %.1f a second",
                              MOST_FPS, optarg, BIOS_TICK_HZ);
                return usage_error(command, text);
            }
            break;
        }
        case 's':
        case 'l':
            // Both options share the parser, but a length of 0 is refused as it would take
            // nothing, while a start of 0 is fine.
            if (!parse_seconds(optarg, c == 's' ? &start : &length) || (c == 'l' && length <= 0))
                return usage_error(command, std::string(c == 's' ? "--start" : "--length") +
                                                " takes seconds" + (c == 'l' ? ", more than 0" : "") + ", not '" + optarg + "'");
            break;
        case '0':
            if (std::strcmp(optarg, "background") == 0) background_0 = true;
            else if (std::strcmp(optarg, "darkest") == 0) background_0 = false;
            else return usage_error(command, std::string("--colour-0 takes darkest or background, not '") + optarg + "'");
            break;
        case 'f':
        case 'd':
            if (!parse_fit_dither(c, optarg, &fit, &dither, &problem)) return usage_error(command, problem);
            break;
        case 'h': std::fputs(import_usage, stdout); return 0;
        default: return usage_error(command, "bad option");
        }
    }
    // getopt_long has moved the operands behind the options, so the last argument is the output
    // and the rest are inputs: three frames and OUT.DAT give 4 operands and given = 3.
    int given = argc - optind - 1;
    if (given < 1) return usage_error(command, "give the frames and the file to write");
    const std::string out = argv[argc - 1];

    // What the frames are: pictures, a video, or a timing.txt.
    std::vector<std::string> names;
    std::vector<int> ticks;  // clock ticks each picture stays
    std::vector<RgbaImage> rgba;
    std::vector<IndexedImage> indexed;
    bool all_indexed = true;
    std::string error;
    int video_width = 0, video_height = 0;  // a video's frames come fitted already
    std::string first = argv[optind];
    // A folder as the sole input stands for the timing.txt inside it. With two or more inputs,
    // each is read as a picture, whatever its name.
    if (given == 1 && std::filesystem::is_directory(first)) first = (std::filesystem::path(first) / "timing.txt").string();
    const bool timing = given == 1 && std::filesystem::path(first).filename() == "timing.txt";
    const bool video = given == 1 && !timing && is_video_file(first);
    if (video) {
        if (fps > 0) return usage_error(command, "--fps is for pictures; a video is taken at the show's clock");
        VideoClip clip;
        double take = length > 0 ? length : LONGEST_VIDEO;
        size_t most = static_cast<size_t>(std::ceil(take * BIOS_TICK_HZ)) + 1;
        // The header stores the frame count in 16 bits, so a longer clip is refused before any of
        // it is decoded.
        if (most > 0xFFFF) return usage_error(command, "--length: an animation holds at most 65535 frames (an hour)");
        if (!read_video(first, start > 0 ? start : 0, take, fit, most, &clip, &error)) return tool_error(command, error);
        // Speaks up only when the default limit cut the video; a cut that --length asked for is no
        // surprise.
        if (length < 0 && clip.cut)
            std::fprintf(stderr, "%s %s: note: took the first %.0f s of %s (--length takes more)\n", TOOL_NAME,
                         command.c_str(), LONGEST_VIDEO, first.c_str());
        rgba = std::move(clip.frames);
        // The frames arrive already fitted to the screen, so the video's own size is kept: the
        // search for the letterbox bars below needs it.
        video_width = clip.width, video_height = clip.height;
        indexed.resize(rgba.size());
        ticks.assign(rgba.size(), 1);
        all_indexed = false;
    } else {
        if (start >= 0 || length > 0) return usage_error(command, "--start and --length are for a video");
        if (timing) {
            if (fps > 0) return usage_error(command, "--fps and timing.txt: the times are in timing.txt");
            if (!read_timing(first, &names, &ticks, &error)) return tool_error(command, error);
        } else {
            for (int i = 0; i < given; ++i) names.push_back(argv[optind + i]);
            // Picture i from tick round(i * clock / fps).
            double per = fps > 0 ? BIOS_TICK_HZ / fps : 1.0;
            // Differences of rounded positions spread the uneven ticks. With --fps 12 a picture
            // lasts about 1.52 ticks, the boundaries fall on 0, 2, 3, 5 and 6, and the pictures
            // stay 2, 1, 2 and 1 ticks.
            for (size_t i = 0; i < names.size(); ++i)
                ticks.push_back(static_cast<int>(std::max(1L, std::lround((i + 1) * per) - std::lround(i * per))));
        }
        rgba.resize(names.size());
        indexed.resize(names.size());
        Progress progress("reading frames", names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            bool is_indexed = false;
            if (!read_image(names[i], &rgba[i], &indexed[i], &is_indexed, &error)) return tool_error(command, error);
            // A single picture that is not indexed or not of screen size sends the whole set
            // through the quantiser, the indexed ones included.
            if (!is_indexed || indexed[i].width != SCREEN_WIDTH || indexed[i].height != SCREEN_HEIGHT)
                all_indexed = false;
            progress.update(i + 1);
        }
    }
    // Added up before the pictures are repeated, so an overlong animation is refused without first
    // building all its frames in memory.
    long total = 0;
    for (int t : ticks) total += t;
    if (total > 0xFFFF)
        return tool_error(command, "that is " + std::to_string(total) +
                                       " frames at one a clock tick; an animation holds at most 65535");
    if (background_0 && all_indexed)
        return usage_error(command, "--colour-0 background: indexed 320x200 frames keep their own pixels; "
                                    "give other frames, or give colour 0 only to the background yourself");

    std::vector<fli::Frame> pictures(rgba.size());
    if (all_indexed) {
        for (size_t i = 0; i < rgba.size(); ++i) {
            pictures[i].pixels = indexed[i].pixels;
            // The palettes go down to the 6-bit levels of the VGA DAC. The check further down
            // compares them with the DAC after playing, so 8-bit levels would not match.
            for (int k = 0; k < 768; ++k) pictures[i].palette[k] = level_to_6bit(indexed[i].palette[k]);
        }
    } else {
        std::vector<RgbaImage> fitted;
        std::vector<std::vector<bool>> bars;  // the pixels letterbox leaves: no picture there
        for (const RgbaImage& image : rgba) {
            fitted.push_back(video_width > 0 ? image : fit_to_screen(image, fit));
            // The picture's own shape, all white, fitted the same way: what stays black is bars.
            RgbaImage white;
            // For a video the white picture takes the size before fitting; the size of the fitted
            // frame would show no bars.
            white.width = video_width > 0 ? video_width : image.width;
            white.height = video_width > 0 ? video_height : image.height;
            white.rgba.assign(static_cast<size_t>(white.width) * white.height * 4, 255);
            RgbaImage shape = fit_to_screen(white, fit);
            std::vector<bool> bar(SCREEN_PIXELS);
            // One byte of each RGBA pixel is enough, as the shape is made from white. Dark parts
            // of the real picture are not mistaken for bars, because its colours play no part
            // here.
            for (int k = 0; k < SCREEN_PIXELS; ++k) bar[k] = shape.rgba[k * 4] == 0;
            bars.push_back(std::move(bar));
        }
        // The fitted copies are all that is needed from here on; this frees the originals before
        // the quantiser runs.
        rgba.clear();
        FixedColours fixed;
        if (background_0) fixed.set(0, 0, 0, 0);
        Quantised q;
        if (!quantise(fitted, fixed, dither, &q, &error)) return tool_error(command, error);
        for (size_t i = 0; i < fitted.size(); ++i) {
            pictures[i].pixels = q.pixels[i];
            // Sets the bars to colour 0 whatever the quantiser or its dithering put there, so that
            // they flash as one even area.
            if (background_0)
                for (int k = 0; k < SCREEN_PIXELS; ++k)
                    if (bars[i][k]) pictures[i].pixels[k] = 0;
            // All pictures share one palette here, so the frames after the first have no colour
            // changes to store.
            std::memcpy(pictures[i].palette.data(), q.palette.data(), 768);
        }
    }
    // One frame a clock tick: a picture that lasts several ticks is repeated
    // (as an empty frame: nothing changes).
    std::vector<fli::Frame> frames;
    for (size_t i = 0; i < pictures.size(); ++i)
        for (int t = 0; t < ticks[i]; ++t) frames.push_back(pictures[i]);
    pictures.clear();
    const int count = static_cast<int>(frames.size());
    // 70 / 18.2 is about 3.85 and rounds to 4, a delay of some 57 ms against a tick of 55 ms.
    const uint16_t speed = static_cast<uint16_t>(std::lround(70 / BIOS_TICK_HZ));  // FLI counts 1/70 s
    std::string bytes = encode(frames, speed);
    // What the show's player makes of it, frame by frame (of a long one, a
    // hundred frames through it and the last), before it goes in place.
    {
        // Each check replays the file from its start, so checking all frames of a long one would
        // take time that grows with the square of its length. Up to 100 frames all are checked;
        // with 250 the step is 250 / 100 + 1 = 3, which gives frames 0, 3, 6 and so on to 249.
        std::vector<int> checked;
        for (int k = 0; k < count; ++k)
            if (count <= 100 || k % (count / 100 + 1) == 0 || k == count - 1) checked.push_back(k);
        const std::filesystem::path folder = std::filesystem::path(out).parent_path();
        char temp[4096];
        // mkstemp writes the chosen name over the X's, so it needs this writable buffer, which
        // afterwards holds the path for play_frame and unlink.
        std::snprintf(temp, sizeof temp, "%s", ((folder.empty() ? std::filesystem::path(".") : folder) / ".anim_check.XXXXXX").string().c_str());
        int fd = mkstemp(temp);
        // The check works on a copy because play_frame overwrites the frame count in the file.
        // bytes keeps the full count and is what goes to the output below.
        bool ok = fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        if (fd >= 0) close(fd);
        Progress progress("checking frames", checked.size());
        for (size_t n = 0; ok && n < checked.size(); ++n) {
            int k = checked[n];
            fli::Frame shown;
            // Pixels and palette must both match exactly. The first difference removes the copy
            // and returns, so an existing output file stays as it was.
            if (!play_frame(temp, k, &shown) || shown.pixels != frames[k].pixels || shown.palette != frames[k].palette) {
                unlink(temp);
                return tool_error(command, out + ": the show's player would not show frame " + std::to_string(k + 1) +
                                               " as made; nothing written");
            }
            progress.update(n + 1);
        }
        if (fd >= 0) unlink(temp);
        if (!ok) return tool_error(command, out + ": the frames could not be checked (" + std::strerror(errno) + ")");
    }
    if (!replace_file(out, std::vector<uint8_t>(bytes.begin(), bytes.end())))
        return tool_error(command, out + ": cannot be written");
    int lit = 0;
    for (uint8_t p : frames.back().pixels) lit += p == 0;
    std::fprintf(stderr, "%s: %d frames, %.2f s at one a clock tick\n", out.c_str(), count, count / BIOS_TICK_HZ);
    if (lit > 0)
        std::fprintf(stderr,
                     "note: %d pixels of the last frame are colour 0: they light up grey in the flash after the "
                     "animation%s\n",
                     lit, background_0 ? " (the bars)" : "; --colour-0 background keeps colour 0 for the letterbox bars alone");
    return 0;
}

// Reads the file whole, counts the frames it really holds, then replays it once for each frame and
// saves the screen as a PNG. timing.txt is written last, when all the pictures are in place.
int anim_export(int argc, char** argv) {
    const std::string command = "anim export";
    int status = 0;
    // False means that the command is finished, after --help or a bad option, and status is then
    // the exit code.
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
    // Guards the fixed header offsets read below, 6 and 7 for the frame count and 16 and 17 for
    // the delay.
    if (bytes.size() < 128) return tool_error(command, in + ": shorter than the 128-byte header of an animation");
    // The casts keep a char of 0x80 or more from turning negative and filling the upper bits. The
    // low byte comes first: 0x2C 0x01 is 300.
    int frames = static_cast<uint8_t>(bytes[6]) | static_cast<uint8_t>(bytes[7]) << 8;
    int speed = static_cast<uint8_t>(bytes[16]) | static_cast<uint8_t>(bytes[17]) << 8;
    if (frames == 0) return tool_error(command, in + ": the header counts no frames; the show plays nothing");
    // The frames the file holds: a header that counts more than there are
    // makes the show stop at the end of the data, on the last one.
    int held = 0;
    // Walks from one block to the next by the size at its start. It stops at the header's count,
    // so a ring frame after the last one is not included.
    for (size_t at = 128; held < frames && at + 16 <= bytes.size();) {
        const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at);
        uint32_t size = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
        uint16_t magic = static_cast<uint16_t>(p[4] | p[5] << 8);
        // A size below the 16-byte frame header is damage; a size of 0 would keep the walk on the
        // same spot for good.
        if (size < 16) break;
        if (magic == fli::FRAME_MAGIC) ++held;
        // Comes after the count, so a last frame that is cut short still counts as held.
        // Subtracting avoids an overflow that at + size could cause with a huge size.
        if (size > bytes.size() - at) break;
        at += size;
    }
    if (held == 0) return tool_error(command, in + ": holds no frame after its header; the show plays nothing");
    if (held < frames) {
        std::fprintf(stderr, "%s %s: note: the header counts %d frames, the file holds %d: the show shows those\n",
                     TOOL_NAME, command.c_str(), frames, held);
        frames = held;
    }

    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return tool_error(command, dir.string() + ": " + ec.message());
    // play_frame changes the frame count in the file it is given, so it gets this copy and the
    // input stays untouched. Each way out of the loop below has to remove it.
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
        std::snprintf(name, sizeof name, "frame_%05d.png", k + 1);  // in the order a shell's glob sorts
        if (!write_png_indexed((dir / name).string(), 320, 200, shown.pixels.data(), shown.palette.data())) {
            std::remove(prefix.c_str());
            return tool_error(command, (dir / name).string() + ": cannot be written");
        }
        // Three decimals are enough for the way back: an error of 0.0005 s is about 0.01 tick, so
        // read_timing rounds to the same tick k. A speed of 4 is printed as 4 * 1000 / 70 = 57 ms.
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
    "usage: teasreel-tool anim import [OPTIONS] FRAME...|VIDEO|DIR/timing.txt OUT.DAT\n"
    "       teasreel-tool anim export IN.DAT DIR\n"
    "(teasreel-tool anim import --help shows the options)\n";

}  // namespace

int anim_command(int argc, char** argv) {
    static const Verb verbs[] = {{"import", anim_import}, {"export", anim_export}};
    // The 2 is the number of entries in verbs and has to grow with the table.
    return run_verbs("anim", group_usage, argc, argv, verbs, 2);
}
