// module info / render: the music as the show's reader loads it and as the
// show's sound kit plays it (libmikmod, through the kit's DSMF image).
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/kit.h"
#include "platform/kit_mikmod.h"
#include "platform/sim/kit_sim.h"
#include "platform/sim/sim.h"
#include "sound/module.h"
#include "sound/sound_control.h"
#include "tools/teasreel_tool/show_files.h"
#include "tools/teasreel_tool/tool.h"

namespace {

// Describes a music module or renders it to a WAV file, in both cases after loading it with the
// show's own reader. folder_setup picks the sound card settings, the simulated kit is reset and
// started with them, and load_module then reads the file. module_info prints the fields of the
// loaded record, while module_render starts the music and advances simulated time in steps until
// the wanted length is reached. song_seconds walks the song without playing it and gives the
// length for both. The module has to be freed and the kit shut down before either one ends.
const char* info_usage =
    "usage: teasreel-tool module info IN.DSM\n"
    "Loads a music module with the show's reader and lists its channels, orders,\n"
    "patterns and instruments, and how long one pass of the song lasts before it\n"
    "starts again (the show plays it round until the end).\n";

const char* render_usage =
    "usage: teasreel-tool module render [OPTIONS] IN.DSM OUT.wav\n"
    "Plays a music module as the show does (the show's reader, its volumes and pans,\n"
    "and its sound kit on libmikmod) into a WAV file.\n"
    "\n"
    "  --seconds S           how long (default: one pass of the song, at most 600)\n"
    "  --card sb|sb2|sbpro|sb16|gus  the sound card to play as (default: the one\n"
    "                        the SOUND.CFG beside IN.DSM names, else the one in\n"
    "                        the current folder, else sb16)\n"
    "  --rate N              mixing rate in Hz, 4000..48000 (default: SOUND.CFG's,\n"
    "                        else 22050; the Ultrasound always mixes at 44100)\n"
    "  --help                print this and exit\n";

// Command numbers as they stand in a pattern's events; song_seconds follows these three because
// they change how long the song lasts.
constexpr uint8_t CMD_JUMP = 11, CMD_BREAK = 13, CMD_SPEED_TEMPO = 15;

// Low byte first: 0x34 0x12 gives 0x1234.
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Reads a fixed-size field that may lack a closing zero, so size is the hard limit. Bytes outside
// printable ASCII become '?', which keeps control codes off the terminal.
std::string text_field(const uint8_t* bytes, int size) {
    std::string out;
    for (int i = 0; i < size && bytes[i] != 0; ++i) out += (bytes[i] >= 32 && bytes[i] < 127) ? static_cast<char>(bytes[i]) : '?';
    return out;
}

// One pass of the song, in seconds, walked over the patterns as the kit hands
// them to libmikmod (its DSMF image code): speed and tempo changes, jumps and
// breaks, until the song comes back to a row it has played.
double song_seconds(const ModuleRecord& module) {
    // These are one past the highest slot in use, not counts of used slots: samples in slots 0 and
    // 4 give 5, so slot numbers stay valid as indices.
    int samples = 0, patterns = 0;
    for (int i = 0; i < MAX_SAMPLES; ++i)
        if (module.samples[i] != nullptr) samples = i + 1;
    for (int i = 0; i < MAX_PATTERNS; ++i)
        if (module.patterns[i] != nullptr) patterns = i + 1;
    DsmfOrders orders = dsmf_orders(module.song, patterns);
    // Without orders there is nothing to walk, and the modulo by orders.count below would divide
    // by zero. module_render turns this 0 into one second.
    if (orders.count == 0) return 0;
    int channels = dsmf_channel_count(get16(module.song + SONG_CHANNEL_COUNT));
    // A pattern slot with no data keeps an empty block here, and its rows are then walked as rows
    // without events.
    std::vector<std::vector<uint8_t>> packed(patterns);
    for (int i = 0; i < patterns; ++i)
        if (module.patterns[i] != nullptr)
            packed[i] = dsmf_pattern(module.patterns[i], get16(module.patterns[i]), channels, samples, orders);
    int speed = dsmf_speed(module.song[SONG_INITIAL_SPEED]);
    int tempo = dsmf_tempo(module.song[SONG_INITIAL_TEMPO]);
    double seconds = 0;
    std::set<std::pair<int, int>> played;
    int position = 0, row = 0;
    // insert reports false for a place already visited, which ends the walk. A song whose end
    // jumps back to position 4 is thus counted with its opening and one round of the repeated
    // part. The set of places is finite, so the loop must end.
    while (played.insert({position, row}).second) {
        const std::vector<uint8_t>& p = packed[orders.entries[position]];
        // Find the row in the re-packed block: 64 rows, each ended by 0.
        size_t at = 2;
        for (int r = 0; r < row && at < p.size(); ++at)
            if (p[at] == 0) ++r;
        int next_position = -1, next_row = 0;
        // An event opens with a flag byte naming the fields that follow, in the order note,
        // instrument, volume, command. Fields that do not affect timing still have to be stepped
        // over so that at lands on the next flag byte.
        while (at < p.size() && p[at] != 0) {
            uint8_t flags = p[at++];
            if (flags & EVENT_NOTE) ++at;
            if (flags & EVENT_INSTRUMENT) ++at;
            if (flags & EVENT_VOLUME) ++at;
            if (flags & EVENT_COMMAND) {
                uint8_t command = p[at], parameter = p[at + 1];
                at += 2;
                // One command serves both settings: a parameter of 6 sets the speed, 125 sets the
                // tempo. The new value already counts for the row it stands in, as the time is
                // added after the row's events.
                if (command == CMD_SPEED_TEMPO) {
                    if (parameter < 32) speed = parameter;
                    else tempo = parameter;
                } else if (command == CMD_JUMP) {
                    // A jump replaces a break met earlier in the same row, while a break after a
                    // jump is ignored because next_position is already set.
                    next_position = parameter, next_row = 0;
                } else if (command == CMD_BREAK && next_position < 0) {
                    // The row is written as two decimal digits in the two halves of the byte: 0x32
                    // means row 3 * 10 + 2 = 32. A break in the last order wraps round to the
                    // first.
                    next_position = (position + 1) % orders.count, next_row = (parameter >> 4) * 10 + (parameter & 15);
                    if (next_row > 63) next_row = 0;
                }
            }
        }
        // A tick lasts 1 / (tempo * 0.4) seconds and a row has speed ticks. Speed 6 at tempo 125
        // gives 6 / 50 = 0.12 seconds a row, or 7.68 for a pattern of 64 rows.
        seconds += speed / (tempo * 0.4);
        if (next_position >= 0) {
            // A jump past the end of the order list goes to the start of the song.
            position = next_position < orders.count ? next_position : 0;
            row = next_row;
        } else if (++row == ROWS_PER_PATTERN) {
            row = 0;
            position = (position + 1) % orders.count;
        }
        if (position == 0 && row == 0) break;  // the song starts again
    }
    return seconds;
}

// The settings the show would play a module with: the SOUND.CFG of the
// module's folder (else of the current one), with --card and --rate in
// place of what they give. Says where they came from in *source.
SoundSetup folder_setup(const std::string& module, int card, long rate, std::string* source) {
    // These values stand when neither folder has a complete SOUND.CFG.
    SoundSetup setup{CARD_SB_16, 0, 0x220, 7, 1, 22050};
    size_t slash = module.rfind('/');
    std::string folder = slash == std::string::npos ? "" : module.substr(0, slash + 1);
    bool found = false;
    // The module's own folder comes first. When the path has no slash, folder is empty and both
    // names are the same file.
    for (const std::string& path : {folder + "SOUND.CFG", std::string("SOUND.CFG")}) {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (file == nullptr) continue;
        // Read into a separate record so that a short file leaves setup untouched; such a file is
        // skipped and the next one tried. The file is the raw bytes of SoundSetup, so changing
        // that struct's layout changes what can be read.
        SoundSetup read{};
        bool whole = std::fread(&read, 1, sizeof read, file) == sizeof read;
        std::fclose(file);
        if (!whole) continue;
        setup = read;
        *source = path;
        found = true;
        break;
    }
    if (!found) *source = "no SOUND.CFG: the settings setup saves unchanged";
    // A card of -1 and a rate of 0 mean not given, as module_info passes them. The largest rate
    // module_render accepts, 48000, fits the 16-bit field.
    if (card >= 0) setup.card = static_cast<uint8_t>(card);
    if (rate > 0) setup.rate = static_cast<uint16_t>(rate);
    if (card >= 0 || rate > 0) *source = found ? *source + ", changed by the command line" : "the command line";
    return setup;
}

// Card numbers above CARD_ULTRASOUND are treated like no card and get a name without a rate. The
// Ultrasound shows 44100 whatever rate the settings hold.
std::string played_as(const SoundSetup& setup) {
    if (setup.card == CARD_NONE || setup.card > CARD_ULTRASOUND) return card_name(setup.card);
    return card_name(setup.card) + ", " + std::to_string(setup.card == CARD_ULTRASOUND ? 44100 : setup.rate) + " Hz";
}

// The show's reader needs the kit started; on the folder's card, so that
// the Ultrasound's card memory is counted as the show counts it.
ModuleRecord* load_for_info(const std::string& path, const SoundSetup& setup) {
    SoundSetup used = setup;
    // A card number out of range in SOUND.CFG should not keep the module from being listed, so it
    // is replaced in the copy; the caller's setup still shows what the file said.
    if (used.card > CARD_ULTRASOUND) used.card = CARD_NONE;
    // A kit that does not start and a module the reader refuses both come back as null, and
    // module_info reports either through kit_error.
    if (kit_start(&used) != 0) return nullptr;
    return load_module(path.c_str(), 0);
}

int module_info(int argc, char** argv) {
    const std::string command = "module info";
    int status = 0;
    if (!take_help_only(command, info_usage, argc, argv, &status)) return status;
    if (argc - optind != 1) return usage_error(command, "give the module to read");
    const std::string in = argv[optind];
    std::string source;
    // No card or rate can be given here, so the settings come from SOUND.CFG or the defaults.
    SoundSetup setup = folder_setup(in, -1, 0, &source);
    sim_reset();
    ModuleRecord* module = load_for_info(in, setup);
    if (module == nullptr) {
        kit_shutdown();
        return tool_error(command, in + ": the show refuses it: \"" + kit_error_message(kit_error) + "\"");
    }
    const uint8_t* song = module->song;
    int channels = get16(song + SONG_CHANNEL_COUNT), orders = song[SONG_ORDER_COUNT];
    std::printf("name:        %s\n", text_field(song, 28).c_str());
    std::printf("played on:   %s (%s)\n", played_as(setup).c_str(), source.c_str());
    std::printf("channels:    %d%s\n", channels, channels > 6 ? " (the show gives the music 6 voices)" : "");
    std::printf("speed:       %d ticks a row, tempo %d\n", song[SONG_INITIAL_SPEED], song[SONG_INITIAL_TEMPO]);
    std::printf("orders:      %d:", orders);
    // The listing stops at 128 entries even if the file's count byte is higher; the count printed
    // before it is the file's own.
    for (int i = 0; i < orders && i < 128; ++i) std::printf(" %d", song[SONG_ORDERS + i]);
    std::printf("\n");
    int patterns = 0;
    // Counts the slots in use, so gaps are left out, unlike the highest-slot numbers in
    // song_seconds.
    for (auto* p : module->patterns) patterns += p != nullptr;
    std::printf("patterns:    %d\n", patterns);
    int instruments = 0;
    for (auto* s : module->samples) instruments += s != nullptr;
    std::printf("instruments: %d\n", instruments);
    for (int i = 0; i < MAX_SAMPLES; ++i) {
        const SampleRecord* s = module->samples[i];
        if (s == nullptr) continue;
        // Instruments are numbered from 1, so slot 0 is shown as 1 and empty slots leave gaps in
        // the numbering.
        std::printf("  %2d %-12s %-27s %6u bytes  %5u Hz  volume %2u", i + 1, text_field(s->name, 13).c_str(),
                    text_field(s->unused, 28).c_str(), s->length, s->rate, s->volume);
        if (s->flags & SAMPLE_LOOP) std::printf("  loop %u..%u", s->loop_start, s->loop_end);
        std::printf("\n");
    }
    double seconds = song_seconds(*module);
    // 125.37 seconds is 2 whole minutes with 5.37 left, printed as 2:05.4.
    std::printf("length:      %d:%04.1f, then the song starts again\n", static_cast<int>(seconds) / 60,
                seconds - 60 * (static_cast<int>(seconds) / 60));
    free_module(module);
    kit_shutdown();
    return 0;
}

int module_render(int argc, char** argv) {
    const std::string command = "module render";
    static const option options[] = {{"seconds", required_argument, nullptr, 's'},
                                     {"card", required_argument, nullptr, 'c'},
                                     {"rate", required_argument, nullptr, 'r'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {nullptr, 0, nullptr, 0}};
    // -1 marks a length not given; it is replaced by one pass of the song once the module is
    // loaded.
    double seconds = -1;
    long rate = 0;
    int card = -1;
    int c;
    // run_verbs has moved argv on since main's scan, so getopt has to start again from the
    // beginning.
    optind = 0;
    while ((c = getopt_long(argc, argv, "h", options, nullptr)) != -1) {
        switch (c) {
        case 's': {
            char* end = nullptr;
            seconds = std::strtod(optarg, &end);
            // Written as a negated range so that "nan", which strtod accepts and which fails every
            // comparison, is refused too. Empty text gives 0 and is refused by the same test.
            if (*end != '\0' || !(seconds > 0 && seconds <= 600))
                return usage_error(command, std::string("--seconds takes more than 0 and up to 600, not '") + optarg + "'");
            break;
        }
        case 'c': {
            static const std::pair<const char*, uint8_t> cards[] = {
                {"sb", CARD_SB}, {"sb2", CARD_SB_201}, {"sbpro", CARD_SB_PRO}, {"sb16", CARD_SB_16}, {"gus", CARD_ULTRASOUND}};
            bool found = false;
            for (auto [name, value] : cards)
                if (std::strcmp(optarg, name) == 0) card = value, found = true;
            if (!found) return usage_error(command, std::string("--card takes sb, sb2, sbpro, sb16 or gus, not '") + optarg + "'");
            break;
        }
        case 'r':
            if (!parse_number(optarg, 4000, 48000, &rate))
                return usage_error(command, std::string("--rate takes 4000 to 48000 Hz, not '") + optarg + "'");
            break;
        case 'h': std::fputs(render_usage, stdout); return 0;
        default: return usage_error(command, "bad option");
        }
    }
    if (argc - optind != 2) return usage_error(command, "give the module to read and the WAV file to write");
    const std::string in = argv[optind], out = argv[optind + 1];

    // As start_sound sets the kit up, with the settings of the chosen card.
    std::string source;
    SoundSetup setup = folder_setup(in, card, rate, &source);
    // Checked before the kit is started, so this return needs no cleanup.
    if (setup.card == CARD_NONE || setup.card > CARD_ULTRASOUND)
        return tool_error(command, "the show plays no music with " + played_as(setup) + " (" + source +
                                       "); give --card to hear it on a card");
    std::fprintf(stderr, "playing on %s (%s)\n", played_as(setup).c_str(), source.c_str());
    sim_reset();
    if (kit_start(&setup) != 0) return tool_error(command, "the sound kit does not start");
    configure_kit();
    // Stored in the show's global rather than a local because start_music takes no argument.
    music_module = load_module(in.c_str(), 0);
    // Shared by the refusal just below and the normal end, so both undo the setup in the same
    // order.
    auto stop = [] {
        timer_remove();
        restore_dos_clock();
        kit_shutdown();
    };
    if (music_module == nullptr) {
        stop();
        return tool_error(command, in + ": the show refuses it: \"" + kit_error_message(kit_error) + "\"");
    }
    if (seconds < 0) {
        double pass = song_seconds(*music_module);
        // An empty song still gives one second of output, and a pass longer than ten minutes is
        // cut at 600, the same limit --seconds has.
        seconds = pass <= 0 ? 1 : pass > 600 ? 600 : pass;
    }
    start_music();
    {
        // Time is counted in whole nanoseconds, rounded by the 0.5, and advanced a tenth of a
        // second at a time. 2.25 seconds makes 22 full steps and a last one of 50000000.
        const uint64_t total = static_cast<uint64_t>(seconds * 1e9 + 0.5), step = 100000000;
        // The enclosing block ends the bar's line as soon as rendering is over, before an error
        // about the WAV file could be printed. A length under one step gives a total of 0, which
        // Progress raises to 1.
        Progress progress("rendering", total / step);
        for (uint64_t done = 0; done < total;) {
            uint64_t now = total - done < step ? total - done : step;
            sim_advance_ns(now);
            done += now;
            progress.update(done / step);
        }
    }
    // The music is stopped before its module is freed, and the global is then cleared so that it
    // does not point at freed memory.
    kit_stop_music();
    free_module(music_module);
    music_module = nullptr;
    stop();
    std::string temp = out + ".tmp";
    // Written under a temporary name and then renamed, so a failure does not leave a half-written
    // file under the name asked for; the temporary file is removed instead.
    if (!kit_sim_write_wav(temp.c_str()) || std::rename(temp.c_str(), out.c_str()) != 0) {
        std::remove(temp.c_str());
        return tool_error(command, out + ": cannot be written");
    }
    return 0;
}

// run_verbs prints this for "module --help"; the verbs answer their own --help with their own
// text.
const char* group_usage =
    "usage: teasreel-tool module import [--channels N] IN OUT.DSM\n"
    "       teasreel-tool module info IN.DSM\n"
    "       teasreel-tool module render [OPTIONS] IN.DSM OUT.wav\n"
    "(teasreel-tool module import --help and module render --help show the options)\n";

}  // namespace

int module_command(int argc, char** argv) {
    static const Verb verbs[] = {{"import", module_import_command}, {"info", module_info}, {"render", module_render}};
    // The 3 must match the number of entries in verbs: a smaller number hides a verb, a larger one
    // reads past the array.
    return run_verbs("module", group_usage, argc, argv, verbs, 3);
}
