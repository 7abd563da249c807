// The video file teasreel-record writes, through FFmpeg's libraries: mode 13h
// frames (video memory and DAC) and the kit's mixed samples in, encoded
// packets out. One kind of file per extension:
//   .mkv  lossless H.264 in RGB at 320x200, 5:6 sample aspect (shown 4:3),
//         FLAC
//   .mp4  H.264 yuv420p at 1600x1200 (each pixel 5x6, square), AAC; with
//         crf 0 lossless H.264 in RGB (4:4:4); the crt look and the text
//         screen drawn there by the display unit
// At the VGA's own rate only the frames that change are encoded: each is
// held until the next (variable frame rate), so the picture at every instant
// is the screen's.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/display/scaling.h"
#include "platform/pc_clocks.h"

enum class VideoKind { LOSSLESS_MKV, H264_MP4 };

// The kind of file for a path's extension; false for another extension.
// Whole writes and reads on a pipe or file, again after a signal. write_all:
// false when it failed. read_all: 1 all read; 0 the file ended before the
// first byte; -1 failed or cut.
bool write_all(int fd, const void* data, size_t size);
int read_all(int fd, void* data, size_t size);

bool video_kind_for(const std::string& path, VideoKind* kind);

struct VideoSettings {
    VideoKind kind = VideoKind::LOSSLESS_MKV;
    // Frames per second as num/den: frame n is shown at n * den / num seconds.
    // By default the VGA's own retrace rate.
    int fps_num = VGA_DOT_CLOCK_HZ, fps_den = VGA_DOTS_PER_FRAME;
    int crf = 18;  // H.264 quality, 0 (lossless) to 51
    // Frames like the one before are left out (each frame lasts until the
    // next); false: one frame for every frame number.
    bool variable_rate = false;
    // .mp4's pictures: sharp (5x6 blocks) or crt.
    Scaling look = Scaling::sharp;
    // A video encoded in parts, one process a part, each part a span of
    // frames that starts with a key frame: a part opens no file and writes
    // its video packets to part_fd (the last part ends with the last
    // picture's repeat); the whole file (parts_muxed) encodes no video of its
    // own and takes the parts' packets, in order, through add_part.
    int part_fd = -1;
    bool last_part = true;
    bool parts_muxed = false;
    // With parts_muxed: the sound's packets wait in this file (without a
    // name) until the parts' video of their time is put in.
    int sound_fd = -1;
};

// The kit's output as it reaches the recorder: rate, channels, 1 (unsigned) or
// 2 (signed) bytes per sample.
struct SampleFormat {
    uint32_t rate;
    int channels;
    int bytes_per_sample;
};

class VideoEncoder {
public:
    // Opens path (written as it grows) for a file of settings' kind, with an
    // audio stream in the given format, or none when audio is nullptr.
    // Nothing is open when it fails: error() says why.
    VideoEncoder(const std::string& path, const VideoSettings& settings, const SampleFormat* audio);
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    bool ok() const;
    const std::string& error() const;

    // Frame number `frame` (from 0, at the settings' rate), the mode 13h
    // picture: 64000 indices and the 6-bit DAC; nullptr indices for a black
    // frame (text mode).
    bool add_frame(uint64_t frame, const uint8_t* indices, const uint8_t* dac);
    // The same with the text screen (80x25 cells) as the card shows it; the
    // lossless file keeps mode 13h's size and shows it black.
    bool add_text_frame(uint64_t frame, const uint16_t* cells);
    // Samples in the kit's format, mixed at virtual time time_ns. Blocks
    // follow each other without a gap; silence fills the time before the
    // first and any pause of the output. A block in another format than the
    // stream's is converted.
    bool add_samples(uint64_t time_ns, const uint8_t* bytes, uint32_t frames, const SampleFormat& format);
    // The packets a part wrote to fd (read from its start), after those of
    // the parts before it.
    bool add_part(int fd);
    // Silence up to end_ns, the last picture again at frame `last_frame`
    // when frames were left out (so that it lasts to the end), the rest of the
    // encoders' output and the file's index; the file is complete when it
    // returns true.
    bool finish(uint64_t end_ns, uint64_t last_frame);

private:
    struct State;
    std::unique_ptr<State> state;
};
