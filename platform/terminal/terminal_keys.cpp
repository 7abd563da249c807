/*
 * Turns a batch of curses input into BIOS keystroke words. terminal_read_keys walks the batch and
 * converts each input through terminal_bios_key, where 0 means no key and is not stored. Nothing
 * is kept between calls, so an Esc is judged only by what came in the same batch.
 */
#include "platform/terminal/terminal_keys.h"

#include <curses.h>

#include "platform/cp437.h"
#include "platform/pc_keys.h"

namespace {

constexpr uint32_t ESC = 27;

PcKey pc_key_of_curses(uint32_t code) {
    switch (code) {
    case KEY_UP: return PcKey::up;
    case KEY_DOWN: return PcKey::down;
    case KEY_LEFT: return PcKey::left;
    case KEY_RIGHT: return PcKey::right;
    case KEY_HOME: return PcKey::home;
    case KEY_END: return PcKey::end;
    case KEY_PPAGE: return PcKey::page_up;
    case KEY_NPAGE: return PcKey::page_down;
    case KEY_IC: return PcKey::insert;
    case KEY_DC: return PcKey::del;
    case KEY_ENTER: return PcKey::enter;
    case KEY_BACKSPACE: return PcKey::backspace;
    default:
        // Curses numbers its function keys in a row, and PcKey must do so too: KEY_F(3) becomes f1
        // + 2.
        if (code >= static_cast<uint32_t>(KEY_F(1)) && code <= static_cast<uint32_t>(KEY_F(12)))
            return static_cast<PcKey>(static_cast<int>(PcKey::f1) + static_cast<int>(code - KEY_F(1)));
        return PcKey::none;
    }
}

bool is_esc(const TerminalInput& input) { return !input.key_code && input.value == ESC; }

}  // namespace

uint16_t terminal_bios_key(TerminalInput input) {
    // The flag is tested first because the two ranges overlap: KEY_UP is 259, which as a character
    // would be U+0103.
    if (input.key_code) return pc_key_word(pc_key_of_curses(input.value), PcModifiers{});
    if (input.value < 0x80) return pc_key_word_of_char(static_cast<char>(input.value));
    // The word is the bare character code with a zero high byte: U+00E9 gives 0x0082.
    for (int code = 0x80; code < 0x100; ++code)  // a letter the PC's character set has
        if (cp437_to_unicode(static_cast<uint8_t>(code)) == static_cast<char32_t>(input.value))
            return static_cast<uint16_t>(code);
    return 0;
}

std::vector<uint16_t> terminal_read_keys(const std::vector<TerminalInput>& read) {
    std::vector<uint16_t> keys;
    for (size_t i = 0; i < read.size(); ++i) {
        if (!is_esc(read[i])) {
            if (const uint16_t key = terminal_bios_key(read[i]); key != 0) keys.push_back(key);
            continue;
        }
        const bool alone = i + 1 == read.size() || is_esc(read[i + 1]);
        const bool before_key = !alone && read[i + 1].key_code && terminal_bios_key(read[i + 1]) != 0;
        // Keys already stored stay: Esc, Esc, 'x' yields one Esc, since the second has 'x' behind
        // it.
        if (!alone && !before_key) break;  // Alt with a key, or an unknown sequence
        keys.push_back(terminal_bios_key(read[i]));
    }
    return keys;
}
