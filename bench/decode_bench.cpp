// One timing of each decoder against its reference, on the shipped files:
//   pictures  load_picture on the 15 slide pictures (two titles, thirteen
//             numbered), against giflib's DGifSlurp on the same bytes
//   fli       play_animation on ANIM.DAT on the simulated PC (no waits),
//             against libavcodec's flic decoder on the same file
// Prints "pictures OURS REF" and "fli OURS REF", seconds a pass (the best of
// five timings of ROUNDS passes each, default 20). Run in the folder of the
// data files.
//
// usage: decode_bench [pictures|fli] [ROUNDS]
#include <gif_lib.h>
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/anim.h"
#include "graphics/picture.h"
#include "graphics/vga.h"
#include "platform/sim/sim.h"

namespace {

double seconds_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::vector<std::string> picture_names() {
    std::vector<std::string> names = {"TITLE1.DAT", "TITLE2.DAT"};
    for (int n = 1; n <= 13; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "%08d.DAT", n);
        names.push_back(name);
    }
    return names;
}

// giflib reads the file through this: the "000" signature read as "GIF".
struct GifSource {
    std::FILE* file;
    long at;
};

int read_gif(GifFileType* gif, GifByteType* bytes, int length) {
    auto* source = static_cast<GifSource*>(gif->UserData);
    const size_t got = std::fread(bytes, 1, static_cast<size_t>(length), source->file);
    for (long i = source->at; i < 3 && i < source->at + static_cast<long>(got); ++i) bytes[i - source->at] = "GIF"[i];
    source->at += static_cast<long>(got);
    return static_cast<int>(got);
}

double time_our_pictures(const std::vector<std::string>& names, int rounds) {
    static uint8_t screen[64000];
    PaletteEntry palette[256];
    const double start = seconds_now();
    for (int r = 0; r < rounds; ++r)
        for (const std::string& name : names) {
            uint16_t w, h;
            if (load_picture(name.c_str(), screen, palette, &w, &h) != 1) std::fprintf(stderr, "%s failed\n", name.c_str());
        }
    return (seconds_now() - start) / rounds;
}

double time_giflib_pictures(const std::vector<std::string>& names, int rounds) {
    const double start = seconds_now();
    for (int r = 0; r < rounds; ++r)
        for (const std::string& name : names) {
            GifSource source{std::fopen(name.c_str(), "rb"), 0};
            if (source.file == nullptr) continue;
            int error = 0;
            GifFileType* gif = DGifOpen(&source, read_gif, &error);
            if (gif == nullptr || DGifSlurp(gif) != GIF_OK) std::fprintf(stderr, "giflib: %s failed\n", name.c_str());
            if (gif != nullptr) DGifCloseFile(gif, &error);
            std::fclose(source.file);
        }
    return (seconds_now() - start) / rounds;
}

double time_our_fli(int rounds) {
    static uint8_t screen[64000];
    sim_keep_records(false);
    const double start = seconds_now();
    for (int r = 0; r < rounds; ++r) {
        sim_reset();
        if (play_animation("ANIM.DAT", screen, 0) != 1) std::fprintf(stderr, "ANIM.DAT failed\n");
    }
    return (seconds_now() - start) / rounds;
}

double time_libavcodec_fli(int rounds) {
    const AVInputFormat* flic = av_find_input_format("flic");
    const double start = seconds_now();
    for (int r = 0; r < rounds; ++r) {
        AVFormatContext* format = nullptr;
        if (avformat_open_input(&format, "ANIM.DAT", flic, nullptr) != 0) return -1;
        avformat_find_stream_info(format, nullptr);
        const AVCodec* codec = avcodec_find_decoder(format->streams[0]->codecpar->codec_id);
        AVCodecContext* context = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(context, format->streams[0]->codecpar);
        avcodec_open2(context, codec, nullptr);
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        while (av_read_frame(format, packet) == 0) {
            if (avcodec_send_packet(context, packet) == 0)
                while (avcodec_receive_frame(context, frame) == 0) {
                }
            av_packet_unref(packet);
        }
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
        avformat_close_input(&format);
    }
    return (seconds_now() - start) / rounds;
}

// The best of five timings: the least disturbed by other work on the machine.
template <typename Timing>
double best_of_five(Timing timing) {
    double best = timing();
    for (int i = 1; i < 5; ++i) best = std::min(best, timing());
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    if (only.empty() || only == "pictures") {
        const std::vector<std::string> names = picture_names();
        time_our_pictures(names, 1);  // files into the page cache, code into the caches
        time_giflib_pictures(names, 1);
        const double ours = best_of_five([&] { return time_our_pictures(names, rounds); });
        const double ref = best_of_five([&] { return time_giflib_pictures(names, rounds); });
        std::printf("pictures %.9f %.9f\n", ours, ref);
    }
    if (only.empty() || only == "fli") {
        time_our_fli(1);
        time_libavcodec_fli(1);
        const double ours = best_of_five([&] { return time_our_fli(rounds); });
        const double ref = best_of_five([&] { return time_libavcodec_fli(rounds); });
        std::printf("fli %.9f %.9f\n", ours, ref);
    }
    return 0;
}
