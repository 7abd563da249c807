// The waits of the show as its PC calls show them, and the keys of a script
// that are pressed at them.
#include "platform/sim/sim_moments.h"

#include <cctype>
#include <cstring>

#include "platform/sim/sim.h"

// Recognises the show's waits for a key from its PC calls and schedules script keys relative to
// them. sim_watch drives one shared watcher: the second key test of a pair begins a wait, and
// wait_began counts it and passes the matching keys to sim_add_key. sim_parse_moment_line makes
// the records that sim_add_moment_key queues. A key has to be queued before its wait begins,
// because waits already counted are not looked at again.
const char* const SIM_WHOLE_SHOW_KEYS =
    "# One whole show: the titles and the animation, the thirteen slides once\n"
    "# (Esc while the last is shown), each info page for five seconds, the end.\n"
    "# A line is \"<ms> <key>\" (at a time) or \"<moment> [+<ms>] <key>\" (that long\n"
    "# after the moment); moments: title 1, title 2, flash, slide N, info 1..5.\n"
    "slide 13 +1900 Esc\n"
    "info 1 +5000 Space\n"
    "info 2 +5000 Space\n"
    "info 3 +5000 Space\n"
    "info 4 +5000 Space\n"
    "info 5 +5000 Space\n";

namespace {

// The three flags follow the current wait and are cleared by a colour change; the counts and the
// key list last until sim_moments_reset.
struct Watcher {
    bool tested = false;           // a key test since the last colour change
    bool retraced = false;         // a retrace since that test
    bool waiting = false;          // inside a wait
    // Offsets are measured from this first test, although the wait is recognised only at the
    // second.
    uint64_t first_test_ns = 0;
    uint64_t still_waits = 0, frame_waits = 0;
    std::vector<SimMomentKey> keys;  // still to come
};
Watcher watcher;

// Still waits are numbered in one series: 1 and 2 are the titles, 3 the flash, and 16 is slide 13.
// sim_parse_moment_line applies the same numbering in reverse, so the two must change together.
std::string moment_name(bool still, uint64_t number) {
    if (!still) return "info " + std::to_string(number);
    if (number <= 2) return "title " + std::to_string(number);
    if (number == 3) return "flash";
    return "slide " + std::to_string(number - 3);
}

void wait_began(bool still) {
    uint64_t number = still ? ++watcher.still_waits : ++watcher.frame_waits;
    for (size_t i = 0; i < watcher.keys.size();) {
        const SimMomentKey& key = watcher.keys[i];
        if (key.still == still && key.number == number) {
            // Has to come before the erase, which ends the life of the reference key.
            sim_add_key(watcher.first_test_ns + key.offset_ns, key.bios_key);
            watcher.keys.erase(watcher.keys.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            // Advances only when nothing was erased, since an erase moves the next key into
            // position i. Several keys for one moment are thus all scheduled.
            ++i;
        }
    }
}

// Only a is lowered, so b must be given in lower case.
bool lower_equal(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return true;
}

bool parse_count(const std::string& text, uint64_t* value) {
    // Nine digits at most keep the value far from overflow, also after 3 is added for a slide.
    if (text.empty() || text.size() > 9) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v == 0) return false;
    *value = v;
    return true;
}

// "+<ms>", milliseconds with an optional fraction.
bool parse_offset(const std::string& text, uint64_t* ns) {
    // "+1900.25" gives 1900 * 1000000 + 200000 + 50000 = 1900250000 ns. The sign is required, as
    // it tells an offset from a key.
    if (text.size() < 2 || text[0] != '+') return false;
    uint64_t whole = 0, fraction = 0, scale = 100000;
    size_t i = 1, digits = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
        if (whole > 1000000000000ull) return false;
        whole = whole * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    if (digits == 0) return false;
    if (i < text.size() && text[i] == '.') {
        size_t fraction_digits = 0;
        for (++i; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++fraction_digits) {
            fraction += static_cast<uint64_t>(text[i] - '0') * scale;
            scale /= 10;
        }
        if (fraction_digits == 0) return false;
    }
    if (i != text.size()) return false;
    *ns = whole * 1000000u + fraction;
    return true;
}

}  // namespace

void sim_watch(SimWatch what) {
    switch (what) {
    case SIM_WATCH_COLOURS:
        watcher.tested = watcher.retraced = watcher.waiting = false;
        break;
    case SIM_WATCH_KEY_READ:
        // A read inside a wait changes nothing, so a loop that goes on reading and testing keys
        // counts as one wait until the colours change.
        if (!watcher.waiting) watcher.tested = false;
        break;
    case SIM_WATCH_RETRACE:
        if (watcher.tested) watcher.retraced = true;
        break;
    case SIM_WATCH_KEY_TEST:
        if (watcher.waiting) break;
        if (!watcher.tested) {
            watcher.tested = true;
            // Clears a retrace left from an earlier test that a key read cancelled; otherwise a
            // still wait could be taken for a frame wait.
            watcher.retraced = false;
            watcher.first_test_ns = sim_time_ns();
            break;
        }
        watcher.waiting = true;
        // Test, test is a still wait; test, retrace, test is a frame wait.
        wait_began(!watcher.retraced);
        break;
    }
}

void sim_moments_reset() { watcher = Watcher{}; }

// A true result with a non-empty *error is a bad moment line; *error is cleared and *key written
// only on success. "slide 13 +1900 Esc" gives a still wait, number 16 and an offset of 1900000000
// ns. error must not be null.
bool sim_parse_moment_line(const std::vector<std::string>& words, SimMomentKey* key, std::string* error) {
    if (words.empty()) return false;
    SimMomentKey parsed{true, 0, 0, 0};
    size_t next = 1;
    const std::string& name = words[0];
    bool numbered = true;
    if (lower_equal(name, "flash")) {
        numbered = false;
        parsed.number = 3;
    } else if (!lower_equal(name, "title") && !lower_equal(name, "slide") && !lower_equal(name, "info")) {
        return false;
    }
    if (numbered) {
        uint64_t n = 0;
        if (words.size() < 2 || !parse_count(words[1], &n)) {
            *error = "\"" + name + "\" needs a number (as in \"" + name + " 1\")";
            return true;
        }
        if (lower_equal(name, "title") && n > 2) {
            *error = "there are two title pictures, not " + words[1];
            return true;
        }
        if (lower_equal(name, "info") && n > 5) {
            *error = "there are five info pages, not " + words[1];
            return true;
        }
        parsed.still = !lower_equal(name, "info");
        // Slides follow the two titles and the flash in the count of still waits, hence the 3.
        parsed.number = lower_equal(name, "slide") ? n + 3 : n;
        next = 2;
    }
    if (next < words.size() && words[next][0] == '+') {
        if (!parse_offset(words[next], &parsed.offset_ns)) {
            *error = "bad time after the moment \"" + words[next] + "\" (+milliseconds)";
            return true;
        }
        ++next;
    }
    if (next >= words.size()) {
        *error = "no key after the moment";
        return true;
    }
    if (next + 1 < words.size()) {
        *error = "more than one key on the line: \"" + words[next + 1] + "\"";
        return true;
    }
    if (!sim_key_code(words[next], &parsed.bios_key)) {
        *error = "unknown key \"" + words[next] + "\"";
        return true;
    }
    error->clear();
    *key = parsed;
    return true;
}

// A key whose wait never comes, or had already begun, stays in the list and is counted by
// sim_moment_keys_pending.
void sim_add_moment_key(const SimMomentKey& key) { watcher.keys.push_back(key); }
size_t sim_moment_keys_pending() { return watcher.keys.size(); }

std::string sim_last_moment() {
    // The later of the two kinds: frame waits come after every still wait
    // once the slides end.
    if (watcher.frame_waits > 0) return moment_name(false, watcher.frame_waits);
    if (watcher.still_waits > 0) return moment_name(true, watcher.still_waits);
    return "";
}
