// Moments of the show, seen through the program's PC calls, so that a key
// script can press keys by what the show is doing rather than at fixed times
// (a user's longer or shorter title animation moves every later time).
//
// A wait for a key begins with two key tests with no DAC load or mode set
// between them. With no retrace between the two it is a still wait (a
// picture held until a key or its time-out); with retraces between them a
// frame wait (a page that moves until a key). The viewer's show has, in
// order, still waits for the two title pictures, one after the flash and one
// for each slide, then a frame wait for each of the five info pages. Their
// names in a key script:
//   title 1, title 2, flash, slide N (N from 1: slide 14 is the first of
//   the second pass), info 1 .. info 5
// Each wait begins after the fade-in (or the flash) is complete; a moment's
// key is pressed a given time after that.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// What the PC layer tells the watcher; SIM_WATCH_COLOURS is a DAC load or a
// mode set (a fade step, a flash step, a new screen). A key read outside a
// wait (the flush before one) starts the count of key tests afresh.
enum SimWatch { SIM_WATCH_KEY_TEST, SIM_WATCH_KEY_READ, SIM_WATCH_RETRACE, SIM_WATCH_COLOURS };
void sim_watch(SimWatch what);
// Forgets the moments seen and the keys waiting for moments (sim_reset).
void sim_moments_reset();

// A key script line that starts with a moment: "<moment> [+<ms>] <key>", as
// words. Returns false when words[0] is no moment's name (the line is then a
// timed one); otherwise parses it, setting *error when it is bad.
struct SimMomentKey {
    bool still;          // a still wait or a frame wait
    uint64_t number;     // counted from 1 among waits of that kind
    uint64_t offset_ns;  // after the wait begins
    uint16_t bios_key;
};
bool sim_parse_moment_line(const std::vector<std::string>& words, SimMomentKey* key, std::string* error);
void sim_add_moment_key(const SimMomentKey& key);
size_t sim_moment_keys_pending();

// The last moment reached, e.g. "slide 26", or "" before the first.
std::string sim_last_moment();

// One whole show, whatever its animation's length: the titles and the
// animation, the thirteen slides once (Esc while the last is shown), each
// info page for five seconds, the end.
extern const char* const SIM_WHOLE_SHOW_KEYS;
