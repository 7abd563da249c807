// The sound kit on libmikmod's software mixer: start and shut-down by card,
// master volumes, voices, pans, effects and music, and the periodic mixing
// that hands each tick's frames to the machine's audio output.
//
// libmikmod runs on its "no sound" driver; the kit drives the mixer itself
// with VC_WriteBytes from kit_poll. Module channel c plays on libmikmod voice
// c; effects play on its one effect voice, which comes after the music
// voices and so moves when a module is loaded (loading sets the number of
// music voices to the module's channels and clears every voice).
#include <mikmod.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "platform/kit.h"
#include "platform/kit_internal.h"
#include "platform/kit_mikmod.h"
#include "platform/pc.h"

namespace {

constexpr int KIT_VOICES = 16;
constexpr uint32_t LOWEST_RATE = 4000;
constexpr uint32_t HIGHEST_RATE = 48000;
constexpr uint32_t FALLBACK_RATE = 22050;
constexpr uint32_t ULTRASOUND_RATE = 44100;

std::recursive_mutex the_lock;

KitFormat format{};
bool mikmod_running = false;  // false for the silent output
int music_master = 255;
int sound_master = 255;
int active_voices = KIT_VOICES;
int amplification = 256;      // read by the mixer callback, under the kit lock
uint8_t pans[KIT_VOICES];
bool effect_voice_mark[KIT_VOICES];
bool music_playing = false;
MODULE* song = nullptr;
SAMPLE* effect = nullptr;
int effect_on = -1;           // kit voice of the sounding effect
SBYTE effect_mikmod_voice = -1;  // the libmikmod voice it sounds on
UWORD effect_volume = 0;      // its voice volume, 0..256
UBYTE effect_master = 0;      // md_sndfxvolume when it started: it keeps that
uint64_t effect_started = 0;  // polls done when it started
uint64_t polls = 0;
std::vector<uint8_t> mix_buffer;

// libmikmod pans are 0..255: p maps to 2p, and 128 (full right) to 255.
ULONG mikmod_pan(int pan) { return pan >= 128 ? 255u : static_cast<ULONG>(pan * 2); }

// The mix before libmikmod clips it: one voice at full volume spans half the
// output range there, so amplification / 128 gives the kit's 1/256 steps.
void amplify(unsigned char* data, size_t frames) {
    auto* mix = reinterpret_cast<int32_t*>(data);
    size_t values = frames * static_cast<size_t>(format.channels);
    for (size_t i = 0; i < values; ++i) {
        int64_t v = static_cast<int64_t>(mix[i]) * amplification / 128;
        mix[i] = static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    }
}

void register_once() {
    static bool registered = false;
    if (registered) return;
    MikMod_RegisterDriver(&drv_nos);
    MikMod_RegisterLoader(&load_dsm);
    registered = true;
}

void hook_exit_once() {
    static bool hooked = false;
    if (hooked) return;
    pc_at_exit(kit_exit_hook);
    hooked = true;
}

void stop_effect() {
    if (effect == nullptr) return;
    Voice_Stop(effect_mikmod_voice);
    Sample_Free(effect);
    effect = nullptr;
    effect_on = -1;
    effect_mikmod_voice = -1;
}

// libmikmod pans linearly: a centred voice gets half its volume on each
// side, so on a stereo output it would sound 3 dB softer against the
// hard-panned music than on a mono one, where every voice is mixed whole.
// An effect is raised by what keeps its power the same at every pan.
double effect_pan_gain(int pan) {
    if (format.channels != 2) return 1.0;
    double right = mikmod_pan(pan) / 255.0, left = 1.0 - right;
    return 1.0 / std::sqrt(left * left + right * right);
}

// Sets the sounding effect's voice volume and pan with the effect master it
// started with (libmikmod applies md_sndfxvolume when a volume is set).
void apply_effect_voice() {
    UBYTE now = md_sndfxvolume;
    md_sndfxvolume = effect_master;
    Voice_SetVolume(effect_mikmod_voice, static_cast<UWORD>(std::lround(effect_volume * effect_pan_gain(pans[effect_on]))));
    md_sndfxvolume = now;
    Voice_SetPanning(effect_mikmod_voice, mikmod_pan(pans[effect_on]));
}

// Starts the loaded effect sample from sample `position`; false when no voice takes it.
bool start_effect_voice(ULONG position) {
    effect_mikmod_voice = Sample_Play(effect, position, 0);
    if (effect_mikmod_voice < 0) return false;
    apply_effect_voice();
    return true;
}

void stop_song() {
    if (song == nullptr) return;
    Player_Stop();
    // Player_Stop leaves the music voices sounding; the effect voice comes after them.
    for (int v = 0; v < song->numvoices; ++v)
        if (v != effect_mikmod_voice) Voice_Stop(static_cast<SBYTE>(v));
    Player_Free(song);
    song = nullptr;
}

// Music channels at or above the active voice count are not heard.
void apply_voice_count() {
    if (song == nullptr) return;
    for (int c = 0; c < song->numchn && c < KIT_VOICES; ++c) {
        if (c < active_voices) Player_Unmute(c);
        else Player_Mute(c);
    }
}

}  // namespace

std::recursive_mutex& kit_lock() { return the_lock; }

bool kit_output_format(const SoundSetup& setup, KitFormat* out) {
    const int card = setup.card > CARD_ULTRASOUND ? CARD_NONE : setup.card;
    if (card == CARD_NONE) return false;
    uint32_t rate = setup.rate;
    if (rate < LOWEST_RATE || rate > HIGHEST_RATE) rate = FALLBACK_RATE;
    switch (card) {
    case CARD_SB:
    case CARD_SB_201: *out = KitFormat{rate, 1, 1}; break;
    case CARD_SB_PRO: *out = KitFormat{rate, 2, 1}; break;
    case CARD_SB_16: *out = KitFormat{rate, 2, 2}; break;
    default: *out = KitFormat{ULTRASOUND_RATE, 2, 2}; break;
    }
    return true;
}

void kit_exit_hook() {
    timer_remove();
    kit_shutdown();
    kit_audio_finish();
}

int kit_start(const SoundSetup* setup) {
    std::lock_guard<std::recursive_mutex> guard(the_lock);
    if (kit_output != KIT_OFF || setup == nullptr) return 1;
    int card = setup->card > CARD_ULTRASOUND ? CARD_NONE : setup->card;
    music_master = sound_master = 255;
    active_voices = KIT_VOICES;
    amplification = 256;
    std::fill(std::begin(pans), std::end(pans), uint8_t{64});
    std::fill(std::begin(effect_voice_mark), std::end(effect_voice_mark), false);
    music_playing = false;
    polls = 0;
    hook_exit_once();
    if (card == CARD_NONE) {
        kit_output = KIT_SILENT;
        return 0;
    }

    kit_output_format(*setup, &format);
    UWORD mode = DMODE_SOFT_MUSIC | DMODE_SOFT_SNDFX;
    if (card == CARD_ULTRASOUND) mode |= DMODE_INTERP;
    if (format.channels == 2) mode |= DMODE_STEREO;
    if (format.bytes_per_sample == 2) mode |= DMODE_16BITS;

    register_once();
    md_mode = mode;
    md_mixfreq = static_cast<UWORD>(format.rate);
    md_device = 0;
    md_volume = 128;
    md_pansep = 128;
    md_reverb = 0;
    if (MikMod_Init("") != 0) return 1;
    // VC_WriteBytes never returns before the output is enabled.
    if (MikMod_SetNumVoices(KIT_VOICES, 1) != 0 || MikMod_EnableOutput() != 0) {
        MikMod_Exit();
        return 1;
    }
    VC_SetCallback(amplify);
    md_musicvolume = static_cast<UBYTE>(music_master / 2);
    md_sndfxvolume = static_cast<UBYTE>(sound_master / 2);
    if (!kit_audio_open(format)) {
        MikMod_Exit();
        return 1;
    }
    mikmod_running = true;
    kit_output = card == CARD_ULTRASOUND ? KIT_ULTRASOUND : KIT_SOFTWARE;
    if (kit_output == KIT_ULTRASOUND) kit_card_reset();
    return 0;
}

void kit_shutdown() {
    std::lock_guard<std::recursive_mutex> guard(the_lock);
    if (kit_output == KIT_OFF) return;
    if (mikmod_running) {
        stop_song();
        stop_effect();
        MikMod_DisableOutput();
        MikMod_Exit();
        kit_audio_close();
        mikmod_running = false;
    }
    if (kit_output == KIT_ULTRASOUND) kit_card_reset();
    music_playing = false;
    kit_output = KIT_OFF;
}

int kit_mix_now(uint8_t* out, uint32_t frames) {
    std::unique_lock<std::recursive_mutex> guard(the_lock, std::try_to_lock);
    if (!guard.owns_lock()) return KIT_MIX_BUSY;
    if (!mikmod_running) return KIT_MIX_OFF;
    const ULONG written = VC_WriteBytes(reinterpret_cast<SBYTE*>(out), static_cast<ULONG>(frames * format.frame_bytes()));
    return static_cast<int>(written / format.frame_bytes());
}

void kit_poll() {
    std::lock_guard<std::recursive_mutex> guard(the_lock);
    if (!mikmod_running) return;
    uint64_t k = polls++;
    uint64_t hz = std::max<uint32_t>(kit_timer_rate(), 1);
    auto due = static_cast<uint32_t>(format.rate * (k + 1) / hz - format.rate * k / hz);
    uint32_t frames = kit_audio_frames_wanted(due);
    if (frames == 0) return;
    mix_buffer.resize(static_cast<size_t>(frames) * format.frame_bytes());
    ULONG written = VC_WriteBytes(reinterpret_cast<SBYTE*>(mix_buffer.data()),
                                  static_cast<ULONG>(mix_buffer.size()));
    kit_audio_write(mix_buffer.data(), static_cast<uint32_t>(written / format.frame_bytes()));
}

void kit_set_music_volume(int volume) {
    std::lock_guard<std::recursive_mutex> guard(the_lock);
    if (kit_output == KIT_OFF) return;
    music_master = volume & 0xFF;
    if (mikmod_running) md_musicvolume = static_cast<UBYTE>(music_master / 2);
}

void kit_set_sound_volume(int volume) {
    std::lock_guard<std::recursive_mutex> guard(the_lock);
    if (kit_output == KIT_OFF) return;
    sound_master = volume & 0xFF;
    // libmikmod applies it when an effect's volume is set, so to effects started from now on.
    if (mikmod_running) md_sndfxvolume = static_cast<UBYTE>(sound_master / 2);
}

void kit_setup_voices(int count, int amplification_) {
    std::lock_guard<std::recursive_mutex> guard(the_lock);
    if (kit_output == KIT_OFF) return;
    active_voices = std::clamp(count, 1, KIT_VOICES);
    amplification = std::max(static_cast<int>(static_cast<unsigned>(amplification_) % 4096u), 16);
    if (!mikmod_running) return;
    apply_voice_count();
    if (effect_on >= active_voices) stop_effect();
}

void kit_set_pan(int voice, int pan) {
    std::lock_guard<std::recursive_mutex> guard(the_lock);
    if (kit_output == KIT_OFF || voice < 0 || voice >= KIT_VOICES) return;
    pan = std::min(pan & 0xFF, 128);
    pans[voice] = static_cast<uint8_t>(pan);
    if (!mikmod_running) return;
    if (effect != nullptr && effect_on == voice) apply_effect_voice();
    if (song != nullptr && voice < song->numchn) {
        // The player sets its voices' pans from the module's at every tick.
        song->panning[voice] = static_cast<UWORD>(mikmod_pan(pan));
        int v = Player_GetChannelVoice(static_cast<UBYTE>(voice));
        if (v >= 0) Voice_SetPanning(static_cast<SBYTE>(v), mikmod_pan(pan));
    }
}

void kit_play_sample(int voice, SampleRecord* sample) {
    std::lock_guard<std::recursive_mutex> guard(the_lock);
    if (kit_output == KIT_OFF || sample == nullptr || voice < 0 || voice >= KIT_VOICES) return;
    effect_voice_mark[voice] = true;
    if (!mikmod_running) return;
    stop_effect();  // one effect at a time: the new one cuts the old
    if (voice >= active_voices) return;
    const uint8_t* bytes = kit_sample_bytes(sample);
    if (bytes == nullptr || sample->length == 0) return;
    ULONG speed = sample->period != 0 ? PERIOD_CLOCK / sample->period : (sample->rate != 0 ? sample->rate : 8363);
    effect = Sample_LoadRawMem(reinterpret_cast<const char*>(bytes), static_cast<int>(sample->length), speed, 1,
                               SF_SIGNED);
    if (effect == nullptr) return;
    if ((sample->flags & SAMPLE_LOOP) && sample->loop_start < sample->loop_end &&
        sample->loop_end <= sample->length) {
        effect->flags |= SF_LOOP;
        effect->loopstart = sample->loop_start;
        effect->loopend = sample->loop_end;
    }
    effect->speed = speed;
    effect->volume = std::min<UBYTE>(sample->volume, 64);
    effect->panning = static_cast<SWORD>(mikmod_pan(pans[voice]));
    effect_on = voice;
    effect_volume = static_cast<UWORD>(effect->volume * 4);
    effect_master = md_sndfxvolume;
    effect_started = polls;
    if (!start_effect_voice(0)) {
        Sample_Free(effect);
        effect = nullptr;
        effect_on = -1;
    }
}

int kit_play_music(ModuleRecord* module) {
    std::lock_guard<std::recursive_mutex> guard(the_lock);
    if (kit_output == KIT_OFF || module == nullptr || music_playing) return 1;
    int channels = dsmf_channel_count(static_cast<uint16_t>(module->song[SONG_CHANNEL_COUNT] |
                                                             module->song[SONG_CHANNEL_COUNT + 1] << 8));
    if (mikmod_running) {
        std::vector<uint8_t> image = dsmf_image(*module, kit_sample_bytes);
        if (image.empty()) return 1;
        // Loading clears every voice: a sounding effect goes on afterwards
        // from the sample where it stood (no mixing happens in between).
        // A voice counts as stopped until the mixer has first taken it up.
        bool unmixed = effect != nullptr && effect_started == polls;
        bool effect_sounds = effect != nullptr && (unmixed || !Voice_Stopped(effect_mikmod_voice));
        SLONG position = effect_sounds && !unmixed ? Voice_GetPosition(effect_mikmod_voice) : 0;
        song = Player_LoadMem(reinterpret_cast<const char*>(image.data()), static_cast<int>(image.size()),
                              KIT_VOICES, 0);
        if (song != nullptr) {
            song->wrap = 1;  // the song repeats from its first order entry
            song->loop = 1;
            Player_Start(song);
            apply_voice_count();
        }
        if (effect_sounds && !start_effect_voice(static_cast<ULONG>(std::max<SLONG>(position, 0)))) stop_effect();
        if (song == nullptr) return 1;
    }
    for (int c = 0; c < channels; ++c) {
        pans[c] = dsmf_pan(module->song[SONG_CHANNEL_PANS + c]);
        effect_voice_mark[c] = false;
        if (song != nullptr && c < song->numchn) song->panning[c] = static_cast<UWORD>(mikmod_pan(pans[c]));
    }
    music_playing = true;
    return 0;
}

void kit_stop_music() {
    std::lock_guard<std::recursive_mutex> guard(the_lock);
    if (!music_playing) return;
    if (mikmod_running) stop_song();
    music_playing = false;
}
