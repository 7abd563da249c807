/*
 * Builds a complete music module in memory, then writes it to disk in one go. Control runs from
 * write_module to module_bytes, which checks the song, the instruments and the patterns and turns
 * each into a chunk through the helpers. The helpers report no errors: their fixed offsets and
 * narrowing casts rely on the limits that module_bytes has tested by then. Refused input leaves as
 * an exception before the output is opened.
 */
#include "tools/module_writer.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "sound/little_endian.h"

namespace {

void put_chunk(std::vector<uint8_t>& b, const char* id, const std::vector<uint8_t>& content) {
    b.insert(b.end(), id, id + 4);
    append32(b, static_cast<uint32_t>(content.size()));
    b.insert(b.end(), content.begin(), content.end());
}
// Writes no terminator: the buffer must be zeroed beforehand, and at least one zero stays at the
// end of the field. With room 13, a 20-character name is cut to 12. A room of 0 would wrap around.
void copy_text(uint8_t* to, size_t room, const std::string& text) {
    std::memcpy(to, text.data(), text.size() < room - 1 ? text.size() : room - 1);
}

std::vector<uint8_t> song_chunk(const ModuleSong& song, size_t instruments, size_t patterns) {
    std::vector<uint8_t> h(192, 0);
    copy_text(h.data(), 28, song.name);
    set16(&h[36], static_cast<uint16_t>(song.orders.size()));
    set16(&h[38], static_cast<uint16_t>(instruments));
    set16(&h[40], static_cast<uint16_t>(patterns));
    set16(&h[42], static_cast<uint16_t>(song.channels));
    h[44] = 64;    // global volume
    h[45] = 0x80;  // master volume
    h[46] = song.speed;
    h[47] = song.tempo;
    std::memcpy(&h[48], song.pans, 16);
    // Orders start at byte 64 of 192, so the limit of 128 in module_bytes is what keeps this loop
    // inside the buffer.
    for (size_t i = 0; i < song.orders.size(); ++i) h[64 + i] = song.orders[i];
    return h;
}

std::vector<uint8_t> inst_chunk(const ModuleInstrument& in) {
    std::vector<uint8_t> c(64, 0);
    copy_text(&c[0], 13, in.file_name);
    set16(&c[13], in.flags);
    c[15] = in.volume;
    set32(&c[16], static_cast<uint32_t>(in.data.size()));
    set32(&c[20], in.loop_start);
    set32(&c[24], in.loop_end);
    set16(&c[32], in.rate);  // period (34) stays 0: only the effects use it
    copy_text(&c[36], 28, in.name);
    c.insert(c.end(), in.data.begin(), in.data.end());
    return c;
}

}  // namespace

// Each event is a flag byte, with the channel in the low four bits and the fields that follow in
// the high four. Note 49 at volume 64 on channel 3 becomes 0xA3, 49, 64.
std::vector<uint8_t> pack_pattern(const ModulePattern& pattern, int channels) {
    std::vector<uint8_t> b = {0, 0};
    for (int row = 0; row < MODULE_ROWS; ++row) {
        for (int ch = 0; ch < channels; ++ch) {
            const ModuleEvent& e = pattern.cells[row][ch];
            uint8_t flag = static_cast<uint8_t>(ch);
            if (e.note != 0) flag |= 0x80;
            if (e.instrument != 0) flag |= 0x40;
            if (e.volume != NO_VOLUME) flag |= 0x20;
            if (e.has_command) flag |= 0x10;
            // A flag without fields must not be written: on channel 0 it would be 0, which ends
            // the row.
            if ((flag & 0xF0) == 0) continue;
            b.push_back(flag);
            if (e.note != 0) b.push_back(e.note);
            if (e.instrument != 0) b.push_back(e.instrument);
            if (e.volume != NO_VOLUME) b.push_back(e.volume);
            if (e.has_command) {
                b.push_back(e.command);
                b.push_back(e.parameter);
            }
        }
        b.push_back(0);
    }
    // The length counts its own two bytes, so an empty pattern is 2 + 64 = 66. The fullest has 2 +
    // 64 * (16 * 6 + 1) = 6210 and fits 16 bits.
    set16(b.data(), static_cast<uint16_t>(b.size()));
    return b;
}

const char* event_problem(const ModuleEvent& e) {
    if (e.note > 96) return "note above 96";
    if (e.volume > 64 && e.volume != NO_VOLUME) return "volume above 64";
    if (!e.has_command) return nullptr;
    uint8_t x = e.parameter >> 4, y = e.parameter & 15;
    switch (e.command) {
        case 5:
        case 6:
        case 10: return x != 0 && y != 0 ? "volume slide with both nibbles" : nullptr;
        case 9: return e.parameter == 0 ? "sample offset 0" : nullptr;
        case 12: return e.parameter > 64 ? "set volume above 64" : nullptr;
        case 14:
            // The high nibble picks the extended command: parameter 0x93 gives x = 9 and is
            // refused, 0xC3 gives 12 and passes.
            return (x >= 3 && x <= 9) || x == 14 ? "extended command played differently" : nullptr;
        default: return e.command > 15 ? "command above 15" : nullptr;
    }
}

std::vector<uint8_t> module_bytes(const ModuleSong& song,
                                  const std::vector<ModuleInstrument>& instruments,
                                  const std::vector<ModulePattern>& patterns) {
    if (song.channels < 1 || song.channels > MODULE_MAX_CHANNELS)
        throw std::invalid_argument("channel count out of range");
    if (instruments.size() > 100) throw std::invalid_argument("more than 100 instruments");
    if (patterns.size() > 128) throw std::invalid_argument("more than 128 patterns");
    if (song.orders.empty() || song.orders.size() > 128) throw std::invalid_argument("order count");
    for (uint8_t o : song.orders)
        if (o >= patterns.size()) throw std::invalid_argument("order names a missing pattern");
    std::vector<uint8_t> body;
    body.insert(body.end(), {'D', 'S', 'M', 'F'});
    put_chunk(body, "SONG", song_chunk(song, instruments.size(), patterns.size()));
    for (const ModuleInstrument& in : instruments) {
        if (in.data.size() >= 65536) throw std::invalid_argument("sample of 64 KiB or more: " + in.name);
        if ((in.flags & 1) && (in.loop_start >= in.loop_end || in.loop_end > in.data.size()))
            throw std::invalid_argument("loop outside the sample: " + in.name);
        put_chunk(body, "INST", inst_chunk(in));
    }
    for (const ModulePattern& p : patterns) {
        // Looks at all 16 columns, not just the song's channels, because pack_pattern would drop
        // the later ones without a word.
        for (int row = 0; row < MODULE_ROWS; ++row)
            for (int ch = 0; ch < MODULE_MAX_CHANNELS; ++ch) {
                const ModuleEvent& e = p.cells[row][ch];
                if (const char* problem = event_problem(e)) throw std::invalid_argument(problem);
                // Instruments count from 1, so a number equal to the size is the last valid one.
                if (e.instrument > instruments.size())
                    throw std::invalid_argument("event names a missing instrument");
                if (ch >= song.channels && (e.note || e.instrument || e.has_command))
                    throw std::invalid_argument("event beyond the channel count");
            }
        put_chunk(body, "PATT", pack_pattern(p, song.channels));
    }
    std::vector<uint8_t> file = {'R', 'I', 'F', 'F'};
    // The length covers the form type and the chunks, but not the eight bytes of "RIFF" and the
    // length itself.
    append32(file, static_cast<uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

bool write_module(const std::string& path, const ModuleSong& song,
                  const std::vector<ModuleInstrument>& instruments,
                  const std::vector<ModulePattern>& patterns) {
    // Must come before fopen: "wb" empties an existing file, and this call may throw.
    std::vector<uint8_t> b = module_bytes(song, instruments, patterns);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    // fclose stands first so that it runs after a short write too; it also reports data that fails
    // on the final flush.
    return std::fclose(f) == 0 && ok;
}
