// The DSMF image of a ModuleRecord that libmikmod's DSMF loader is given.
// Its loader reads past its buffers on out-of-range counts and orders and
// plays some values differently from the module format, so every field it
// sees is rewritten here into the form that plays as the format means.
#include <algorithm>
#include <cstring>

#include "platform/kit_mikmod.h"
#include "sound/little_endian.h"

namespace {

// The length covers only the payload that follows, not these eight bytes of id and length.
void chunk_head(std::vector<uint8_t>& b, const char* id, uint32_t length) {
    b.insert(b.end(), id, id + 4);
    append32(b, length);
}

constexpr uint8_t CMD_PORTAMENTO_SLIDE = 5;
constexpr uint8_t CMD_VIBRATO_SLIDE = 6;
constexpr uint8_t CMD_SET_PAN = 8;
constexpr uint8_t CMD_OFFSET = 9;
constexpr uint8_t CMD_VOLUME_SLIDE = 10;
constexpr uint8_t CMD_JUMP = 11;
constexpr uint8_t CMD_SET_VOLUME = 12;
constexpr uint8_t CMD_EXTENDED = 14;
constexpr uint8_t CMD_SPEED_TEMPO = 15;
constexpr uint8_t FIRST_UNKNOWN_COMMAND = 16;

}  // namespace

// A count of 0 becomes 1. kit_play_music uses this function too, so the pans it sets cover the
// same channels as the image.
uint16_t dsmf_channel_count(uint16_t channels) {
    return static_cast<uint16_t>(std::clamp<uint16_t>(channels, 1, DSMF_MAX_CHANNELS));
}
uint8_t dsmf_pan(uint8_t pan) { return std::min(pan, DSMF_MAX_PAN); }
uint8_t dsmf_volume(uint8_t volume) { return std::min(volume, DSMF_MAX_VOLUME); }
// 0 becomes 6, and 40 becomes 31.
uint8_t dsmf_speed(uint8_t speed) { return speed == 0 ? 6 : std::min<uint8_t>(speed, 31); }
uint8_t dsmf_tempo(uint8_t tempo) { return std::max<uint8_t>(tempo, 32); }

// Builds the flags afresh instead of copying them. The delta flag must not survive, because the
// upload has already decoded the bytes. A loop that is empty, reversed or runs past the sample's
// end is dropped, and the sample then plays once.
uint16_t dsmf_sample_flags(const SampleRecord& sample) {
    uint16_t flags = SAMPLE_SIGNED;
    if ((sample.flags & SAMPLE_LOOP) && sample.loop_start < sample.loop_end && sample.loop_end <= sample.length)
        flags |= SAMPLE_LOOP;
    return flags;
}

// libmikmod slides down when both nibbles are set; the format slides up by x.
uint8_t dsmf_volume_slide(uint8_t parameter) {
    // 0x35 becomes 0x30, a slide up by 3; 0x05 has no upper nibble and stays a slide down by 5.
    return (parameter & 0xF0) != 0 ? static_cast<uint8_t>(parameter & 0xF0) : parameter;
}

// Sub-commands 1, 2, 5, 9..13 act; libmikmod would play the others (pattern
// loop and delay, waveforms, pan) where the format gives them no effect.
bool dsmf_extended_acts(uint8_t parameter) {
    // The upper nibble is the sub-command and the lower its value: 0xC2 is sub-command 12 and
    // kept, 0x63 is sub-command 6 and dropped.
    switch (parameter >> 4) {
    case 1: case 2: case 5: case 9: case 10: case 11: case 12: case 13: return true;
    default: return false;
    }
}

// Drops order entries that name no existing pattern and records where each old position went, so
// that jump commands can be renumbered. With 3 patterns, the orders 0, 7, 2, 1 become 0, 2, 1, and
// a jump to old position 1 or 2 leads to new position 1.
DsmfOrders dsmf_orders(const uint8_t* song, int pattern_count) {
    DsmfOrders orders{};
    // The cap also keeps the index within old_to_new.
    int listed = std::min<int>(song[SONG_ORDER_COUNT], MAX_PATTERNS);  // the low 8 bits count
    int old_to_new[MAX_PATTERNS];
    for (int i = 0; i < listed; ++i) {
        // Noted before the entry is tested, so a dropped entry gets the position of the next one
        // kept.
        old_to_new[i] = orders.count;
        uint8_t entry = song[SONG_ORDERS + i];
        if (entry < pattern_count) orders.entries[orders.count++] = entry;
    }
    // A jump goes on at the first kept entry at or after its target; past the
    // last one (or past the list) the song starts again at entry 0.
    for (int i = 0; i < 256; ++i) {
        // Only the first `listed` elements of old_to_new were filled in, hence the test before
        // reading it.
        int next = i < listed ? old_to_new[i] : orders.count;
        orders.kept_index[i] = static_cast<uint8_t>(next < orders.count ? next : 0);
    }
    return orders;
}

// Cleans one decoded event in place by clearing the flag of each field that must not be played.
// Fields whose flag is cleared keep their bytes, so callers must go by the flags. Returns false
// when nothing is left to write.
bool dsmf_event(DsmfEvent* e, int channels, int samples, const DsmfOrders& orders) {
    if ((e->flags & 0x0F) >= channels) return false;  // decoded and ignored
    if ((e->flags & EVENT_NOTE) && (e->note == 0 || e->note > DSMF_MAX_NOTE)) e->flags &= ~EVENT_NOTE;
    // Instrument numbers count from 1, so `samples` itself is still valid.
    if ((e->flags & EVENT_INSTRUMENT) && (e->instrument == 0 || e->instrument > samples))
        e->flags &= ~EVENT_INSTRUMENT;
    if (e->flags & EVENT_VOLUME) {
        if (e->volume >= 128) e->flags &= ~EVENT_VOLUME;  // 128..255: no volume
        else e->volume = dsmf_volume(e->volume);
    }
    if (e->flags & EVENT_COMMAND) {
        bool keep = true;
        switch (e->command) {
        case CMD_PORTAMENTO_SLIDE:
        case CMD_VIBRATO_SLIDE:
        case CMD_VOLUME_SLIDE: e->parameter = dsmf_volume_slide(e->parameter); break;
        case CMD_SET_PAN: e->parameter = dsmf_pan(e->parameter); break;
        case CMD_OFFSET: keep = e->parameter != 0; break;  // offset 0 is the note's own start; libmikmod reuses the last
        case CMD_EXTENDED: keep = dsmf_extended_acts(e->parameter); break;
        case CMD_JUMP:
            // Jump targets are positions in the module's own order list; the image holds the
            // shortened one, so they must be translated.
            if (e->parameter >= 128) keep = false;  // no effect
            else e->parameter = orders.kept_index[e->parameter];
            break;
        case CMD_SET_VOLUME: e->parameter = dsmf_volume(e->parameter); break;
        case CMD_SPEED_TEMPO: keep = e->parameter != 0; break;  // 0: no effect (elsewhere: stop)
        default: keep = e->command < FIRST_UNKNOWN_COMMAND; break;
        }
        if (!keep) e->flags &= ~EVENT_COMMAND;
    }
    // The low nibble holds only the channel; an event with no field flags left would do nothing.
    return (e->flags & 0xF0) != 0;
}

// Unpacks a pattern and packs it again with at most one event per channel in each row, in channel
// order. Rows missing from the data come out empty, so the result has the full number of rows.
std::vector<uint8_t> dsmf_pattern(const uint8_t* block, size_t block_size, int channels, int samples,
                                  const DsmfOrders& orders) {
    // Room for the size word, which is filled in at the end.
    std::vector<uint8_t> out = {0, 0};
    size_t end = block_size;
    // The stored size counts its own two bytes, so a block of size 2 has no events.
    if (end >= 2) end = std::min<size_t>(end, get16(block));
    size_t at = 2;
    bool data_left = end > 2;
    for (int row = 0; row < ROWS_PER_PATTERN; ++row) {
        DsmfEvent events[16];
        bool present[16] = {};
        while (data_left) {
            if (at >= end) {
                data_left = false;
                break;
            }
            uint8_t flags = block[at++];
            if (flags == 0) break;  // end of row
            DsmfEvent e{flags, 0, 0, 0, 0, 0};
            // A command takes two bytes, itself and its parameter: a note with a command needs 1 +
            // 2 = 3.
            size_t need = ((flags & EVENT_NOTE) ? 1 : 0) + ((flags & EVENT_INSTRUMENT) ? 1 : 0) +
                          ((flags & EVENT_VOLUME) ? 1 : 0) + ((flags & EVENT_COMMAND) ? 2 : 0);
            // Events already read for this row are still written; only the incomplete one and what
            // follows are lost.
            if (end - at < need) {  // cut short: the rest of the pattern is empty
                data_left = false;
                break;
            }
            if (flags & EVENT_NOTE) e.note = block[at++];
            if (flags & EVENT_INSTRUMENT) e.instrument = block[at++];
            if (flags & EVENT_VOLUME) e.volume = block[at++];
            if (flags & EVENT_COMMAND) {
                e.command = block[at++];
                e.parameter = block[at++];
            }
            // Called after all of the event's bytes are read, so skipping it leaves the position
            // at the next event.
            if (!dsmf_event(&e, channels, samples, orders)) continue;
            int c = e.flags & 0x0F;
            // The array starts uninitialised; `present` tells which elements hold an event. A new
            // one begins with just its channel number and no fields.
            if (!present[c]) {
                events[c] = DsmfEvent{static_cast<uint8_t>(c), 0, 0, 0, 0, 0};
                present[c] = true;
            }
            DsmfEvent& m = events[c];
            // Several events for one channel are merged field by field: a note in the first and a
            // volume in the second give one event with both. Where both set the same field, the
            // later wins.
            m.flags |= e.flags & 0xF0;
            if (e.flags & EVENT_NOTE) m.note = e.note;
            if (e.flags & EVENT_INSTRUMENT) m.instrument = e.instrument;
            if (e.flags & EVENT_VOLUME) m.volume = e.volume;
            if (e.flags & EVENT_COMMAND) {
                m.command = e.command;
                m.parameter = e.parameter;
            }
        }
        for (int c = 0; c < 16; ++c) {
            if (!present[c]) continue;
            const DsmfEvent& m = events[c];
            out.push_back(m.flags);
            if (m.flags & EVENT_NOTE) out.push_back(m.note);
            if (m.flags & EVENT_INSTRUMENT) out.push_back(m.instrument);
            if (m.flags & EVENT_VOLUME) out.push_back(m.volume);
            if (m.flags & EVENT_COMMAND) {
                out.push_back(m.command);
                out.push_back(m.parameter);
            }
        }
        // Written even for a row without events, because the zero byte is what ends a row.
        out.push_back(0);
    }
    // That bound is 6210, so the size fits the 16-bit word.
    set16(out.data(), static_cast<uint16_t>(out.size()));  // at most 64 * (16 * 6 + 1) + 2 bytes
    return out;
}

// Builds the whole image in memory: the song header, then the samples, then the patterns. The
// result is empty when no playable order is left, which kit_play_music reports as a failure. The
// module itself is not changed.
std::vector<uint8_t> dsmf_image(const ModuleRecord& module,
                                const uint8_t* (*sample_bytes)(const SampleRecord*)) {
    // These are the highest used slot plus one, not the number of filled slots: samples in slots 0
    // and 4 give 5.
    int samples = 0, patterns = 0;
    for (int i = 0; i < MAX_SAMPLES; ++i)
        if (module.samples[i] != nullptr) samples = i + 1;
    for (int i = 0; i < MAX_PATTERNS; ++i)
        if (module.patterns[i] != nullptr) patterns = i + 1;
    DsmfOrders orders = dsmf_orders(module.song, patterns);
    if (orders.count == 0) return {};
    int channels = dsmf_channel_count(get16(module.song + SONG_CHANNEL_COUNT));

    // The four zero bytes are the RIFF length, set once the image is complete.
    std::vector<uint8_t> image = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'D', 'S', 'M', 'F'};
    uint8_t song[SONG_HEADER_SIZE];
    std::memcpy(song, module.song, sizeof song);
    set16(song + SONG_ORDER_COUNT, static_cast<uint16_t>(orders.count));
    // Must equal the number of INST chunks written below, which is also at least one.
    set16(song + 38, static_cast<uint16_t>(std::max(samples, 1)));  // the loader's own counts
    set16(song + 40, static_cast<uint16_t>(patterns));
    set16(song + SONG_CHANNEL_COUNT, static_cast<uint16_t>(channels));
    song[SONG_INITIAL_SPEED] = dsmf_speed(song[SONG_INITIAL_SPEED]);
    song[SONG_INITIAL_TEMPO] = dsmf_tempo(song[SONG_INITIAL_TEMPO]);
    for (int c = 0; c < 16; ++c) song[SONG_CHANNEL_PANS + c] = dsmf_pan(song[SONG_CHANNEL_PANS + c]);
    // Cleared first, since the kept list may be shorter and old entries would otherwise remain
    // behind it.
    std::memset(song + SONG_ORDERS, 0, MAX_PATTERNS);
    std::memcpy(song + SONG_ORDERS, orders.entries, static_cast<size_t>(orders.count));
    chunk_head(image, "SONG", SONG_HEADER_SIZE);
    image.insert(image.end(), song, song + SONG_HEADER_SIZE);

    // Every slot up to the last sample, an empty slot as a sample without data,
    // so that instrument numbers keep their slots; at least one.
    for (int i = 0; i < std::max(samples, 1); ++i) {
        SampleRecord record{};
        const SampleRecord* sample = i < samples ? module.samples[i] : nullptr;
        const uint8_t* bytes = sample != nullptr ? sample_bytes(sample) : nullptr;
        if (sample != nullptr) {
            std::memcpy(record.name, sample->name, sizeof record.name);
            record.volume = dsmf_volume(sample->volume);
            record.rate = sample->rate != 0 ? sample->rate : 8363;
            record.period = sample->period;
            // Without bytes the length stays 0, so the sample keeps its name, volume and rate but
            // brings no data.
            if (bytes != nullptr) {
                record.length = sample->length;
                record.flags = dsmf_sample_flags(*sample);
                if (record.flags & SAMPLE_LOOP) {
                    record.loop_start = sample->loop_start;
                    record.loop_end = sample->loop_end;
                }
            }
        }
        if (record.length == 0) record.flags = SAMPLE_SIGNED;
        chunk_head(image, "INST", 64 + record.length);
        // The record's first 64 bytes go out as they lie in memory, so the field order and padding
        // of SampleRecord are the layout of the chunk. Changing the struct changes the image.
        const auto* raw = reinterpret_cast<const uint8_t*>(&record);
        image.insert(image.end(), raw, raw + 64);
        if (record.length != 0) image.insert(image.end(), bytes, bytes + record.length);
    }

    // Just a size word of 2: it stands in for an empty slot, so later patterns keep the numbers
    // the order list uses.
    static const uint8_t empty_block[2] = {2, 0};
    for (int i = 0; i < patterns; ++i) {
        const uint8_t* block = module.patterns[i] != nullptr ? module.patterns[i] : empty_block;
        size_t size = get16(block);
        std::vector<uint8_t> packed = dsmf_pattern(block, size, channels, samples, orders);
        // The packed size can differ from the block's own, so the chunk length is taken after
        // repacking.
        chunk_head(image, "PATT", static_cast<uint32_t>(packed.size()));
        image.insert(image.end(), packed.begin(), packed.end());
    }
    // A RIFF length leaves out the first eight bytes, the id and the length itself.
    set32(image.data() + 4, static_cast<uint32_t>(image.size() - 8));
    return image;
}
