// Video frames through libavformat, libavcodec and libswscale.
#include "tools/teasreel_tool/video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

std::string av_message(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Compares the first bytes of the file with a signature. At most 8 bytes are read, so size must
// not exceed 8; a file shorter than the signature, or one that does not open, gives false.
bool starts_with(const std::string& path, const char* magic, size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    char head[8] = {};
    size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    return got >= size && std::memcmp(head, magic, size) == 0;
}

// Everything FFmpeg holds for one open file, given back on every path.
struct Decoder {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwsContext* scale = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    // Index into format->streams, -1 until open_video has picked a stream.
    int stream = -1;
    // Each of these calls accepts a null pointer, so a Decoder that open_video left half filled is
    // released the same way as a complete one.
    ~Decoder() {
        sws_freeContext(scale);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

// Opens the container, picks its best video stream and readies the decoder. On failure the parts
// already made stay in *d for its destructor, so the early returns free nothing themselves.
bool open_video(const std::string& path, Decoder* d, std::string* error) {
    av_log_set_level(AV_LOG_ERROR);
    int status = avformat_open_input(&d->format, path.c_str(), nullptr, nullptr);
    if (status < 0) {
        *error = path + ": " + av_message(status);
        return false;
    }
    if ((status = avformat_find_stream_info(d->format, nullptr)) < 0) {
        *error = path + ": " + av_message(status);
        return false;
    }
    const AVCodec* decoder = nullptr;
    d->stream = av_find_best_stream(d->format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (d->stream < 0 || decoder == nullptr) {
        *error = path + ": no video in it";
        return false;
    }
    d->codec = avcodec_alloc_context3(decoder);
    d->packet = av_packet_alloc();
    d->frame = av_frame_alloc();
    if (d->codec == nullptr || d->packet == nullptr || d->frame == nullptr) {
        *error = "out of memory";
        return false;
    }
    // The container holds the stream's parameters, such as picture size and codec setup data, so
    // they have to be copied into the context before the codec is opened.
    if ((status = avcodec_parameters_to_context(d->codec, d->format->streams[d->stream]->codecpar)) < 0 ||
        (status = avcodec_open2(d->codec, decoder, nullptr)) < 0) {
        *error = path + ": " + av_message(status);
        return false;
    }
    return true;
}

// The decoded frame as RGBA, transparent parts kept for fit_to_screen.
bool to_rgba(Decoder* d, RgbaImage* out) {
    const AVFrame* f = d->frame;
    // The limit also keeps the stride small: 16384 pixels make a row of 65536 bytes, well inside
    // an int.
    if (f->width <= 0 || f->height <= 0 || f->width > 16384 || f->height > 16384) return false;
    // Reuses the context while size and pixel format stay the same and replaces it when they
    // change, so a stream may change them midway.
    d->scale = sws_getCachedContext(d->scale, f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                                    f->height, AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (d->scale == nullptr) return false;
    out->width = f->width;
    out->height = f->height;
    out->rgba.assign(static_cast<size_t>(f->width) * f->height * 4, 0);
    uint8_t* planes[4] = {out->rgba.data(), nullptr, nullptr, nullptr};
    int strides[4] = {f->width * 4, 0, 0, 0};
    // sws_scale returns the number of rows written; fewer than the full height counts as failure.
    return sws_scale(d->scale, f->data, f->linesize, 0, f->height, planes, strides) == f->height;
}

}  // namespace

bool is_video_file(const std::string& path) {
    // FFmpeg also opens PNG and JPEG stills as one-picture video streams, so these are turned away
    // by signature before it is asked.
    if (starts_with(path, "\x89PNG", 4) || starts_with(path, "\xFF\xD8\xFF", 3)) return false;
    Decoder d;
    std::string ignored;
    return open_video(path, &d, &ignored);
}

bool read_video(const std::string& path, double start, double length, Fit fit, size_t max_frames, VideoClip* clip,
                std::string* error) {
    Decoder d;
    if (!open_video(path, &d, error)) return false;
    const AVStream* stream = d.format->streams[d.stream];
    const double base = av_q2d(stream->time_base);
    // Streams may start at a timestamp other than 0; times below are counted from this one, so
    // start means seconds into the video.
    const int64_t first_pts = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    AVRational rate = av_guess_frame_rate(d.format, const_cast<AVStream*>(stream), nullptr);
    clip->source_fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
    const double end = length >= 0 ? start + length : 1e300;

    // The tick whose picture is due next, and the latest picture decoded.
    size_t tick = 0;
    RgbaImage latest;
    double latest_time = -1, latest_end = -1;
    // Computed from the tick's number instead of by adding up steps, so rounding errors do not
    // build up over a long clip.
    auto due = [&](size_t k) { return start + static_cast<double>(k) / BIOS_TICK_HZ; };
    // Shows the latest picture at every tick before `until`.
    auto show_until = [&](double until) {
        // With no picture yet the tick stays where it is, so ticks before the first picture are
        // later filled with that picture.
        if (latest_time < 0) return;
        RgbaImage fitted;
        bool made = false;
        while (due(tick) < until && due(tick) < end) {
            // Reached only when a further tick is due, so a clip of exactly max_frames does not
            // count as cut.
            if (clip->frames.size() >= max_frames) {
                clip->cut = true;
                return;
            }
            // Fitted at most once a call, and only if a tick falls in the picture's span; a
            // picture between two ticks is never fitted.
            if (!made) fitted = fit_to_screen(latest, fit), made = true;
            clip->frames.push_back(fitted);
            ++tick;
        }
    };
    bool done = false, failed = false;
    auto take_frames = [&]() {
        while (!done) {
            int status = avcodec_receive_frame(d.codec, d.frame);
            // EAGAIN means the decoder wants another packet, EOF that it has been drained; neither
            // is an error.
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
            if (status < 0) {
                *error = path + ": " + av_message(status);
                failed = done = true;
                return;
            }
            int64_t pts = d.frame->best_effort_timestamp != AV_NOPTS_VALUE ? d.frame->best_effort_timestamp : 0;
            double time = static_cast<double>(pts - first_pts) * base;
            int64_t duration = d.frame->pkt_duration;
            // Falls back from the frame's own duration to the frame rate, then to 0.1 s. It
            // matters only for the last picture, as the others end where the next begins.
            double seconds = duration > 0 ? static_cast<double>(duration) * base
                                          : clip->source_fps > 0 ? 1.0 / clip->source_fps : 0.1;
            // Must come before to_rgba, which overwrites latest.
            show_until(time);
            if (clip->cut || time >= end) {
                done = true;
            } else if (!to_rgba(&d, &latest)) {
                *error = path + ": a frame that cannot be converted";
                failed = done = true;
            } else {
                clip->width = latest.width, clip->height = latest.height;
                latest_time = time;
                latest_end = time + seconds;
            }
            av_frame_unref(d.frame);
        }
    };
    while (!done && av_read_frame(d.format, d.packet) >= 0) {
        // Packets of other streams are passed over, and so is one the decoder refuses, which lets
        // decoding go on with the next.
        if (d.packet->stream_index == d.stream && avcodec_send_packet(d.codec, d.packet) >= 0) take_frames();
        av_packet_unref(d.packet);
    }
    if (!done) {
        avcodec_send_packet(d.codec, nullptr);  // what the decoder still holds
        take_frames();
    }
    if (failed) return false;
    // No later picture ends the last one, so it stays for its own duration. If a picture at or
    // past end stopped the loop, the ticks before end are already filled and this adds none.
    if (!done || !clip->cut) show_until(latest_end);
    if (clip->frames.empty()) {
        *error = path + (latest_time < 0 ? ": no frame could be decoded"
                                         : ": no frame from " + std::to_string(start) + " s on");
        return false;
    }
    // Counted from the ticks kept, so it can be less than the length asked for.
    clip->seconds = static_cast<double>(clip->frames.size()) / BIOS_TICK_HZ;
    return true;
}
