// Frames of an animated GIF or of any video FFmpeg's libraries decode, as
// the show's clock would show them: one frame a clock tick.
#pragma once
#include <string>
#include <vector>

#include "platform/pc_clocks.h"
#include "tools/teasreel_tool/images.h"
#include "tools/teasreel_tool/quantise.h"

struct VideoClip {
    std::vector<RgbaImage> frames;  // fitted to 320x200, one a clock tick
    double source_fps = 0;          // what the file says, 0 when it does not
    double seconds = 0;             // the length taken
    bool cut = false;               // the clip was longer than the frames kept
    int width = 0, height = 0;      // of the video's own pictures
};

// Whether the file is one FFmpeg reads as a video (an animated GIF included)
// rather than a still picture for read_image.
bool is_video_file(const std::string& path);

// The picture on screen at each tick from start for length seconds (length
// below 0: to the end), at most max_frames of them, each fitted to the screen.
bool read_video(const std::string& path, double start, double length, Fit fit, size_t max_frames, VideoClip* clip,
                std::string* error);
