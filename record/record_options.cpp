/*
 * Turns the argument vector into one RecordCommandLine, in three steps. The option loop checks and
 * stores each value as getopt_long hands it over, then the one remaining argument becomes the
 * output path, and the path's ending decides the kind of video. Options that fit only one kind are
 * checked last, because the kind is not known earlier. The first fault ends the parse with action
 * bad and a complaint, and the help, version and default-keys options also return at once.
 */
#include "record/record_options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>

namespace {

// The whole text must be one decimal number within low..high, both included. "30x" fails because
// strtol stops at the x. On failure *value is left untouched.
bool parse_int(const char* text, long low, long high, long* value) {
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an old error would make a good number
    // fail.
    errno = 0;
    long v = std::strtol(text, &end, 10);
    // For empty text strtol leaves end at the terminator, so without the first test "" would pass
    // as 0, which --crf accepts.
    if (*text == '\0' || *end != '\0' || errno != 0 || v < low || v > high) return false;
    *value = v;
    return true;
}

}  // namespace

RecordCommandLine parse_record_options(int argc, char** argv) {
    // Codes start at 256, above any character, so they can't collide with 'j', 'q', ':' or '?'.
    enum { OPT_KEYS = 256, OPT_FPS, OPT_CRF, OPT_LOOK, OPT_MAX_SECONDS, OPT_DURATION, OPT_DEFAULT_KEYS, OPT_HELP, OPT_VERSION };
    static const option options[] = {
        {"keys", required_argument, nullptr, OPT_KEYS},
        {"fps", required_argument, nullptr, OPT_FPS},
        {"crf", required_argument, nullptr, OPT_CRF},
        {"look", required_argument, nullptr, OPT_LOOK},
        {"max-seconds", required_argument, nullptr, OPT_MAX_SECONDS},
        {"duration", required_argument, nullptr, OPT_DURATION},
        {"jobs", required_argument, nullptr, 'j'},
        {"default-keys", no_argument, nullptr, OPT_DEFAULT_KEYS},
        {"quiet", no_argument, nullptr, 'q'},
        {"help", no_argument, nullptr, OPT_HELP},
        {"version", no_argument, nullptr, OPT_VERSION},
        {nullptr, 0, nullptr, 0},
    };
    RecordCommandLine line;
    // Hands back a copy of line with whatever was parsed before the fault still in it.
    auto bad = [&](const std::string& complaint) {
        line.action = RecordCommandLine::Action::bad;
        line.complaint = complaint;
        return line;
    };
    optind = 0;  // getopt starts afresh
    opterr = 0;
    for (;;) {
        // The leading ':' makes a missing value come back as ':' and not as '?', so it gets a
        // complaint of its own.
        const int option = getopt_long(argc, argv, ":qj:", options, nullptr);
        if (option == -1) break;
        long value;
        switch (option) {
        case OPT_KEYS: line.keys_path = optarg; break;
        case OPT_FPS:
            if (!parse_int(optarg, 1, 240, &value)) return bad(std::string("--fps ") + optarg + ": frames a second, 1 to 240");
            line.fps = static_cast<int>(value);
            break;
        case OPT_CRF:
            if (!parse_int(optarg, 0, 51, &value)) return bad(std::string("--crf ") + optarg + ": a quality from 0 to 51");
            line.crf = static_cast<int>(value);
            break;
        case OPT_LOOK:
            // Other names that scaling_by_name may know are refused here too.
            if (!scaling_by_name(optarg, &line.look) || (line.look != Scaling::sharp && line.look != Scaling::crt))
                return bad(std::string("--look ") + optarg + ": sharp or crt");
            // The default look is already sharp, so only this flag tells an explicit "--look
            // sharp" from no --look at all.
            line.look_given = true;
            break;
        case OPT_MAX_SECONDS:
        case OPT_DURATION: {
            char* end = nullptr;
            const double seconds = std::strtod(optarg, &end);
            const char* name = option == OPT_DURATION ? "--duration " : "--max-seconds ";
            // Written as !(seconds > 0) so that "nan", which strtod accepts, is refused along with
            // zero and negatives; "inf" fails the upper limit.
            if (*optarg == '\0' || *end != '\0' || !(seconds > 0) || seconds > 1e7)
                return bad(name + std::string(optarg) + ": a number of virtual seconds");
            (option == OPT_DURATION ? line.duration_seconds : line.max_seconds) = seconds;
            break;
        }
        case 'j':
            if (!parse_int(optarg, 1, 64, &value)) return bad(std::string("--jobs ") + optarg + ": a number of parts, 1 to 64");
            line.jobs = static_cast<int>(value);
            break;
        case 'q': line.quiet = true; break;
        case OPT_DEFAULT_KEYS: line.action = RecordCommandLine::Action::default_keys; return line;
        case OPT_HELP: line.action = RecordCommandLine::Action::help; return line;
        case OPT_VERSION: line.action = RecordCommandLine::Action::version; return line;
        case ':': return bad(std::string(argv[optind - 1]) + " needs a value");
        default: return bad(std::string("unknown option ") + argv[optind - 1]);
        }
    }
    if (optind >= argc) return bad("no output file given");
    if (optind + 1 < argc) return bad("one output file only");
    line.path = argv[optind];
    if (!video_kind_for(line.path, &line.kind))
        return bad("cannot tell the kind of video from the name " + line.path + ": it must end in .mkv or .mp4");
    // 0 is a quality the user may ask for, so "given" is tested as >= 0 against the default of -1.
    if (line.crf >= 0 && line.kind != VideoKind::H264_MP4) return bad("--crf is for .mp4 (.mkv is lossless)");
    if (line.look_given && line.kind != VideoKind::H264_MP4)
        return bad("--look is for .mp4 (.mkv is the VGA's picture exactly)");
    return line;
}
