// The video file through libavformat and libavcodec: frames converted from
// video memory and DAC to the encoder's picture, samples converted with
// libswresample, both timed from virtual time, so that they cannot drift.
#include "record/encoder.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <queue>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}
#include <x264.h>

#include "platform/display/display.h"
#include "platform/png_file.h"

namespace {

constexpr int SCREEN_W = 320, SCREEN_H = 200;
constexpr int SCALE_X = 5, SCALE_Y = 6;  // 1600x1200: square pixels, 4:3

// A packet as it lies in a part's file (or the sound's, while it waits for
// the parts), its bytes after it. Times in the codec's time base.
struct PartPacket {
    int64_t pts, dts, duration;
    int32_t size;
    int32_t flags;
};

std::string av_error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// AAC takes only some rates: the nearest at or above the kit's.
int aac_rate_for(uint32_t rate) {
    static const int rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000};
    for (int r : rates)
        if (static_cast<uint32_t>(r) >= rate) return r;
    return 96000;
}

AVSampleFormat kit_sample_format(const SampleFormat& f) {
    return f.bytes_per_sample == 1 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
}

bool same_format(const SampleFormat& a, const SampleFormat& b) {
    return a.rate == b.rate && a.channels == b.channels && a.bytes_per_sample == b.bytes_per_sample;
}

}  // namespace

bool write_all(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        ssize_t n = write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// 1: all read; 0: the file ended before the first byte; -1: failed or cut.
int read_all(int fd, void* data, size_t size) {
    auto* bytes = static_cast<uint8_t*>(data);
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, bytes + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) return got == 0 ? 0 : -1;
        got += static_cast<size_t>(n);
    }
    return 1;
}

struct VideoEncoder::State {
    VideoSettings settings;
    std::string error;
    bool ok = false;

    AVFormatContext* format = nullptr;
    bool file_open = false, header_written = false;

    AVStream* video_stream = nullptr;
    AVCodecContext* video = nullptr;
    AVFrame* rgb = nullptr;       // 320x200 0RGB, what the DAC shows
    AVFrame* picture = nullptr;   // the encoder's picture (the rgb frame for the .mkv)
    bool rgb_h264 = false;        // lossless H.264: 1600x1200 BGR0
    uint8_t last_dac[768] = {};
    uint8_t last_indices[64000] = {};
    bool have_last = false, last_black = false;
    uint16_t last_cells[80 * 25] = {};
    bool last_text = false;
    DisplayView view;               // .mp4 in the crt look, and the text screen
    std::vector<uint32_t> drawn;    // what the display unit drew, 0RGB at the picture's size
    bool sent_any = false, refined = false;
    uint64_t last_sent = 0, last_held = 0;  // frame numbers: the last encoded, the last that showed it
    AVPacket* packet = nullptr;

    AVStream* audio_stream = nullptr;
    AVCodecContext* audio = nullptr;
    SwrContext* resampler = nullptr;
    SampleFormat resampler_input{};
    AVAudioFifo* fifo = nullptr;
    AVFrame* audio_frame = nullptr;
    uint64_t samples_in = 0;      // samples put into the stream so far (output rate)
    uint64_t samples_encoded = 0; // the next audio pts
    bool had_samples = false;

    bool lossy() const { return settings.kind == VideoKind::H264_MP4 && !rgb_h264; }

    // The .mp4 in 4:2:0 goes to x264 itself, which can be told which
    // macroblocks stayed as they were: it leaves those out of its search,
    // and most of a show's frames change a few stars (about a third less
    // work a frame).
    x264_t* x264 = nullptr;
    static constexpr int MB_W = SCREEN_W * SCALE_X / 16, MB_H = SCREEN_H * SCALE_Y / 16;
    uint8_t changed[MB_H][MB_W] = {};

    // The macroblocks the next frame changes: every one or none, or those
    // where `indices` differ from the picture sent before (`previous`, in
    // the same colours).
    void mark_changes(bool every) { std::memset(changed, every ? 1 : 0, sizeof changed); }
    void mark_changes(const uint8_t* indices, const uint8_t* previous) {
        mark_changes(previous == nullptr || indices == nullptr);
        if (previous == nullptr || indices == nullptr) return;
        for (int y = 0; y < SCREEN_H; ++y) {
            const uint8_t* now = indices + y * SCREEN_W;
            const uint8_t* before = previous + y * SCREEN_W;
            if (std::memcmp(now, before, SCREEN_W) == 0) continue;
            const int top = y * SCALE_Y / 16, bottom = (y * SCALE_Y + SCALE_Y - 1) / 16;
            for (int x = 0; x < SCREEN_W; ++x) {
                if (now[x] == before[x]) continue;
                const int left = x * SCALE_X / 16, right = (x * SCALE_X + SCALE_X - 1) / 16;
                for (int my = top; my <= bottom; ++my)
                    for (int mx = left; mx <= right; ++mx) changed[my][mx] = 1;
            }
        }
    }

    bool open_x264() {
        x264_param_t p;
        if (x264_param_default_preset(&p, "ultrafast", "animation") < 0) return fail("cannot start the video encoder");
        p.i_bframe = 0;  // each frame refers to the one before, which the unchanged macroblocks are
        p.i_width = video->width;
        p.i_height = video->height;
        p.i_csp = X264_CSP_I420;
        p.i_threads = settings.part_fd >= 0 || settings.parts_muxed ? 1 : X264_THREADS_AUTO;
        p.i_fps_num = static_cast<uint32_t>(video->time_base.den);
        p.i_fps_den = static_cast<uint32_t>(video->time_base.num);
        p.i_timebase_num = static_cast<uint32_t>(video->time_base.num);
        p.i_timebase_den = static_cast<uint32_t>(video->time_base.den);
        p.b_vfr_input = 0;  // the quality by frames, not by how long each is held
        p.i_keyint_max = 250;
        // A constant quantiser: with a rate factor x264 would first measure
        // every frame at half size, and a frame's quantiser could differ from
        // the one before, whose unchanged macroblocks it could then not keep.
        p.rc.i_rc_method = X264_RC_CQP;
        p.rc.i_qp_constant = settings.crf;
        p.vui.i_sar_width = p.vui.i_sar_height = 1;
        p.vui.i_colorprim = 1;  // BT.709
        p.vui.i_transfer = 1;
        p.vui.i_colmatrix = 1;
        p.vui.b_fullrange = 0;
        p.b_repeat_headers = 0;  // in the stream's headers instead
        p.b_annexb = 1;
        p.analyse.b_mb_info = 1;
        p.i_log_level = X264_LOG_NONE;
        if (x264_param_apply_profile(&p, "high") < 0) return fail("cannot start the video encoder");
        x264 = x264_encoder_open(&p);
        if (x264 == nullptr) return fail("cannot start the video encoder (x264)");
        x264_nal_t* nals = nullptr;
        int count = 0;
        if (x264_encoder_headers(x264, &nals, &count) < 0) return fail("cannot start the video encoder (x264)");
        size_t size = 0;
        for (int i = 0; i < count; ++i)
            if (nals[i].i_type == NAL_SPS || nals[i].i_type == NAL_PPS) size += static_cast<size_t>(nals[i].i_payload);
        video->extradata = static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
        if (video->extradata == nullptr) return fail("out of memory");
        for (int i = 0; i < count; ++i) {
            if (nals[i].i_type != NAL_SPS && nals[i].i_type != NAL_PPS) continue;
            std::memcpy(video->extradata + video->extradata_size, nals[i].p_payload, static_cast<size_t>(nals[i].i_payload));
            video->extradata_size += nals[i].i_payload;
        }
        return true;
    }

    // x264's output for a frame, if any, as the next packet.
    bool put_x264_output(int size, const x264_nal_t* nals, const x264_picture_t& out) {
        if (size <= 0) return size == 0 || fail("encoding failed (x264)");
        if (av_new_packet(packet, size) < 0) return fail("out of memory");
        std::memcpy(packet->data, nals[0].p_payload, static_cast<size_t>(size));  // the frame's NAL units lie together
        packet->pts = out.i_pts;
        packet->dts = out.i_dts;
        if (out.b_keyframe) packet->flags |= AV_PKT_FLAG_KEY;
        return put_packet(video, video_stream);
    }

    bool send_x264(uint64_t frame) {
        x264_picture_t in, out;
        x264_picture_init(&in);
        in.img.i_csp = X264_CSP_I420;
        in.img.i_plane = 3;
        for (int i = 0; i < 3; ++i) {
            in.img.plane[i] = picture->data[i];
            in.img.i_stride[i] = picture->linesize[i];
        }
        in.i_pts = static_cast<int64_t>(frame);
        auto* info = static_cast<uint8_t*>(std::malloc(MB_W * MB_H));  // x264 frees it when done
        if (info == nullptr) return fail("out of memory");
        for (int my = 0; my < MB_H; ++my)
            for (int mx = 0; mx < MB_W; ++mx)
                info[my * MB_W + mx] = changed[my][mx] ? 0 : X264_MBINFO_CONSTANT;
        in.prop.mb_info = info;
        in.prop.mb_info_free = std::free;
        x264_nal_t* nals = nullptr;
        int count = 0;
        int size = x264_encoder_encode(x264, &nals, &count, &in, &out);
        return put_x264_output(size, nals, out);
    }

    bool flush_x264() {
        while (x264_encoder_delayed_frames(x264) > 0) {
            x264_picture_t out;
            x264_nal_t* nals = nullptr;
            int count = 0;
            int size = x264_encoder_encode(x264, &nals, &count, nullptr, &out);
            if (!put_x264_output(size, nals, out)) return false;
        }
        return true;
    }

    bool fail(const std::string& what, int code = 0) {
        if (error.empty()) error = code != 0 ? what + ": " + av_error_text(code) : what;
        ok = false;
        return false;
    }

    // Parts: the decoding times of the packets taken so far. A part's
    // encoder knows only its own frames, so the file's are made afresh: the
    // n-th packet is decoded at the (n - delay)-th presentation time of the
    // whole (the encoder reorders by at most delay frames), the first delay
    // packets one frame apart before the first.
    std::priority_queue<int64_t, std::vector<int64_t>, std::greater<>> part_pts;
    int64_t part_packets = 0, first_part_pts = 0;

    // The sound's packets while the parts are encoded (settings.sound_fd):
    // written up to here, taken into the file up to here.
    off_t sound_written = 0, sound_taken = 0;

    // The waiting sound's packets that are decoded before `time` (in time
    // base `base`; all of them for INT64_MAX), into the file.
    AVPacket* sound_packet = nullptr;
    bool take_sound(int64_t time, AVRational base) {
        if (settings.sound_fd < 0 || audio == nullptr) return true;
        if (sound_packet == nullptr && (sound_packet = av_packet_alloc()) == nullptr) return fail("out of memory");
        while (sound_taken < sound_written) {
            PartPacket head{};
            if (pread(settings.sound_fd, &head, sizeof head, sound_taken) != static_cast<ssize_t>(sizeof head) ||
                head.size <= 0 || head.size > sound_written - sound_taken)
                return fail("the waiting sound cannot be read");
            if (time != INT64_MAX && av_compare_ts(head.dts, audio->time_base, time, base) >= 0) return true;
            if (av_new_packet(sound_packet, head.size) < 0) return fail("out of memory");
            if (pread(settings.sound_fd, sound_packet->data, static_cast<size_t>(head.size),
                      sound_taken + static_cast<off_t>(sizeof head)) != head.size) {
                av_packet_unref(sound_packet);
                return fail("the waiting sound cannot be read");
            }
            sound_taken += static_cast<off_t>(sizeof head) + head.size;
            sound_packet->pts = head.pts;
            sound_packet->dts = head.dts;
            sound_packet->duration = head.duration;
            sound_packet->flags = head.flags;
            av_packet_rescale_ts(sound_packet, audio->time_base, audio_stream->time_base);
            sound_packet->stream_index = audio_stream->index;
            int r = av_interleaved_write_frame(format, sound_packet);
            if (r < 0) return fail("cannot write the file", r);
        }
        return true;
    }

    // The packet in `packet`, into a part's file, the sound's, or the file.
    bool put_packet(AVCodecContext* codec, AVStream* stream) {
        const int fd = codec == video ? settings.part_fd : settings.sound_fd;
        if (fd >= 0) {
            PartPacket head{packet->pts, packet->dts, packet->duration, packet->size, packet->flags};
            bool written = write_all(fd, &head, sizeof head) &&
                           write_all(fd, packet->data, static_cast<size_t>(packet->size));
            av_packet_unref(packet);
            if (codec == audio) sound_written = lseek(fd, 0, SEEK_CUR);
            return written || fail(std::string("cannot write a part of the video: ") + std::strerror(errno));
        }
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        int r = av_interleaved_write_frame(format, packet);
        return r >= 0 || fail("cannot write the file", r);
    }

    bool write_packets(AVCodecContext* codec, AVStream* stream) {
        for (;;) {
            int r = avcodec_receive_packet(codec, packet);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) return fail("encoding failed", r);
            if (!put_packet(codec, stream)) return false;
        }
    }

    bool open_video() {
        bool lossless = settings.kind == VideoKind::LOSSLESS_MKV;
        rgb_h264 = !lossless && settings.crf == 0;
        const char* name = lossless || rgb_h264 ? "libx264rgb" : nullptr;
        const AVCodec* codec = name != nullptr ? avcodec_find_encoder_by_name(name) : nullptr;
        if (name != nullptr && codec == nullptr) return fail(std::string("FFmpeg's libraries have no ") + name + " encoder");
        video_stream = avformat_new_stream(format, nullptr);
        video = avcodec_alloc_context3(codec);
        if (video_stream == nullptr || video == nullptr) return fail("out of memory");
        video->width = lossless ? SCREEN_W : SCREEN_W * SCALE_X;
        video->height = lossless ? SCREEN_H : SCREEN_H * SCALE_Y;
        video->time_base = AVRational{settings.fps_den, settings.fps_num};
        av_reduce(&video->time_base.num, &video->time_base.den, video->time_base.num, video->time_base.den, INT32_MAX);
        video->framerate = AVRational{video->time_base.den, video->time_base.num};
        video->sample_aspect_ratio = lossless ? AVRational{5, 6} : AVRational{1, 1};
        if (lossless) {
            // Lossless H.264 in RGB (qp 0, every pixel its own colour). Unlike
            // an intra-only codec (FFV1 took 4.5 ms a frame), a frame that
            // changes a few stars costs next to nothing, as a frame the same
            // as the one before does at a constant rate.
            video->pix_fmt = AV_PIX_FMT_BGR0;
            av_opt_set(video->priv_data, "preset", "ultrafast", 0);
            av_opt_set_double(video->priv_data, "qp", 0, 0);
            video->gop_size = 250;
        } else if (rgb_h264) {
            // Exactly the screen's colours: RGB, every pixel its own, qp 0.
            video->pix_fmt = AV_PIX_FMT_BGR0;
            av_opt_set(video->priv_data, "preset", "veryfast", 0);
            av_opt_set(video->priv_data, "tune", "animation", 0);
            av_opt_set_double(video->priv_data, "qp", 0, 0);
            video->gop_size = 250;
        } else {
            video->pix_fmt = AV_PIX_FMT_YUV420P;
            video->colorspace = AVCOL_SPC_BT709;
            video->color_primaries = AVCOL_PRI_BT709;
            video->color_trc = AVCOL_TRC_BT709;
            video->color_range = AVCOL_RANGE_MPEG;
            video->codec_type = AVMEDIA_TYPE_VIDEO;
            video->codec_id = AV_CODEC_ID_H264;
            // ultrafast: the frames that change are the cost, and at 1600x1200
            // the slower presets cannot keep ten times real time on 4 cores.
            if (!open_x264()) return false;
        }
        if (format->oformat->flags & AVFMT_GLOBALHEADER) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // Parts: one thread each (the parts run side by side), and the same
        // settings in every part and the whole, so the same stream headers.
        if (settings.part_fd >= 0 || settings.parts_muxed) video->thread_count = 1;
        int r = x264 != nullptr ? 0 : avcodec_open2(video, codec, nullptr);
        if (r < 0) return fail("cannot start the video encoder", r);
        r = avcodec_parameters_from_context(video_stream->codecpar, video);
        if (r < 0) return fail("cannot start the video encoder", r);
        video_stream->time_base = video->time_base;
        video_stream->avg_frame_rate = video->framerate;
        video_stream->r_frame_rate = video->framerate;
        video_stream->sample_aspect_ratio = video->sample_aspect_ratio;

        rgb = av_frame_alloc();
        if (rgb == nullptr) return fail("out of memory");
        rgb->format = AV_PIX_FMT_0RGB32;
        rgb->width = SCREEN_W;
        rgb->height = SCREEN_H;
        if (av_frame_get_buffer(rgb, 0) < 0) return fail("out of memory");
        if (lossless) return true;
        picture = av_frame_alloc();
        if (picture == nullptr) return fail("out of memory");
        picture->format = video->pix_fmt;
        picture->width = video->width;
        picture->height = video->height;
        if (av_frame_get_buffer(picture, 0) < 0) return fail("out of memory");
        return true;
    }

    bool open_audio(const SampleFormat& in) {
        bool lossless = settings.kind == VideoKind::LOSSLESS_MKV;
        const AVCodec* codec = avcodec_find_encoder(lossless ? AV_CODEC_ID_FLAC : AV_CODEC_ID_AAC);
        if (codec == nullptr) return fail(std::string("FFmpeg's libraries have no ") + (lossless ? "FLAC" : "AAC") + " encoder");
        audio_stream = avformat_new_stream(format, nullptr);
        audio = avcodec_alloc_context3(codec);
        if (audio_stream == nullptr || audio == nullptr) return fail("out of memory");
        audio->sample_rate = lossless ? static_cast<int>(in.rate) : aac_rate_for(in.rate);
        av_channel_layout_default(&audio->ch_layout, in.channels);
        audio->sample_fmt = lossless ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLTP;
        if (lossless) audio->bits_per_raw_sample = 16;
        else audio->bit_rate = in.channels == 1 ? 128000 : 192000;
        audio->time_base = AVRational{1, audio->sample_rate};
        if (format->oformat->flags & AVFMT_GLOBALHEADER) audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        int r = avcodec_open2(audio, codec, nullptr);
        if (r < 0) return fail("cannot start the audio encoder", r);
        r = avcodec_parameters_from_context(audio_stream->codecpar, audio);
        if (r < 0) return fail("cannot start the audio encoder", r);
        audio_stream->time_base = audio->time_base;
        fifo = av_audio_fifo_alloc(audio->sample_fmt, audio->ch_layout.nb_channels, 4096);
        audio_frame = av_frame_alloc();
        if (fifo == nullptr || audio_frame == nullptr) return fail("out of memory");
        return start_resampler(in);
    }

    bool start_resampler(const SampleFormat& in) {
        swr_free(&resampler);
        AVChannelLayout in_layout;
        av_channel_layout_default(&in_layout, in.channels);
        int r = swr_alloc_set_opts2(&resampler, &audio->ch_layout, audio->sample_fmt, audio->sample_rate, &in_layout,
                                    kit_sample_format(in), static_cast<int>(in.rate), 0, nullptr);
        av_channel_layout_uninit(&in_layout);
        if (r < 0 || swr_init(resampler) < 0) return fail("cannot set up the sample conversion", r);
        resampler_input = in;
        return true;
    }

    // Encodes whole frames from the fifo (and the short rest when flushing).
    bool drain_audio(bool flush) {
        int size = audio->frame_size > 0 ? audio->frame_size : 4096;
        while (av_audio_fifo_size(fifo) >= size || (flush && av_audio_fifo_size(fifo) > 0)) {
            int n = std::min(size, av_audio_fifo_size(fifo));
            av_frame_unref(audio_frame);
            audio_frame->nb_samples = n;
            audio_frame->format = audio->sample_fmt;
            audio_frame->sample_rate = audio->sample_rate;
            if (av_channel_layout_copy(&audio_frame->ch_layout, &audio->ch_layout) < 0 ||
                av_frame_get_buffer(audio_frame, 0) < 0)
                return fail("out of memory");
            av_audio_fifo_read(fifo, reinterpret_cast<void**>(audio_frame->data), n);
            audio_frame->pts = static_cast<int64_t>(samples_encoded);
            samples_encoded += static_cast<uint64_t>(n);
            int r = avcodec_send_frame(audio, audio_frame);
            if (r < 0) return fail("encoding failed", r);
            if (!write_packets(audio, audio_stream)) return false;
        }
        return true;
    }

    bool add_silence(uint64_t samples) {
        std::vector<uint8_t*> planes;
        AVFrame* zero = av_frame_alloc();
        if (zero == nullptr) return fail("out of memory");
        bool good = true;
        while (good && samples > 0) {
            int n = static_cast<int>(std::min<uint64_t>(samples, 4096));
            av_frame_unref(zero);
            zero->nb_samples = n;
            zero->format = audio->sample_fmt;
            if (av_channel_layout_copy(&zero->ch_layout, &audio->ch_layout) < 0 || av_frame_get_buffer(zero, 0) < 0) {
                good = fail("out of memory");
                break;
            }
            av_samples_set_silence(zero->data, 0, n, audio->ch_layout.nb_channels, audio->sample_fmt);
            if (av_audio_fifo_write(fifo, reinterpret_cast<void**>(zero->data), n) < n) good = fail("out of memory");
            samples_in += static_cast<uint64_t>(n);
            samples -= static_cast<uint64_t>(n);
            if (good) good = drain_audio(false);
        }
        av_frame_free(&zero);
        return good;
    }

    uint64_t sample_at(uint64_t time_ns) const {
        return static_cast<uint64_t>((static_cast<unsigned __int128>(time_ns) * static_cast<uint64_t>(audio->sample_rate) +
                                      500000000u) / 1000000000u);
    }

    // The picture the DAC makes of video memory (black in text mode), as
    // 0RGB words (BGR0 in memory), as the .mkv's encoder takes them.
    uint32_t colour[256] = {};  // the DAC's colours as 0RGB words (all black in text mode)
    void fill_rgb(const uint8_t* indices, const uint8_t* dac) {
        for (int i = 0; i < 256; ++i)
            colour[i] = indices == nullptr ? 0
                                           : uint32_t{dac_to_8bit(dac[i * 3])} << 16 | uint32_t{dac_to_8bit(dac[i * 3 + 1])} << 8 |
                                                 dac_to_8bit(dac[i * 3 + 2]);
        for (int y = 0; y < SCREEN_H; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(rgb->data[0] + static_cast<ptrdiff_t>(y) * rgb->linesize[0]);
            if (indices == nullptr) {
                std::memset(row, 0, SCREEN_W * 4);
                continue;
            }
            const uint8_t* in = indices + y * SCREEN_W;
            for (int x = 0; x < SCREEN_W; ++x) row[x] = colour[in[x]];
        }
    }

    // The 320x200 picture at 1600x1200 with sharp pixels: every VGA pixel a
    // 5x6 block. BGR0 copies the words; 4:2:0 takes BT.709 (limited range)
    // per colour, each chroma sample the mean of the two blocks it covers.
    // `previous`: the indices the picture holds now, in the same colours
    // (nullptr: none), whose unchanged rows are kept as they are.
    void scale_picture(const uint8_t* indices, const uint32_t* colour, const uint8_t* previous) {
        if (rgb_h264) {
            for (int y = 0; y < SCREEN_H; ++y) {
                const auto* in = reinterpret_cast<const uint32_t*>(rgb->data[0] + static_cast<ptrdiff_t>(y) * rgb->linesize[0]);
                uint8_t* first = picture->data[0] + static_cast<ptrdiff_t>(y * SCALE_Y) * picture->linesize[0];
                auto* out = reinterpret_cast<uint32_t*>(first);
                for (int x = 0; x < SCREEN_W; ++x)
                    for (int k = 0; k < SCALE_X; ++k) *out++ = in[x];
                for (int k = 1; k < SCALE_Y; ++k)
                    std::memcpy(first + static_cast<ptrdiff_t>(k) * picture->linesize[0], first, SCREEN_W * SCALE_X * 4);
            }
            return;
        }
        // Each colour converted once: the picture has at most 256.
        uint8_t lut_y[256], lut_u[256], lut_v[256];
        for (int i = 0; i < 256; ++i) {
            double r = (colour[i] >> 16) & 0xFF, g = (colour[i] >> 8) & 0xFF, b = colour[i] & 0xFF;
            double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
            lut_y[i] = static_cast<uint8_t>(16.5 + luma * 219.0 / 255.0);
            lut_u[i] = static_cast<uint8_t>(std::clamp(128.5 + (b - luma) / 1.8556 * 224.0 / 255.0, 16.0, 240.0));
            lut_v[i] = static_cast<uint8_t>(std::clamp(128.5 + (r - luma) / 1.5748 * 224.0 / 255.0, 16.0, 240.0));
        }
        uint8_t ys[SCREEN_W], us[SCREEN_W], vs[SCREEN_W];
        for (int y = 0; y < SCREEN_H; ++y) {
            if (previous != nullptr && indices != nullptr &&
                std::memcmp(previous + y * SCREEN_W, indices + y * SCREEN_W, SCREEN_W) == 0)
                continue;
            for (int x = 0; x < SCREEN_W; ++x) {
                uint8_t i = indices == nullptr ? 0 : indices[y * SCREEN_W + x];
                ys[x] = lut_y[i];
                us[x] = lut_u[i];
                vs[x] = lut_v[i];
            }
            uint8_t* first = picture->data[0] + static_cast<ptrdiff_t>(y * SCALE_Y) * picture->linesize[0];
            for (int x = 0; x < SCREEN_W; ++x)
                for (int k = 0; k < SCALE_X; ++k) first[x * SCALE_X + k] = ys[x];
            for (int k = 1; k < SCALE_Y; ++k)
                std::memcpy(first + static_cast<ptrdiff_t>(k) * picture->linesize[0], first, SCREEN_W * SCALE_X);
            // Chroma rows 3y..3y+2 (each covers two of the six rows of VGA row y).
            uint8_t* u0 = picture->data[1] + static_cast<ptrdiff_t>(y * SCALE_Y / 2) * picture->linesize[1];
            uint8_t* v0 = picture->data[2] + static_cast<ptrdiff_t>(y * SCALE_Y / 2) * picture->linesize[2];
            for (int cx = 0; cx < SCREEN_W * SCALE_X / 2; ++cx) {
                int a = 2 * cx / SCALE_X, c = (2 * cx + 1) / SCALE_X;
                u0[cx] = static_cast<uint8_t>((us[a] + us[c] + 1) / 2);
                v0[cx] = static_cast<uint8_t>((vs[a] + vs[c] + 1) / 2);
            }
            for (int k = 1; k < SCALE_Y / 2; ++k) {
                std::memcpy(u0 + static_cast<ptrdiff_t>(k) * picture->linesize[1], u0, SCREEN_W * SCALE_X / 2);
                std::memcpy(v0 + static_cast<ptrdiff_t>(k) * picture->linesize[2], v0, SCREEN_W * SCALE_X / 2);
            }
        }
    }

    // The state drawn by the display unit in the settings' look (the text
    // screen in any look), into the picture: BGR0 copies the words; 4:2:0
    // takes BT.709 (limited range), each chroma sample the mean of its four pixels.
    void draw_picture(const DisplayState& shown) {
        const int w = picture->width, h = picture->height;
        drawn.resize(static_cast<size_t>(w) * h);
        display_draw(&view, shown, shown.text && settings.look != Scaling::crt ? Scaling::sharp : settings.look,
                     PixelFormat{16, 8, 0, 0}, drawn.data(), w, h, w);
        if (rgb_h264) {
            for (int y = 0; y < h; ++y)
                std::memcpy(picture->data[0] + static_cast<ptrdiff_t>(y) * picture->linesize[0], drawn.data() + y * w,
                            static_cast<size_t>(w) * 4);
            return;
        }
        auto luma_of = [](uint32_t c, double* r, double* g, double* b) {
            *r = (c >> 16) & 0xFF, *g = (c >> 8) & 0xFF, *b = c & 0xFF;
            return 0.2126 * *r + 0.7152 * *g + 0.0722 * *b;
        };
        for (int y = 0; y < h; ++y) {
            uint8_t* out = picture->data[0] + static_cast<ptrdiff_t>(y) * picture->linesize[0];
            for (int x = 0; x < w; ++x) {
                double r, g, b;
                out[x] = static_cast<uint8_t>(16.5 + luma_of(drawn[static_cast<size_t>(y) * w + x], &r, &g, &b) * 219.0 / 255.0);
            }
        }
        for (int cy = 0; cy < h / 2; ++cy) {
            uint8_t* u = picture->data[1] + static_cast<ptrdiff_t>(cy) * picture->linesize[1];
            uint8_t* v = picture->data[2] + static_cast<ptrdiff_t>(cy) * picture->linesize[2];
            for (int cx = 0; cx < w / 2; ++cx) {
                double su = 0, sv = 0;
                for (int k = 0; k < 4; ++k) {
                    double r, g, b;
                    const double luma = luma_of(drawn[static_cast<size_t>(2 * cy + k / 2) * w + 2 * cx + k % 2], &r, &g, &b);
                    su += (b - luma) / 1.8556;
                    sv += (r - luma) / 1.5748;
                }
                u[cx] = static_cast<uint8_t>(std::clamp(128.5 + su / 4 * 224.0 / 255.0, 16.0, 240.0));
                v[cx] = static_cast<uint8_t>(std::clamp(128.5 + sv / 4 * 224.0 / 255.0, 16.0, 240.0));
            }
        }
    }

    // Frame number `frame` of the picture in rgb (the .mkv) or picture.
    bool send_frame(uint64_t frame) {
        if (x264 != nullptr) {
            if (!send_x264(frame)) return false;
            sent_any = true;
            last_sent = last_held = frame;
            return true;
        }
        AVFrame* out = picture != nullptr ? picture : rgb;
        out->pts = static_cast<int64_t>(frame);
        int r = avcodec_send_frame(video, out);
        if (r < 0) return fail("encoding failed", r);
        if (!write_packets(video, video_stream)) return false;
        sent_any = true;
        last_sent = last_held = frame;
        return true;
    }
};

bool video_kind_for(const std::string& path, VideoKind* kind) {
    auto dot = path.find_last_of('.');
    auto slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "mkv") *kind = VideoKind::LOSSLESS_MKV;
    else if (ext == "mp4") *kind = VideoKind::H264_MP4;
    else return false;
    return true;
}

VideoEncoder::VideoEncoder(const std::string& path, const VideoSettings& settings, const SampleFormat* audio_format)
    : state(std::make_unique<State>()) {
    State& s = *state;
    s.settings = settings;
    s.ok = true;
    av_log_set_level(AV_LOG_ERROR);
    const char* muxer = settings.kind == VideoKind::LOSSLESS_MKV ? "matroska" : "mp4";
    int r = avformat_alloc_output_context2(&s.format, nullptr, muxer, path.c_str());
    if (r < 0 || s.format == nullptr) {
        s.fail("cannot make the file", r);
        return;
    }
    s.packet = av_packet_alloc();
    if (s.packet == nullptr) {
        s.fail("out of memory");
        return;
    }
    if (!s.open_video()) return;
    if (settings.part_fd >= 0) return;  // a part: its packets only
    if (audio_format != nullptr && !s.open_audio(*audio_format)) return;
    // The parts' video comes after all of the sound: the sound waits for it
    // (in settings.sound_fd), so that the two are interleaved in the file.
    if (settings.parts_muxed && settings.sound_fd < 0) s.format->max_interleave_delta = 0;
    r = avio_open(&s.format->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (r < 0) {
        s.fail("cannot write " + path, r);
        return;
    }
    s.file_open = true;
    AVDictionary* options = nullptr;
    if (settings.kind == VideoKind::H264_MP4) av_dict_set(&options, "movflags", "+faststart", 0);
    r = avformat_write_header(s.format, &options);
    av_dict_free(&options);
    if (r < 0) {
        s.fail("cannot write the file's header", r);
        return;
    }
    s.header_written = true;
}

VideoEncoder::~VideoEncoder() {
    State& s = *state;
    if (s.file_open) avio_closep(&s.format->pb);
    if (s.x264 != nullptr) x264_encoder_close(s.x264);
    avcodec_free_context(&s.video);
    avcodec_free_context(&s.audio);
    av_frame_free(&s.rgb);
    av_frame_free(&s.picture);
    av_frame_free(&s.audio_frame);
    if (s.fifo != nullptr) av_audio_fifo_free(s.fifo);
    swr_free(&s.resampler);
    av_packet_free(&s.packet);
    av_packet_free(&s.sound_packet);
    avformat_free_context(s.format);
}

bool VideoEncoder::ok() const { return state->ok; }
const std::string& VideoEncoder::error() const { return state->error; }

bool VideoEncoder::add_frame(uint64_t frame, const uint8_t* indices, const uint8_t* dac) {
    State& s = *state;
    if (!s.ok) return false;
    // An unchanged screen keeps the converted picture (most frames of a show).
    bool black = indices == nullptr;
    bool same = s.have_last && !s.last_text && black == s.last_black &&
                (black || (std::memcmp(s.last_dac, dac, 768) == 0 && std::memcmp(s.last_indices, indices, 64000) == 0));
    // Left out at a variable rate; but H.264 codes a picture reached in small
    // steps (a fade) as a rough change from the one before, so a picture
    // that stays is coded once more at its first repeat, to be seen sharp.
    bool refine = same && s.lossy() && s.last_sent + 1 == frame && !s.refined;
    if (same && s.settings.variable_rate && !refine) {
        s.last_held = frame;
        return true;
    }
    s.refined = refine;
    if (!same) {
        if (av_frame_make_writable(s.rgb) < 0) return s.fail("out of memory");
        s.fill_rgb(indices, dac);
        if (s.picture != nullptr) {
            if (av_frame_make_writable(s.picture) < 0) return s.fail("out of memory");
            if (s.settings.look == Scaling::crt && !black) {
                s.draw_picture(DisplayState{false, indices, dac, nullptr});
                s.mark_changes(true);
            } else {
                // Rows that did not change stay (the stars of an info page move
                // on a few rows only); not after the text screen, which is not rows of these.
                bool same_colours = s.have_last && !s.last_black && !s.last_text && !black &&
                                    std::memcmp(s.last_dac, dac, 768) == 0;
                s.scale_picture(indices, s.colour, same_colours ? s.last_indices : nullptr);
                s.mark_changes(indices, same_colours ? s.last_indices : nullptr);
            }
        }
        s.have_last = true;
        s.last_text = false;
        s.last_black = black;
        if (!black) {
            std::memcpy(s.last_dac, dac, 768);
            std::memcpy(s.last_indices, indices, 64000);
        }
    }
    if (same) s.mark_changes(false);
    return s.send_frame(frame);
}

bool VideoEncoder::add_text_frame(uint64_t frame, const uint16_t* cells) {
    State& s = *state;
    if (!s.ok) return false;
    if (s.picture == nullptr) return add_frame(frame, nullptr, nullptr);
    bool same = s.have_last && s.last_text && std::memcmp(s.last_cells, cells, sizeof s.last_cells) == 0;
    bool refine = same && s.lossy() && s.last_sent + 1 == frame && !s.refined;
    if (same && s.settings.variable_rate && !refine) {
        s.last_held = frame;
        return true;
    }
    s.refined = refine;
    if (!same) {
        if (av_frame_make_writable(s.picture) < 0) return s.fail("out of memory");
        s.draw_picture(DisplayState{true, nullptr, nullptr, cells});
        s.mark_changes(true);
        s.have_last = true;
        s.last_text = true;
        s.last_black = false;
        std::memcpy(s.last_cells, cells, sizeof s.last_cells);
    }
    if (same) s.mark_changes(false);
    return s.send_frame(frame);
}

bool VideoEncoder::add_samples(uint64_t time_ns, const uint8_t* bytes, uint32_t frames, const SampleFormat& format) {
    State& s = *state;
    if (!s.ok || s.audio == nullptr || frames == 0) return s.ok;
    if (!same_format(format, s.resampler_input) && !s.start_resampler(format)) return false;
    // The first block starts at its time; later ones follow on, unless the
    // output paused (more than a tenth of a second of nothing).
    uint64_t at = s.sample_at(time_ns);
    if (!s.had_samples || at > s.samples_in + static_cast<uint64_t>(s.audio->sample_rate) / 10) {
        if (at > s.samples_in && !s.add_silence(at - s.samples_in)) return false;
        s.had_samples = true;
    }
    int room = swr_get_out_samples(s.resampler, static_cast<int>(frames));
    uint8_t** out = nullptr;
    if (av_samples_alloc_array_and_samples(&out, nullptr, s.audio->ch_layout.nb_channels, room, s.audio->sample_fmt, 0) < 0)
        return s.fail("out of memory");
    const uint8_t* in[1] = {bytes};
    int made = swr_convert(s.resampler, out, room, in, static_cast<int>(frames));
    bool good = made >= 0 || s.fail("cannot convert the samples", made);
    if (good && made > 0) {
        good = av_audio_fifo_write(s.fifo, reinterpret_cast<void**>(out), made) >= made || s.fail("out of memory");
        s.samples_in += static_cast<uint64_t>(made);
    }
    av_freep(&out[0]);
    av_freep(&out);
    return good && s.drain_audio(false);
}

bool VideoEncoder::add_part(int fd) {
    State& s = *state;
    if (!s.ok) return false;
    if (lseek(fd, 0, SEEK_SET) != 0) return s.fail(std::string("cannot read a part of the video: ") + std::strerror(errno));
    const int delay = s.video->has_b_frames;
    for (;;) {
        PartPacket head{};
        int got = read_all(fd, &head, sizeof head);
        if (got == 0) return true;
        constexpr int32_t LARGEST = 64 << 20;  // far beyond any frame's packet
        if (got < 0 || head.size <= 0 || head.size > LARGEST || av_new_packet(s.packet, head.size) < 0 ||
            read_all(fd, s.packet->data, static_cast<size_t>(head.size)) != 1) {
            av_packet_unref(s.packet);
            return s.fail("a part of the video is damaged or cannot be read");
        }
        s.packet->pts = head.pts;
        s.packet->flags = head.flags;
        if (s.part_packets == 0) s.first_part_pts = head.pts;
        s.part_pts.push(head.pts);
        if (s.part_packets < delay) {
            s.packet->dts = s.first_part_pts - (delay - s.part_packets);
        } else {
            s.packet->dts = s.part_pts.top();
            s.part_pts.pop();
        }
        ++s.part_packets;
        if (!s.take_sound(s.packet->dts, s.video->time_base)) {
            av_packet_unref(s.packet);
            return false;
        }
        av_packet_rescale_ts(s.packet, s.video->time_base, s.video_stream->time_base);
        s.packet->stream_index = s.video_stream->index;
        int r = av_interleaved_write_frame(s.format, s.packet);
        if (r < 0) return s.fail("cannot write the file", r);
    }
}

bool VideoEncoder::finish(uint64_t end_ns, uint64_t last_frame) {
    State& s = *state;
    if (!s.ok) return false;
    // The last picture lasts to the end: shown once more at the last frame.
    if (s.settings.variable_rate && s.settings.last_part && !s.settings.parts_muxed && s.sent_any &&
        std::max(last_frame, s.last_held) > s.last_sent && !s.send_frame(std::max(last_frame, s.last_held)))
        return false;
    if (s.settings.sound_fd >= 0) {
        // The video is in: the sound that waited, then the rest straight in
        // (the encoder's last packet may carry the stream's final headers).
        if (!s.take_sound(INT64_MAX, AVRational{1, 1})) return false;
        s.settings.sound_fd = -1;
    }
    if (s.audio != nullptr) {
        uint64_t end = s.sample_at(end_ns);
        if (end > s.samples_in && !s.add_silence(end - s.samples_in)) return false;
        if (!s.drain_audio(true)) return false;
        int r = avcodec_send_frame(s.audio, nullptr);
        if (r < 0) return s.fail("encoding failed", r);
        if (!s.write_packets(s.audio, s.audio_stream)) return false;
    }
    if (s.x264 != nullptr) {
        if (!s.flush_x264()) return false;
    } else {
        int r = avcodec_send_frame(s.video, nullptr);
        if (r < 0) return s.fail("encoding failed", r);
        if (!s.write_packets(s.video, s.video_stream)) return false;
    }
    if (s.settings.part_fd >= 0) return true;
    int r;
    r = av_write_trailer(s.format);
    if (r < 0) return s.fail("cannot finish the file", r);
    r = avio_closep(&s.format->pb);
    s.file_open = false;
    if (r < 0) return s.fail("cannot write the file", r);
    return true;
}
