// Writes a music module as a RIFF form "DSMF": a 192-byte SONG chunk, one
// INST chunk per instrument (the 64-byte sample record, then its data) and
// one PATT chunk per pattern (its packed rows).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

constexpr int MODULE_ROWS = 64;
constexpr int MODULE_MAX_CHANNELS = 16;
constexpr uint8_t NO_VOLUME = 255;

struct ModuleEvent {
    uint8_t note = 0;        // 0 none, 1..96
    uint8_t instrument = 0;  // 0 none, 1..100
    uint8_t volume = NO_VOLUME;
    uint8_t command = 0;
    uint8_t parameter = 0;
    bool has_command = false;
};

struct ModulePattern {
    ModuleEvent cells[MODULE_ROWS][MODULE_MAX_CHANNELS];
};

struct ModuleInstrument {
    std::string file_name;     // up to 12 characters, the record's first 13 bytes
    std::string name;          // up to 27 characters, the record's last 28 bytes
    uint16_t flags = 0;        // loop 1, signed 2, delta 4
    uint8_t volume = 64;
    uint32_t loop_start = 0;
    uint32_t loop_end = 0;
    uint16_t rate = 8363;      // the rate at which note 49 plays the sample
    std::vector<uint8_t> data; // as stored in the file
};

struct ModuleSong {
    std::string name;          // up to 27 characters
    int channels = 4;
    uint8_t speed = 6;
    uint8_t tempo = 125;
    uint8_t pans[MODULE_MAX_CHANNELS] = {};
    std::vector<uint8_t> orders;
};

// The packed rows of a pattern block (its length in the first two bytes).
std::vector<uint8_t> pack_pattern(const ModulePattern& pattern, int channels);

// Why an event would be played differently by libmikmod than by the format's
// own meaning of it, or nullptr when it is safe.
const char* event_problem(const ModuleEvent& event);

// The whole file; throws std::invalid_argument for what the format cannot hold
// (too many instruments or patterns, samples of 64 KiB or more, unsafe events).
std::vector<uint8_t> module_bytes(const ModuleSong& song,
                                  const std::vector<ModuleInstrument>& instruments,
                                  const std::vector<ModulePattern>& patterns);
bool write_module(const std::string& path, const ModuleSong& song,
                  const std::vector<ModuleInstrument>& instruments,
                  const std::vector<ModulePattern>& patterns);
