// The machine core every machine shares: the PC keyboard, the type-ahead
// buffer, the DAC, the clocks and the terminal's key reading.
#include <curses.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/dac_store.h"
#include "platform/pc_clocks.h"
#include "platform/pc_keys.h"
#include "platform/terminal/terminal_keys.h"
#include "platform/type_ahead.h"

namespace {

// --- the keyboard ---------------------------------------------------------------

struct CharCase {
    char c;
    // Scan code in the high byte, character in the low one: 0x1E61 is key 0x1E with 'a' (0x61).
    uint16_t word;
};

// Every machine that types characters (the terminal, the sim's key names)
// takes the scan code from the one US keyboard: punctuation included.
TEST(PcKeys, CharactersTypeWithTheirKeysScanCode) {
    // Control characters take the key that types them with Ctrl: 1 is Ctrl+A on key 0x1E. DEL
    // (127) gives the same word as Backspace (8). 0 and 0x80 have no key and give 0.
    const CharCase cases[] = {
        {'a', 0x1E61}, {'Z', 0x2C5A}, {'1', 0x0231}, {'!', 0x0221}, {')', 0x0B29},
        {'-', 0x0C2D}, {'_', 0x0C5F}, {'=', 0x0D3D}, {'+', 0x0D2B}, {'[', 0x1A5B},
        {'}', 0x1B7D}, {';', 0x273B}, {':', 0x273A}, {'\'', 0x2827}, {'"', 0x2822},
        {'`', 0x2960}, {'~', 0x297E}, {'\\', 0x2B5C}, {'|', 0x2B7C}, {',', 0x332C},
        {'<', 0x333C}, {'.', 0x342E}, {'>', 0x343E}, {'/', 0x352F}, {'?', 0x353F},
        {' ', 0x3920}, {13, 0x1C0D}, {27, 0x011B}, {8, 0x0E08}, {127, 0x0E08},
        {9, 0x0F09}, {1, 0x1E01}, {26, 0x2C1A}, {29, 0x1B1D}, {0, 0}, {static_cast<char>(0x80), 0},
    };
    for (const CharCase& k : cases)
        EXPECT_EQ(pc_key_word_of_char(k.c), k.word) << "character " << static_cast<int>(k.c);
}

struct KeyCase {
    PcKey key;
    PcModifiers modifiers;
    uint16_t word;
};

// The modifiers start out all false, so each set names only what it turns on. Alt removes the
// character, as in 0x1E00, or gives another code altogether, as in 0x7800 for Alt+1. Shift cancels
// Num Lock on the keypad: pad8 is 0x4838 with the lock and 0x4800 with both. A key that types
// nothing, like pad5 without the lock, gives 0.
TEST(PcKeys, ModifiersAndLocksChangeTheWord) {
    PcModifiers none, shift, ctrl, alt, caps, num, shift_num;
    shift.shift = shift_num.shift = true;
    ctrl.ctrl = true;
    alt.alt = true;
    caps.caps = true;
    num.num = shift_num.num = true;
    const KeyCase cases[] = {
        {PcKey::a, none, 0x1E61},           {PcKey::a, shift, 0x1E41},
        {PcKey::a, caps, 0x1E41},           {PcKey::a, ctrl, 0x1E01},
        {PcKey::a, alt, 0x1E00},            {PcKey::digit1, alt, 0x7800},
        {PcKey::digit0, alt, 0x8100},       {PcKey::digit2, ctrl, 0x0300},
        {PcKey::f1, none, 0x3B00},          {PcKey::f1, shift, 0x5400},
        {PcKey::f12, alt, 0x8C00},          {PcKey::up, none, 0x4800},
        {PcKey::up, ctrl, 0x8D00},          {PcKey::pad8, none, 0x4800},
        {PcKey::pad8, num, 0x4838},         {PcKey::pad8, shift_num, 0x4800},
        {PcKey::pad5, none, 0},             {PcKey::pad_period, num, 0x532E},
        {PcKey::pad_period, none, 0x5300},  {PcKey::enter, ctrl, 0x1C0A},
        {PcKey::tab, shift, 0x0F00},        {PcKey::backspace, ctrl, 0x0E7F},
        {PcKey::escape, none, 0x011B},      {PcKey::none, none, 0},
    };
    for (const KeyCase& k : cases)
        EXPECT_EQ(pc_key_word(k.key, k.modifiers), k.word) << "key " << static_cast<int>(k.key);
}

// --- the type-ahead buffer ----------------------------------------------------------

TEST(TypeAhead, HoldsFifteenAndReadsAnExtendedKeyAsZeroThenItsScanCode) {
    // The buffer is shared by the whole program, so keys left by another test have to go first.
    type_ahead_clear();
    // Twenty keys, 'a' to 't', go into room for fifteen. The oldest stay and the new ones are
    // lost, so the text read back ends at 'o'.
    for (int i = 0; i < 20; ++i) type_ahead_store(static_cast<uint16_t>(0x1E00 | ('a' + i)));
    EXPECT_EQ(type_ahead_count(), 15u);
    std::string read;
    while (type_ahead_console_has_char()) read += static_cast<char>(type_ahead_take_console_char());
    EXPECT_EQ(read, "abcdefghijklmno");

    type_ahead_store(0x4800);  // Up
    type_ahead_store(0x1C0D);
    // The low byte of Up is 0, which tells the reader that the scan code comes with the next read.
    EXPECT_EQ(type_ahead_take_console_char(), 0);
    EXPECT_TRUE(type_ahead_console_has_char());
    EXPECT_EQ(type_ahead_count(), 1u);  // Enter; Up is half read
    EXPECT_EQ(type_ahead_take_console_char(), 0x48);
    EXPECT_EQ(type_ahead_take_console_char(), 13);
    // A BIOS read after the console's 0 takes the next whole key: the scan code owed is gone.
    type_ahead_store(0x5000);
    type_ahead_store(0x3B00);
    EXPECT_EQ(type_ahead_take_console_char(), 0);
    EXPECT_EQ(type_ahead_take_bios_key(), 0x3B00);
    // If the 0x50 still owed had been kept, the console would report a character here.
    EXPECT_FALSE(type_ahead_console_has_char());
}

// --- the DAC --------------------------------------------------------------------------

TEST(DacStore, LoadsOnlyTheEntriesThereAndKeepsSixBits) {
    uint8_t rgb[12];
    // The values are 1 to 12 with the top two bits set, so an entry stored without the mask shows
    // up as 193 or more.
    for (int i = 0; i < 12; ++i) rgb[i] = static_cast<uint8_t>(0xC0 | (i + 1));
    struct Case {
        int first, count;
        int loaded_first, loaded_count;  // which entries change, from which source entry
        // The source entry that goes into loaded_first. A block starting at -2 loses its first two
        // entries, so entry 0 is filled from source entry 2.
        int from;
    };
    const Case cases[] = {
        {10, 4, 10, 4, 0},   // all of them
        {-2, 4, 0, 2, 2},    // the two below 0 are not there
        {254, 4, 254, 2, 0}, // nor those above 255
        {300, 4, 0, 0, 0},
        {-10, 4, 0, 0, 0},
        {5, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so an entry outside the loaded range must read 0 and not a
        // leftover.
        dac_clear();
        dac_load_block(c.first, c.count, rgb);
        for (int entry = 0; entry < DAC_ENTRIES; ++entry)
            for (int k = 0; k < 3; ++k) {
                const bool loaded = entry >= c.loaded_first && entry < c.loaded_first + c.loaded_count;
                // For first -2, the first component of entry 0 comes from rgb[2 * 3], which is
                // 0xC7, stored as 7.
                const int expected = loaded ? (rgb[(c.from + entry - c.loaded_first) * 3 + k] & 63) : 0;
                ASSERT_EQ(dac_entries()[entry * 3 + k], expected) << "first " << c.first << " entry " << entry;
            }
    }
    // The index port takes the low 8 bits.
    dac_clear();
    // 263 keeps its low 8 bits and becomes entry 7, whose components start at 7 * 3 = 21.
    EXPECT_EQ(dac_write_entry(256 + 7, 0xFF, 0x41, 0x3F), 7);
    EXPECT_EQ(dac_entries()[21], 63);
    EXPECT_EQ(dac_entries()[22], 1);
    EXPECT_EQ(dac_entries()[23], 63);
}

// --- the clocks -------------------------------------------------------------------------

TEST(PcClocks, RetraceAndBiosTicksAtTheirExactRates) {
    EXPECT_NEAR(RETRACE_HZ, 70.0863, 0.0001);
    EXPECT_NEAR(BIOS_TICK_HZ, 18.2065, 0.0001);
    EXPECT_EQ(retrace_boundary_ns(1), 14268124u);   // 359200 / 25175000 s, rounded up
    EXPECT_EQ(retrace_boundary_ns(70), 998768620u);
    EXPECT_EQ(bios_tick_ns(1), 54925402u);          // 65536 / 1193182 s, rounded up
    // Only complete ticks count: one second holds 18.2 BIOS ticks and 70.09 retraces, giving 18
    // and 70.
    EXPECT_EQ(bios_ticks_by_ns(1000000000u), 18u);
    EXPECT_EQ(retraces_by_ns(1000000000u), 70u);
    // Each boundary counts from its own first nanosecond, not one before.
    for (uint64_t n : {1ull, 2ull, 70ull, 4207ull, 1000000ull}) {
        // This holds because the boundaries are rounded up. Rounded down, a boundary could fall
        // just before the real tick and count as n - 1. The large values of n would also show an
        // error that builds up over time.
        EXPECT_EQ(retraces_by_ns(retrace_boundary_ns(n)), n);
        EXPECT_EQ(retraces_by_ns(retrace_boundary_ns(n) - 1), n - 1);
        EXPECT_EQ(bios_ticks_by_ns(bios_tick_ns(n)), n);
        EXPECT_EQ(bios_ticks_by_ns(bios_tick_ns(n) - 1), n - 1);
    }
}

// --- the terminal's keys ------------------------------------------------------------------

TerminalInput ch(uint32_t c) { return {false, c}; }
// The flag keeps key codes apart from characters, since curses key codes lie above 255, where wide
// characters have numbers too.
TerminalInput code(int key) { return {true, static_cast<uint32_t>(key)}; }

// What follows an Esc in the same read decides. A key code the PC knows, or another Esc, leaves
// the first Esc a key of its own. A plain character makes it Alt or an unknown sequence, and an
// unknown key code counts likewise; the whole read then gives nothing, so no stray Esc or letters
// get through.
TEST(TerminalKeys, WhatOneReadFindsGivesTheseKeys) {
    struct Case {
        const char* what;
        std::vector<TerminalInput> read;
        std::vector<uint16_t> keys;
    };
    // 0xE9 is the letter é, which the PC's character set has at 0x82; it comes with scan code 0,
    // as no key of the US keyboard types it.
    const std::vector<Case> cases = {
        {"Esc alone", {ch(27)}, {0x011B}},
        {"Esc, then Down sent at once", {ch(27), code(KEY_DOWN)}, {0x011B, 0x5000}},
        {"Esc, then F1 sent at once", {ch(27), code(KEY_F(1))}, {0x011B, 0x3B00}},
        {"Esc twice", {ch(27), ch(27)}, {0x011B, 0x011B}},
        {"Alt+x", {ch(27), ch('x')}, {}},
        {"Esc with a sequence the terminal's description lacks", {ch(27), ch('['), ch('Z')}, {}},
        {"Esc with a key code the PC has no key for", {ch(27), code(KEY_MOUSE)}, {}},
        {"a letter", {ch('a')}, {0x1E61}},
        {"a comma", {ch(',')}, {0x332C}},
        {"a letter of the PC's character set", {ch(0xE9)}, {0x0082}},
        {"a character it lacks", {ch(0x4E2D)}, {}},
        {"Up", {code(KEY_UP)}, {0x4800}},
        {"F12", {code(KEY_F(12))}, {0x8600}},
        {"Backspace as DEL", {ch(127)}, {0x0E08}},
    };
    // The whole list is compared, so an extra key fails a case just as a missing one does.
    for (const Case& c : cases) EXPECT_EQ(terminal_read_keys(c.read), c.keys) << c.what;
}

}  // namespace
