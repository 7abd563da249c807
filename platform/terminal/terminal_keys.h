// Keys from a terminal as the PC's BIOS gives them: what curses reads (a
// character, or a key code for a sequence it knows) turned into keystroke
// words, including what an Esc with more input right behind it means.
#pragma once
#include <cstdint>
#include <vector>

struct TerminalInput {
    bool key_code;   // a curses key code (KEY_UP, ...), else a character
    uint32_t value;
};

// The keystroke of one input; 0 for one the PC has no key for.
uint16_t terminal_bios_key(TerminalInput input);

// The keystrokes of what one read found: the first input, and when that is
// an Esc, everything that was waiting right behind it. An Esc on its own, or
// with another Esc behind it (two presses), is the key Esc; an Esc with the
// sequence of a known key behind it (the two were sent at once) is Esc, then
// that key. An Esc with anything else behind it is Alt with a key, or a
// sequence the terminal's description lacks: no key of the PC's, and what
// came with it is dropped too.
std::vector<uint16_t> terminal_read_keys(const std::vector<TerminalInput>& read);
