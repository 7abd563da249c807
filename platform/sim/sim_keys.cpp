// Key names and key scripts of the simulated PC: keys as the BIOS of a PC
// with a US keyboard gives them (scan code << 8 | ASCII).
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/pc_keys.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_moments.h"

namespace {

// Turns key names into BIOS key words and loads key scripts. sim_load_key_script splits the text
// into lines and words, offers each line to sim_parse_moment_line first, and reads what that
// declines as a time and a key. Key names on both kinds of line go through sim_key_code. Parsed
// keys wait in two local lists and are handed on only after the last line has parsed, so a bad
// line leaves nothing scheduled.
struct NamedKey {
    const char* name;
    PcKey key;
    bool ctrl;
};

// Searched from the top without regard to case, with some keys under two names. The Ctrl entries
// at the end need a place here because the Ctrl+ rule in sim_key_code takes letters only.
constexpr NamedKey named_keys[] = {
    {"Space", PcKey::space, false},      {"Enter", PcKey::enter, false},     {"Return", PcKey::enter, false},
    {"Esc", PcKey::escape, false},       {"Escape", PcKey::escape, false},   {"Tab", PcKey::tab, false},
    {"Backspace", PcKey::backspace, false}, {"Up", PcKey::up, false},       {"Down", PcKey::down, false},
    {"Left", PcKey::left, false},        {"Right", PcKey::right, false},     {"Home", PcKey::home, false},
    {"End", PcKey::end, false},          {"PgUp", PcKey::page_up, false},    {"PageUp", PcKey::page_up, false},
    {"PgDn", PcKey::page_down, false},   {"PageDown", PcKey::page_down, false}, {"Ins", PcKey::insert, false},
    {"Insert", PcKey::insert, false},    {"Del", PcKey::del, false},         {"Delete", PcKey::del, false},
    {"F1", PcKey::f1, false},            {"F2", PcKey::f2, false},           {"F3", PcKey::f3, false},
    {"F4", PcKey::f4, false},            {"F5", PcKey::f5, false},           {"F6", PcKey::f6, false},
    {"F7", PcKey::f7, false},            {"F8", PcKey::f8, false},           {"F9", PcKey::f9, false},
    {"F10", PcKey::f10, false},          {"F11", PcKey::f11, false},         {"F12", PcKey::f12, false},
    {"Ctrl+[", PcKey::left_bracket, true}, {"Ctrl+]", PcKey::right_bracket, true},
    {"Ctrl+\\", PcKey::backslash, true},
};

bool same_name(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Works in integers, so no rounding occurs: "12.5" gives whole 12 and fraction 5 * 100000,
// together 12500000 ns. *time_ns is written only on success.
bool parse_time_ms(const std::string& text, uint64_t* time_ns) {
    // Digits with an optional fraction; no sign, no exponent.
    size_t i = 0;
    uint64_t whole = 0;
    if (text.empty()) return false;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        // Tested before the multiplication, so whole can end just above 10^13 at most; times
        // 1000000 that is about 10^19, which still fits in 64 bits.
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
            // After six digits the scale is 0: further digits are accepted but add nothing, as
            // they are below a nanosecond.
            scale /= 10;
        }
        if (digits == 0) return false;
    }
    // Anything left over, as in "5ms", makes the whole text invalid.
    if (i != text.size()) return false;
    *time_ns = whole * 1000000u + fraction_ns;
    return true;
}

}  // namespace

// Tries four forms in turn: a table name, a single character, Ctrl with a letter, and a raw
// hexadecimal word. bios_key may be null when only the validity of the name matters, and it is
// left alone when the name is unknown.
bool sim_key_code(const std::string& name, uint16_t* bios_key) {
    uint16_t key = 0;
    bool found = false;
    for (const NamedKey& named : named_keys) {
        if (same_name(name, named.name)) {
            PcModifiers modifiers;
            modifiers.ctrl = named.ctrl;
            key = pc_key_word(named.key, modifiers);
            found = true;
            break;
        }
    }
    // Space is outside this range and has to be written "Space". The character is passed on with
    // its case kept, unlike the table names.
    if (!found && name.size() == 1 && name[0] > 0x20 && name[0] < 0x7F) {
        key = pc_key_word_of_char(name[0]);
        found = true;
    }
    if (!found && name.size() == 6 && (name.compare(0, 5, "Ctrl+") == 0 || name.compare(0, 5, "ctrl+") == 0) &&
        std::isalpha(static_cast<unsigned char>(name[5]))) {
        // Ctrl with a letter: ASCII 1..26 with the letter's scan code.
        PcModifiers ctrl;
        ctrl.ctrl = true;
        // 'c' gives 2, so the key is PcKey::a + 2; this relies on PcKey numbering the letters
        // consecutively in alphabetical order.
        const int letter = std::tolower(static_cast<unsigned char>(name[5])) - 'a';
        key = pc_key_word(static_cast<PcKey>(static_cast<int>(PcKey::a) + letter), ctrl);
        found = true;
    }
    if (!found && name.size() == 6 && name[0] == '0' && (name[1] == 'x' || name[1] == 'X')) {
        char* end = nullptr;
        unsigned long value = std::strtoul(name.c_str() + 2, &end, 16);
        // strtoul itself would accept a leading sign or space, so the first digit is checked
        // separately; the end check rejects words such as "0x12G4".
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
    std::vector<SimMomentKey> moment_keys;
    size_t line_start = 0;
    int line_number = 0;
    while (line_start < text.size()) {
        size_t line_end = text.find('\n', line_start);
        if (line_end == std::string::npos) line_end = text.size();
        std::string line = text.substr(line_start, line_end - line_start);
        // For a last line without a newline this lands past the end of the text, which ends the
        // loop.
        line_start = line_end + 1;
        ++line_number;

        // Whitespace-separated words; a word starting with '#' begins a
        // comment unless it is the key.
        std::vector<std::string> words;
        size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
            if (i >= line.size()) break;
            // A '#' met as the second word is kept, so "1500 #" names the # key, while "1500 a #
            // note" stops before the note.
            if (line[i] == '#' && words.size() != 1) break;
            size_t start = i;
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
            words.push_back(line.substr(start, i - start));
        }
        if (words.empty()) continue;
        // Returns false in every case, so a caller can report and leave in one statement; a null
        // error just drops the message.
        auto fail = [&](const std::string& why) {
            if (error != nullptr) *error = "line " + std::to_string(line_number) + ": " + why;
            return false;
        };
        SimMomentKey moment_key{};
        std::string why;
        // True means only that the line starts with a moment's name. A bad moment line also
        // returns true, with why filled in, and so is not tried as a timed line.
        if (sim_parse_moment_line(words, &moment_key, &why)) {
            if (!why.empty()) return fail(why);
            moment_keys.push_back(moment_key);
            continue;
        }
        uint64_t time_ns = 0;
        if (!parse_time_ms(words[0], &time_ns)) return fail("bad time \"" + words[0] + "\" (milliseconds) and no moment of the show (title N, flash, slide N, info N)");
        if (words.size() < 2) return fail("no key after the time");
        if (words.size() > 2) return fail("more than one key on the line: \"" + words[2] + "\"");
        uint16_t key = 0;
        if (!sim_key_code(words[1], &key)) return fail("unknown key \"" + words[1] + "\"");
        keys.emplace_back(time_ns, key);
    }
    for (const auto& [time_ns, key] : keys) sim_add_key(time_ns, key);
    for (const SimMomentKey& key : moment_keys) sim_add_moment_key(key);
    return true;
}
