// sound import: any sound file libsndfile reads, as a sound effect the show
// plays (8-bit unsigned mono PCM with the 44-byte header its reader takes).
#include <getopt.h>

#include <sndfile.h>
#include <soxr.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/teasreel_tool/tool.h"
#include "tools/wav_writer.h"

namespace {

const char* usage =
    "usage: teasreel-tool sound import [--rate N] IN OUT.WAV\n"
    "Makes a sound effect (BOOM.WAV, TEASREEL.WAV) from any WAV, FLAC or Ogg file: the\n"
    "channels mixed to one, resampled to the rate, 8 bits unsigned, in the plain WAV\n"
    "form the show reads. The show reads at most 65535 samples (about 6 seconds at\n"
    "11025 Hz); a longer sound is refused with how long it may be.\n"
    "\n"
    "  --rate N   samples a second, 4000..48000 (default 11025)\n"
    "  --help     print this and exit\n";

constexpr long MAX_SAMPLES = 65535;  // the reader's one read of at most 64 KiB - 1

int sound_import(int argc, char** argv) {
    const std::string command = "sound import";
    static const option options[] = {{"rate", required_argument, nullptr, 'r'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {nullptr, 0, nullptr, 0}};
    long rate = 11025;
    int c;
    optind = 0;
    while ((c = getopt_long(argc, argv, "h", options, nullptr)) != -1) {
        switch (c) {
        case 'r':
            if (!parse_number(optarg, 4000, 48000, &rate))
                return usage_error(command, std::string("--rate takes 4000 to 48000 Hz, not '") + optarg + "'");
            break;
        case 'h': std::fputs(usage, stdout); return 0;
        default: return usage_error(command, "bad option");
        }
    }
    if (argc - optind != 2) return usage_error(command, "give the sound to read and the file to write");
    const std::string in = argv[optind], out = argv[optind + 1];

    SF_INFO info{};
    SNDFILE* file = sf_open(in.c_str(), SFM_READ, &info);
    if (file == nullptr) return tool_error(command, in + ": " + sf_strerror(nullptr));
    if (info.channels < 1 || info.samplerate < 1) {
        sf_close(file);
        return tool_error(command, in + ": no sound in it");
    }
    double ratio = static_cast<double>(rate) / info.samplerate;
    auto too_long = [&](double seconds) {
        char message[320];
        std::snprintf(message, sizeof message,
                      "%s: %.2f s is %.0f samples at %ld Hz; the show reads at most %ld (%.2f s at %ld Hz, "
                      "%.2f s at 8000 Hz): shorten the sound or give a lower --rate",
                      in.c_str(), seconds, std::ceil(seconds * rate), rate, MAX_SAMPLES,
                      static_cast<double>(MAX_SAMPLES) / rate, rate, MAX_SAMPLES / 8000.0);
        return tool_error(command, message);
    };
    // Mixed to one channel as it is read: the average of the channels. No
    // more is read than could ever fit.
    const size_t most = static_cast<size_t>(MAX_SAMPLES / ratio) + 2;
    std::vector<float> mono, block(static_cast<size_t>(4096) * info.channels);
    sf_count_t frames;
    while (mono.size() <= most && (frames = sf_readf_float(file, block.data(), 4096)) > 0) {
        for (sf_count_t f = 0; f < frames; ++f) {
            float sum = 0;
            for (int ch = 0; ch < info.channels; ++ch) sum += block[static_cast<size_t>(f) * info.channels + ch];
            mono.push_back(sum / static_cast<float>(info.channels));
        }
    }
    sf_close(file);
    if (mono.empty()) return tool_error(command, in + ": no samples in it");
    size_t out_length = static_cast<size_t>(std::ceil(static_cast<double>(mono.size()) * ratio));
    if (out_length > static_cast<size_t>(MAX_SAMPLES)) {
        double seconds = static_cast<double>(info.frames > static_cast<sf_count_t>(mono.size()) ? info.frames
                                                                                                 : mono.size()) /
                         info.samplerate;
        return too_long(seconds);
    }
    std::vector<float> resampled(out_length);
    size_t done = 0;
    if (info.samplerate == rate) {
        resampled = mono;
    } else {
        soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        soxr_error_t error = soxr_oneshot(info.samplerate, static_cast<double>(rate), 1, mono.data(), mono.size(),
                                          nullptr, resampled.data(), resampled.size(), &done, nullptr, &quality,
                                          nullptr);
        if (error != nullptr) return tool_error(command, std::string("resampling failed: ") + error);
        resampled.resize(done);
    }
    if (resampled.empty()) return tool_error(command, in + ": too short to keep a single sample");
    std::string temp = out + ".tmp";
    if (!write_wav(temp, to_unsigned8(resampled), static_cast<uint32_t>(rate)) ||
        std::rename(temp.c_str(), out.c_str()) != 0) {
        std::remove(temp.c_str());
        return tool_error(command, out + ": cannot be written");
    }
    return 0;
}

}  // namespace

int sound_command(int argc, char** argv) {
    static const Verb verbs[] = {{"import", sound_import}};
    return run_verbs("sound", usage, argc, argv, verbs, 1);
}
