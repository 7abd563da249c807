// sound import: any sound file libsndfile reads, as a sound effect the show
// plays (8-bit unsigned mono PCM with the 44-byte header its reader takes).
#include <getopt.h>

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/teasreel_tool/tool.h"
#include "tools/wav_writer.h"

namespace {

// Converts one sound file into a short 8-bit mono effect. sound_command hands the verb to
// sound_import, which parses the options, seeks to the start, mixes the channels while reading,
// resamples when the rates differ, and passes the result through eight_bits to the WAV writer. The
// working samples stay in memory as floats, and the output path is touched only in the last step,
// so an earlier error leaves an existing file alone. The length limit is applied to the resampled
// sound, not to the input.
const char* usage =
    "usage: teasreel-tool sound import [--rate N] [--start S] [--length S] IN OUT.WAV\n"
    "Makes a sound effect (BOOM.WAV, TEASREEL.WAV) from any WAV, FLAC or Ogg file: the\n"
    "channels mixed to one, resampled to the rate, 8 bits unsigned, in the plain WAV\n"
    "form the show reads. The show reads at most 65535 samples (about 6 seconds at\n"
    "11025 Hz); a longer sound is refused with how long it may be. A mono 8-bit WAV\n"
    "at the rate goes in sample for sample.\n"
    "\n"
    "  --rate N     samples a second, 4000..48000 (default 11025)\n"
    "  --start S    begin S seconds into the sound (default 0)\n"
    "  --length S   take S seconds of it (default: to its end)\n"
    "  --help       print this and exit\n";

constexpr long MAX_SAMPLES = 65535;  // the reader's one read of at most 64 KiB - 1

// libsndfile reads 8-bit sound as value / 128: times 128 gives it back
// exactly (a gain of 127 would change many of its samples by 1).
std::vector<uint8_t> eight_bits(const std::vector<float>& samples) {
    std::vector<uint8_t> out(samples.size());
    // Silence becomes 128, -1.0 becomes 0 and 0.5 becomes 192. Full scale 1.0 would give 256, so
    // the clamp brings it to 255 instead of letting it wrap to 0.
    for (size_t i = 0; i < samples.size(); ++i)
        out[i] = static_cast<uint8_t>(std::clamp(std::lround(samples[i] * 128.0f) + 128, 0L, 255L));
    return out;
}

int sound_import(int argc, char** argv) {
    const std::string command = "sound import";
    static const option options[] = {{"rate", required_argument, nullptr, 'r'},
                                     {"start", required_argument, nullptr, 's'},
                                     {"length", required_argument, nullptr, 'l'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {nullptr, 0, nullptr, 0}};
    long rate = 11025;
    // A negative length stands for "to the end"; the option itself accepts only values above 0.
    double start = 0, length = -1;
    int c;
    // In glibc, 0 makes getopt start afresh, so a scan of another argument vector made earlier
    // leaves no state behind.
    optind = 0;
    while ((c = getopt_long(argc, argv, "h", options, nullptr)) != -1) {
        switch (c) {
        case 'r':
            if (!parse_number(optarg, 4000, 48000, &rate))
                return usage_error(command, std::string("--rate takes 4000 to 48000 Hz, not '") + optarg + "'");
            break;
        case 's':
        case 'l': {
            char* end = nullptr;
            // The whole text must be a number: end must have moved and must stand at the
            // terminator. The comparisons are written so that NaN fails them, and the upper bound
            // refuses infinity and keeps the later conversion to frames in range.
            double v = std::strtod(optarg, &end);
            if (end == optarg || *end != '\0' || !(c == 's' ? v >= 0 : v > 0) || !(v < 1e6))
                return usage_error(command, std::string(c == 's' ? "--start takes seconds, 0 or more"
                                                                 : "--length takes seconds, more than 0") +
                                                ", not '" + optarg + "'");
            (c == 's' ? start : length) = v;
            break;
        }
        case 'h': std::fputs(usage, stdout); return 0;
        default: return usage_error(command, "bad option");
        }
    }
    // getopt_long moves the operands behind the options, so exactly two arguments must remain from
    // optind on.
    if (argc - optind != 2) return usage_error(command, "give the sound to read and the file to write");
    const std::string in = argv[optind], out = argv[optind + 1];

    // libsndfile expects the format field to be zero when it opens a file for reading, except for
    // raw data.
    SF_INFO info{};
    SNDFILE* file = sf_open(in.c_str(), SFM_READ, &info);
    // There is no handle after a failed open; a null one asks libsndfile for the error of that
    // last open.
    if (file == nullptr) return tool_error(command, in + ": " + sf_strerror(nullptr));
    if (info.channels < 1 || info.samplerate < 1) {
        sf_close(file);
        return tool_error(command, in + ": no sound in it");
    }
    // The part asked for, in the file's frames.
    const sf_count_t skip = static_cast<sf_count_t>(std::llround(start * info.samplerate));
    if (skip > 0) {
        if (info.frames >= 0 && skip >= info.frames) {
            sf_close(file);
            char text[64];
            std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(info.frames) / info.samplerate);
            return tool_error(command, in + ": --start is past its end (" + text + ")");
        }
        if (sf_seek(file, skip, SEEK_SET) < 0) {  // not seekable: read past it
            std::vector<float> waste(static_cast<size_t>(4096) * info.channels);
            // Reads and drops blocks of up to 4096 frames. If the sound ends early the loop stops,
            // and the empty result is reported after the mixing loop.
            for (sf_count_t left = skip; left > 0;) {
                sf_count_t got = sf_readf_float(file, waste.data(), std::min<sf_count_t>(left, 4096));
                if (got <= 0) break;
                left -= got;
            }
        }
        // From here on info.frames counts what is left after the start, which the message for a
        // long sound depends on.
        info.frames -= skip;
    }
    // SIZE_MAX means no limit, so the loops below need no separate case for a missing --length.
    const size_t wanted = length > 0 ? static_cast<size_t>(std::llround(length * info.samplerate)) : SIZE_MAX;
    if (length > 0 && info.frames > static_cast<sf_count_t>(wanted)) info.frames = static_cast<sf_count_t>(wanted);
    // Output samples for each input sample: 44100 Hz to 11025 Hz gives 0.25.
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
    // The size tests come before the read, so no block is fetched once enough is held. Reading may
    // pass most by up to one block, but the inner loop stops exactly at wanted.
    while (mono.size() <= most && mono.size() < wanted && (frames = sf_readf_float(file, block.data(), 4096)) > 0) {
        for (sf_count_t f = 0; f < frames && mono.size() < wanted; ++f) {
            float sum = 0;
            for (int ch = 0; ch < info.channels; ++ch) sum += block[static_cast<size_t>(f) * info.channels + ch];
            // Dividing by the channel count keeps the mix within the range of its inputs, so loud
            // channels do not clip when added.
            mono.push_back(sum / static_cast<float>(info.channels));
        }
    }
    sf_close(file);
    if (mono.empty()) return tool_error(command, in + ": no samples in it");
    // Rounded up so that a last partial sample has room: 10 samples at 0.25 need 3 places, not 2.
    size_t out_length = static_cast<size_t>(std::ceil(static_cast<double>(mono.size()) * ratio));
    if (out_length > static_cast<size_t>(MAX_SAMPLES)) {
        // Reading may have stopped early, so mono can be shorter than the sound. The remaining
        // frame count is used when it is larger, so that the message gives the full duration.
        double seconds = static_cast<double>(info.frames > static_cast<sf_count_t>(mono.size()) ? info.frames
                                                                                                 : mono.size()) /
                         info.samplerate;
        return too_long(seconds);
    }
    std::vector<float> resampled(out_length);
    size_t done = 0;
    // With equal rates the samples bypass the resampler, whose filter could alter them; together
    // with the gain of 128 this carries mono 8-bit input over exactly.
    if (info.samplerate == rate) {
        resampled = mono;
    } else {
        soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        // The null arguments select soxr's defaults, among them interleaved 32-bit floats, which
        // match these vectors. done receives the number of samples written, and the buffer is cut
        // to it so that no unwritten tail reaches the file.
        soxr_error_t error = soxr_oneshot(info.samplerate, static_cast<double>(rate), 1, mono.data(), mono.size(),
                                          nullptr, resampled.data(), resampled.size(), &done, nullptr, &quality,
                                          nullptr);
        if (error != nullptr) return tool_error(command, std::string("resampling failed: ") + error);
        resampled.resize(done);
    }
    if (resampled.empty()) return tool_error(command, in + ": too short to keep a single sample");
    if (!replace_file(out, wav_bytes(eight_bits(resampled), static_cast<uint32_t>(rate))))
        return tool_error(command, out + ": cannot be written");
    return 0;
}

}  // namespace

int sound_command(int argc, char** argv) {
    static const Verb verbs[] = {{"import", sound_import}};
    // The last argument is the number of entries in verbs and must grow with the table.
    return run_verbs("sound", usage, argc, argv, verbs, 1);
}
