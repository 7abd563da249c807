// teasreel-record's command line, as what it asks for (nothing printed).
#pragma once
#include <string>

#include "record/encoder.h"

struct RecordCommandLine {
    enum class Action { run, help, version, default_keys, bad } action = Action::run;
    std::string complaint;     // for bad: what to say
    std::string keys_path;     // "": the default keys
    int fps = 0;               // 0: one frame a retrace
    int crf = -1;              // -1: not given
    Scaling look = Scaling::sharp;  // the .mp4's pictures
    bool look_given = false;
    double max_seconds = 3600;
    double duration_seconds = 0;  // 0: to the show's end
    int jobs = 0;              // parts encoded side by side; 0: one a core
    bool quiet = false;
    std::string path;          // the video file, as given
    VideoKind kind = VideoKind::LOSSLESS_MKV;
};

RecordCommandLine parse_record_options(int argc, char** argv);
