// Key names and key scripts of the simulated PC: keys as the BIOS of a PC
// with a US keyboard gives them (scan code << 8 | ASCII).
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/sim.h"

namespace {

struct NamedKey {
    const char* name;
    uint16_t bios_key;
};

constexpr NamedKey named_keys[] = {
    {"Space", 0x3920},     {"Enter", 0x1C0D},     {"Return", 0x1C0D},   {"Esc", 0x011B},
    {"Escape", 0x011B},    {"Tab", 0x0F09},       {"Backspace", 0x0E08}, {"Up", 0x4800},
    {"Down", 0x5000},      {"Left", 0x4B00},      {"Right", 0x4D00},    {"Home", 0x4700},
    {"End", 0x4F00},       {"PgUp", 0x4900},      {"PageUp", 0x4900},   {"PgDn", 0x5100},
    {"PageDown", 0x5100},  {"Ins", 0x5200},       {"Insert", 0x5200},   {"Del", 0x5300},
    {"Delete", 0x5300},    {"F1", 0x3B00},        {"F2", 0x3C00},       {"F3", 0x3D00},
    {"F4", 0x3E00},        {"F5", 0x3F00},        {"F6", 0x4000},       {"F7", 0x4100},
    {"F8", 0x4200},        {"F9", 0x4300},        {"F10", 0x4400},      {"F11", 0x8500},
    {"F12", 0x8600},       {"Ctrl+[", 0x1A1B},    {"Ctrl+]", 0x1B1D},   {"Ctrl+\\", 0x2B1C},
};

// The scan code of each key of the main block, unshifted and shifted.
struct KeyCap {
    uint8_t scan;
    char plain, shifted;
};

constexpr KeyCap key_caps[] = {
    {0x02, '1', '!'}, {0x03, '2', '@'}, {0x04, '3', '#'}, {0x05, '4', '$'}, {0x06, '5', '%'},
    {0x07, '6', '^'}, {0x08, '7', '&'}, {0x09, '8', '*'}, {0x0A, '9', '('}, {0x0B, '0', ')'},
    {0x0C, '-', '_'}, {0x0D, '=', '+'}, {0x10, 'q', 'Q'}, {0x11, 'w', 'W'}, {0x12, 'e', 'E'},
    {0x13, 'r', 'R'}, {0x14, 't', 'T'}, {0x15, 'y', 'Y'}, {0x16, 'u', 'U'}, {0x17, 'i', 'I'},
    {0x18, 'o', 'O'}, {0x19, 'p', 'P'}, {0x1A, '[', '{'}, {0x1B, ']', '}'}, {0x1E, 'a', 'A'},
    {0x1F, 's', 'S'}, {0x20, 'd', 'D'}, {0x21, 'f', 'F'}, {0x22, 'g', 'G'}, {0x23, 'h', 'H'},
    {0x24, 'j', 'J'}, {0x25, 'k', 'K'}, {0x26, 'l', 'L'}, {0x27, ';', ':'}, {0x28, '\'', '"'},
    {0x29, '`', '~'}, {0x2B, '\\', '|'}, {0x2C, 'z', 'Z'}, {0x2D, 'x', 'X'}, {0x2E, 'c', 'C'},
    {0x2F, 'v', 'V'}, {0x30, 'b', 'B'}, {0x31, 'n', 'N'}, {0x32, 'm', 'M'}, {0x33, ',', '<'},
    {0x34, '.', '>'}, {0x35, '/', '?'}, {0x39, ' ', ' '},
};

int scan_of(char c) {
    for (const KeyCap& cap : key_caps)
        if (cap.plain == c || cap.shifted == c) return cap.scan;
    return -1;
}

bool same_name(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool parse_time_ms(const std::string& text, uint64_t* time_ns) {
    // Digits with an optional fraction; no sign, no exponent.
    size_t i = 0;
    uint64_t whole = 0;
    if (text.empty()) return false;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        if (whole > 1000000000000ull) return false;  // beyond any run
        whole = whole * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    if (i == 0) return false;
    uint64_t fraction_ns = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        uint64_t scale = 100000;  // the first fraction digit is 100 us
        size_t digits = 0;
        for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
            fraction_ns += static_cast<uint64_t>(text[i] - '0') * scale;
            scale /= 10;
        }
        if (digits == 0) return false;
    }
    if (i != text.size()) return false;
    *time_ns = whole * 1000000u + fraction_ns;
    return true;
}

}  // namespace

bool sim_key_code(const std::string& name, uint16_t* bios_key) {
    uint16_t key = 0;
    bool found = false;
    for (const NamedKey& named : named_keys) {
        if (same_name(name, named.name)) {
            key = named.bios_key;
            found = true;
            break;
        }
    }
    if (!found && name.size() == 1 && name[0] > 0x20 && name[0] < 0x7F) {
        key = static_cast<uint16_t>(scan_of(name[0]) << 8 | static_cast<uint8_t>(name[0]));
        found = true;
    }
    if (!found && name.size() == 6 && (name.compare(0, 5, "Ctrl+") == 0 || name.compare(0, 5, "ctrl+") == 0) &&
        std::isalpha(static_cast<unsigned char>(name[5]))) {
        // Ctrl with a letter: ASCII 1..26 with the letter's scan code.
        char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(name[5])));
        key = static_cast<uint16_t>(scan_of(letter) << 8 | (letter - 'a' + 1));
        found = true;
    }
    if (!found && name.size() == 6 && name[0] == '0' && (name[1] == 'x' || name[1] == 'X')) {
        char* end = nullptr;
        unsigned long value = std::strtoul(name.c_str() + 2, &end, 16);
        if (*end == '\0' && std::isxdigit(static_cast<unsigned char>(name[2]))) {
            key = static_cast<uint16_t>(value);
            found = true;
        }
    }
    if (found && bios_key != nullptr) *bios_key = key;
    return found;
}

bool sim_load_key_script(const std::string& text, std::string* error) {
    std::vector<std::pair<uint64_t, uint16_t>> keys;
    size_t line_start = 0;
    int line_number = 0;
    while (line_start < text.size()) {
        size_t line_end = text.find('\n', line_start);
        if (line_end == std::string::npos) line_end = text.size();
        std::string line = text.substr(line_start, line_end - line_start);
        line_start = line_end + 1;
        ++line_number;

        // Whitespace-separated words; a word starting with '#' begins a
        // comment unless it is the key.
        std::vector<std::string> words;
        size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
            if (i >= line.size()) break;
            if (line[i] == '#' && words.size() != 1) break;
            size_t start = i;
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
            words.push_back(line.substr(start, i - start));
        }
        if (words.empty()) continue;
        auto fail = [&](const std::string& why) {
            if (error != nullptr) *error = "line " + std::to_string(line_number) + ": " + why;
            return false;
        };
        uint64_t time_ns = 0;
        if (!parse_time_ms(words[0], &time_ns)) return fail("bad time \"" + words[0] + "\" (milliseconds)");
        if (words.size() < 2) return fail("no key after the time");
        if (words.size() > 2) return fail("more than one key on the line: \"" + words[2] + "\"");
        uint16_t key = 0;
        if (!sim_key_code(words[1], &key)) return fail("unknown key \"" + words[1] + "\"");
        keys.emplace_back(time_ns, key);
    }
    for (const auto& [time_ns, key] : keys) sim_add_key(time_ns, key);
    return true;
}
