// The simulated PC: virtual clock, retrace, BIOS ticks, keys, timer, records
// and picture writers.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <csetjmp>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/bios_palette.h"
#include "platform/cp437.h"
#include "platform/pc.h"
#include "platform/png_file.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_internal.h"

namespace {

// Checks a simulated PC whose clock, video memory, DAC, keyboard and timer move in virtual time,
// so exact nanoseconds, key orders and log texts can be expected. Tests drive it through the `pc_`
// calls a program would make and set it up or inspect it through the `sim_` calls. The simulator's
// state is global, so the fixture resets it around each test and installs an exit handler that
// throws, which lets a test go on after a simulated program exit. Hooks are plain functions
// without a context argument, so what they see is collected in file-level variables that a test
// must clear before use. The picture tests read files back through libpng or as raw bytes.
struct Exited {
    int status;
};
// Leaves the simulated exit by unwinding to `exit_status_of`, with the status carried in the
// exception. A handler that ended the process would take the whole test run with it.
void throw_exit(int status) { throw Exited{status}; }

// Fixture for tests that touch the simulator's global state. Resetting both before and after keeps
// hooks, keys and time of one test out of the next, also when an assertion ends a test early.
class Sim : public ::testing::Test {
protected:
    void SetUp() override {
        sim_reset();
        sim_set_exit_handler(throw_exit);
    }
    void TearDown() override { sim_reset(); }
};

// Turns a simulated exit into a return value by catching what `throw_exit` throws, so that handler
// must be installed first. The parameter is a plain function pointer, so a lambda passed here
// cannot capture anything.
int exit_status_of(void (*body)()) {
    try {
        body();
    } catch (const Exited& e) {
        return e.status;
    }
    // Reached when the body came back without exiting; -1 differs from the statuses the tests
    // expect, so a missing exit shows up as a failure.
    return -1;
}

// One millisecond in the nanoseconds of the virtual clock. It is 64 bits wide, so products such as
// 5000 * MS do not overflow.
constexpr uint64_t MS = 1000000;

// --- retrace and clocks -------------------------------------------------------

std::vector<uint64_t> hooked_frames;
void record_frame(uint64_t frame) { hooked_frames.push_back(frame); }

// One frame is 359200 / 25.175 MHz = 14268123.14 ns. Each boundary is the exact multiple rounded
// up, not a sum of rounded frames: the second is 28536246.28, so 28536247, where adding 14268124
// twice would give 28536248.
TEST_F(Sim, RetraceMovesToTheNextBoundaryStrictlyLater) {
    hooked_frames.clear();
    sim_set_frame_hook(record_frame);
    pc_wait_retrace();
    EXPECT_EQ(sim_time_ns(), 14268124u);  // 800 x 449 dots at 25.175 MHz, rounded up
    EXPECT_EQ(sim_frame(), 1u);
    // Called at a boundary (a retrace in progress), it waits for the next one.
    pc_wait_retrace();
    EXPECT_EQ(sim_time_ns(), 28536247u);
    // Just before a boundary it goes to that boundary, not the one after.
    sim_advance_ns(42804369u - sim_time_ns());
    pc_wait_retrace();
    EXPECT_EQ(sim_time_ns(), 42804370u);
    EXPECT_EQ(sim_frame(), 3u);
    EXPECT_EQ(hooked_frames, (std::vector<uint64_t>{1, 2, 3}));
}

// A long run exposes accumulated rounding: adding a rounded 14268124 ns each time would end about
// 0.02 ms late after 25175 frames.
TEST_F(Sim, TwentyFiveThousandRetracesTakeExactlyTheirDotClockTime) {
    // 25175 retraces of 359200 dots at 25.175 MHz: 359.2 s, no drift on the way.
    for (int i = 0; i < 25175; ++i) pc_wait_retrace();
    EXPECT_EQ(sim_frame(), 25175u);
    EXPECT_EQ(sim_time_ns(), 359200000000ull);
}

// The scan hook sees the screen at every boundary, also while the program
// waits on the clock without a retrace wait, and never twice.
std::vector<std::pair<uint64_t, uint8_t>> scanned;  // (boundary, pixel 0 then)
// Stores pixel 0 beside the boundary number, so a hook called too late, after the program's next
// write, shows up as a wrong pixel value.
void record_scan(uint64_t boundary) { scanned.emplace_back(boundary, pc_video_memory()[0]); }

TEST_F(Sim, ScanHookSeesEveryBoundaryWithTheScreenThen) {
    scanned.clear();
    pc_delay_ms(1);
    sim_set_scan_hook(record_scan);
    pc_video_memory()[0] = 1;
    pc_delay_ms(30);            // past boundaries 1 and 2 (14.3 and 28.5 ms)
    pc_video_memory()[0] = 2;
    pc_wait_retrace();          // boundary 3, as the program's retrace
    pc_video_memory()[0] = 3;
    // Stops 1 ns before boundary 4, so the value 3 is on screen only between boundaries and must
    // not appear in the list.
    sim_advance_ns(sim_retrace_time_ns(4) - sim_time_ns() - 1);  // just before 4
    pc_video_memory()[0] = 4;
    // 100 polls cover 2 ms from just before 57.07 ms, which crosses boundary 4 but stays well
    // short of boundary 5 at about 71.3 ms.
    for (int i = 0; i < 100; ++i) pc_key_waiting();  // polls of 20 us each, past 4
    EXPECT_EQ(scanned, (std::vector<std::pair<uint64_t, uint8_t>>{{1, 1}, {2, 1}, {3, 2}, {4, 4}}));
    EXPECT_EQ(sim_retrace_time_ns(4), 57072493u);
    sim_set_scan_hook(nullptr);
}

// The poll step counts towards the result: at 54.9 ms the read happens at 54.92 ms, still before
// tick 1, while the next case reads at 54.96 ms, after it. Every case starts from a fresh reset,
// so the times are absolute.
TEST_F(Sim, BiosTicksFollowVirtualTime) {
    struct Case {
        uint64_t time_ns;
        uint32_t ticks;
    };
    // Each read first moves time on by one poll step.
    const Case cases[] = {
        {0, 0},
        {54900000, 0},             // tick 1 lies at 54.925 ms
        {54940000, 1},
        {10000000000ull, 182},     // 182.06 in 10 s
        {3600000000000ull, 65543}, // an hour
    };
    for (const Case& c : cases) {
        sim_reset();
        sim_advance_ns(c.time_ns);
        EXPECT_EQ(pc_bios_ticks(), c.ticks) << c.time_ns;
        EXPECT_EQ(sim_time_ns(), c.time_ns + SIM_POLL_STEP_NS);
    }
}

TEST_F(Sim, DelayAndPollsMoveTime) {
    pc_delay_ms(250);
    EXPECT_EQ(sim_time_ns(), 250 * MS);
    EXPECT_FALSE(pc_key_waiting());
    EXPECT_EQ(sim_time_ns(), 250 * MS + SIM_POLL_STEP_NS);
    EXPECT_EQ(pc_calendar_time(), SIM_CALENDAR_TIME);
    EXPECT_EQ(sim_time_ns(), 250 * MS + SIM_POLL_STEP_NS);  // the calendar does not move time
}

// --- timer --------------------------------------------------------------------

std::vector<uint64_t> timer_times;
// Outside a timer call `pc_bios_ticks` moves time on by one poll step. Calling it here checks that
// it does not do so inside the interrupt, which would push the later recorded instants off their
// exact times.
void record_timer() {
    timer_times.push_back(sim_time_ns());
    pc_bios_ticks();  // time stands still inside the interrupt
}

// Crosses the timer's instants by each way of moving time. The 20 retraces reach about 285 ms, the
// polls 500 ms, the delay about 623 ms, and the key read waits until 900 ms. At 100 per second,
// firing k must still fall on k * 10 ms, including the one exactly at the final 1000 ms.
TEST_F(Sim, TimerFiresAtExactInstantsFromWhateverMovesTime) {
    timer_times.clear();
    sim_set_timer(record_timer, 100);
    // A second made of polls, retraces, delays and a key wait.
    sim_add_key(900 * MS, 0x3920);
    for (int i = 0; i < 20; ++i) pc_wait_retrace();
    while (sim_time_ns() < 500 * MS) pc_key_waiting();
    pc_delay_ms(123);
    EXPECT_EQ(pc_read_char(), ' ');
    EXPECT_EQ(sim_time_ns(), 900 * MS);
    sim_advance_ns(1000 * MS - sim_time_ns());
    ASSERT_EQ(timer_times.size(), 100u);
    for (size_t k = 0; k < timer_times.size(); ++k) EXPECT_EQ(timer_times[k], (k + 1) * 10 * MS) << k;

    // A rate that does not divide a second: instants rounded up to whole ns,
    // counted from when the timer was set.
    timer_times.clear();
    // The timer is set at 1 s, so the firings are 1 s plus k/3 s, each rounded up by itself:
    // 333333333.33 gives ...334 and 666666666.67 gives ...667. Summing a rounded period would miss
    // the exact 2000000000.
    sim_set_timer(record_timer, 3);
    sim_advance_ns(1000 * MS);
    EXPECT_EQ(timer_times, (std::vector<uint64_t>{1333333334, 1666666667, 2000000000}));
    // A null function stops the timer; the second that follows must add no firing.
    sim_set_timer(nullptr, 0);
    sim_advance_ns(1000 * MS);
    EXPECT_EQ(timer_times.size(), 3u);
}

// --- keys ---------------------------------------------------------------------

TEST(SimKeys, NamesGiveBiosWords) {
    struct Case {
        const char* name;
        uint16_t key;
    };
    // The high byte is the scan code and the low byte the character. So Ctrl+M and Enter share the
    // character 0Dh but differ in scan code, and extended keys such as Up have a zero low byte.
    // Key names ignore case ("Esc", "esc"), while single characters keep it ("a", "A").
    const Case cases[] = {
        {"Space", 0x3920}, {"Enter", 0x1C0D}, {"Esc", 0x011B},   {"esc", 0x011B},    {"Tab", 0x0F09},
        {"Backspace", 0x0E08}, {"Up", 0x4800}, {"Down", 0x5000}, {"Left", 0x4B00},   {"Right", 0x4D00},
        {"PgDn", 0x5100},  {"Del", 0x5300},   {"F1", 0x3B00},    {"F10", 0x4400},    {"F12", 0x8600},
        {"Ctrl+M", 0x320D}, {"Ctrl+[", 0x1A1B}, {"Ctrl+A", 0x1E01}, {"a", 0x1E61},    {"A", 0x1E41},
        {"1", 0x0231},     {"!", 0x0221},     {"#", 0x0423},     {"/", 0x352F},      {"0x4B00", 0x4B00},
    };
    for (const Case& c : cases) {
        uint16_t key = 0;
        EXPECT_TRUE(sim_key_code(c.name, &key)) << c.name;
        EXPECT_EQ(key, c.key) << c.name;
    }
    // A hexadecimal word needs exactly four digits, and a space must be written as its name.
    for (const char* bad : {"", "Foo", "F13", "ab", "0x12", "0x12345", "0xZZZZ", "Ctrl+1", " "}) {
        // A marker value, to show that a rejected name leaves the caller's variable as it was.
        uint16_t key = 0xABCD;
        EXPECT_FALSE(sim_key_code(bad, &key)) << '"' << bad << '"';
        EXPECT_EQ(key, 0xABCD);
    }
}

// The script is out of order on purpose, and `#` has two roles: after a key it starts a comment,
// but directly after a time it is the key itself.
TEST_F(Sim, KeyScriptIsParsedAndDeliveredInTimeOrder) {
    std::string error;
    ASSERT_TRUE(sim_load_key_script("# a comment\n"
                                    "300 Esc   # the last\n"
                                    "\n"
                                    "100 a\n"
                                    "  200.5 #\n"
                                    "100 b\n",
                                    &error))
        << error;
    EXPECT_EQ(sim_keys_pending(), 4u);
    // Nothing has arrived before 100 ms.
    sim_advance_ns(100 * MS - SIM_POLL_STEP_NS - 1);
    EXPECT_FALSE(pc_key_waiting());
    EXPECT_TRUE(pc_key_waiting());
    EXPECT_EQ(sim_keys_waiting(), 2u);
    EXPECT_EQ(pc_read_char(), 'a');  // keys of one time keep their order
    EXPECT_EQ(pc_read_char(), 'b');
    // With nothing waiting, a read waits exactly until the next key.
    EXPECT_EQ(pc_read_char(), '#');
    EXPECT_EQ(sim_time_ns(), 200500000u);
    EXPECT_EQ(pc_bios_read_key(), 0x011B);
    EXPECT_EQ(sim_time_ns(), 300 * MS);
    EXPECT_EQ(sim_keys_pending(), 0u);

    // The log holds one record per read, in reading order; `bios` tells a BIOS read of the whole
    // word from a console read of one character.
    ASSERT_EQ(sim_key_log().size(), 4u);
    EXPECT_FALSE(sim_key_log()[2].bios);
    EXPECT_TRUE(sim_key_log()[3].bios);
    EXPECT_EQ(sim_key_log()[3].value, 0x011B);
    EXPECT_EQ(sim_key_log()[3].time_ns, 300 * MS);
}

TEST_F(Sim, BadKeyScriptAddsNothingAndNamesTheLine) {
    struct Case {
        const char* script;
        const char* error;
    };
    const Case cases[] = {
        {"100 a\n200 Foo\n", "line 2: unknown key \"Foo\""},
        {"100 a\nsoon Esc\n", "line 2: bad time \"soon\" (milliseconds)"},
        {"-5 Esc\n", "line 1: bad time"},
        {"100\n", "line 1: no key after the time"},
        {"100 a b\n", "line 1: more than one key"},
        {"1. a\n", "line 1: bad time"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(sim_load_key_script(c.script, &error)) << c.script;
        // `rfind` with position 0 matches only at the start, so an expected text may be just the
        // beginning of the message.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        EXPECT_EQ(sim_keys_pending(), 0u);
    }
}

// A console read returns one byte, so an extended key takes two reads: 0, then the scan code. The
// half still owed counts as a waiting key and comes before the next key, here Enter.
TEST_F(Sim, ConsoleGivesZeroThenScanCodeForExtendedKeys) {
    sim_add_key(0, 0x4800);  // Up
    sim_add_key(0, 0x1C0D);  // Enter
    sim_add_key(0, 0x3B00);  // F1
    EXPECT_EQ(pc_read_char(), 0);
    EXPECT_TRUE(pc_key_waiting());  // the scan code is still owed
    EXPECT_EQ(pc_read_char(), 0x48);
    EXPECT_EQ(pc_read_char(), 13);
    EXPECT_EQ(pc_bios_read_key(), 0x3B00);  // the BIOS gives the whole word
    EXPECT_FALSE(pc_key_waiting());
}

TEST_F(Sim, TypeAheadBufferHoldsFifteenKeysAndDropsTheRest) {
    const char* letters = "abcdefghijklmnopqrst";  // 20 keys, 1 ms apart
    for (int i = 0; i < 20; ++i) {
        uint16_t key = 0;
        ASSERT_TRUE(sim_key_code(std::string(1, letters[i]), &key));
        sim_add_key(10 * MS + i * MS, key);
    }
    // A key read while the buffer is full makes room for one more later key.
    sim_advance_ns(40 * MS);
    EXPECT_EQ(sim_keys_waiting(), 15u);
    // Pending counts the keys already in the buffer too, but no longer the five that were dropped
    // on arrival.
    EXPECT_EQ(sim_keys_pending(), 15u);
    std::string read;
    while (pc_key_waiting()) read += static_cast<char>(pc_read_char());
    EXPECT_EQ(read, "abcdefghijklmno");
    // With the buffer empty and no key to come, the read could wait for ever, so it ends the run
    // with its own status.
    EXPECT_EQ(exit_status_of([] { pc_read_char(); }), SIM_STATUS_NO_KEYS);

    sim_reset();
    sim_set_exit_handler(throw_exit);
    for (int i = 0; i < 17; ++i) sim_add_key(10 * MS + i * MS, static_cast<uint16_t>(0x1E61));
    // The keys arrive at 10 to 26 ms, so at 24.5 ms the buffer holds exactly 15. Reading one
    // leaves 14; the key at 25 ms fills the place and the key at 26 ms finds the buffer full.
    sim_advance_ns(24 * MS + 500000);  // keys 0..14 arrived
    EXPECT_EQ(pc_read_char(), 'a');
    sim_advance_ns(10 * MS);           // key 15 fits, key 16 is dropped
    EXPECT_EQ(sim_keys_waiting(), 15u);
}

// --- exit ---------------------------------------------------------------------

std::string exit_order;
void hook_a() { exit_order += 'a'; }
void hook_b() { exit_order += 'b'; }

// The repeated `hook_a` keeps its first place: if it moved to the end, the order would be "ab".
// The hooks are used up by the first exit, so the second one reaches the handler without running
// them again.
TEST_F(Sim, ExitRunsHooksLastFirstOnceThenTheHandler) {
    exit_order.clear();
    pc_at_exit(hook_a);
    pc_at_exit(hook_b);
    pc_at_exit(hook_a);  // already there
    EXPECT_EQ(exit_status_of([] { pc_exit(3); }), 3);
    EXPECT_EQ(exit_order, "ba");
    EXPECT_EQ(exit_status_of([] { pc_exit(0); }), 0);
    EXPECT_EQ(exit_order, "ba");
}

// The key lies beyond the limit, so the waiting read is cut off at 2 s instead of jumping to 5 s.
// Time then stays at the limit, and the endless retrace loop ends only because the wait itself
// exits.
TEST_F(Sim, TimeLimitStopsTimeAtTheLimit) {
    sim_set_time_limit_ns(2000 * MS);
    sim_add_key(5000 * MS, 0x011B);
    EXPECT_EQ(exit_status_of([] { pc_read_char(); }), SIM_STATUS_TIME_LIMIT);
    EXPECT_EQ(sim_time_ns(), 2000 * MS);
    EXPECT_EQ(exit_status_of([] {
                  for (;;) pc_wait_retrace();
              }),
              SIM_STATUS_TIME_LIMIT);
}

// --- video, DAC and records -----------------------------------------------------

TEST_F(Sim, ModeSetsClearMemoryLoadBiosColoursAndAreLogged) {
    EXPECT_EQ(sim_video_mode(), PC_MODE_TEXT);
    pc_video_memory()[123] = 9;
    pc_delay_ms(5);
    pc_set_video_mode(PC_MODE_GRAPHICS);
    EXPECT_EQ(pc_video_memory()[123], 0);
    // The DAC has 256 entries of three 6-bit values (0 to 63), 768 bytes in all; entry n starts at
    // byte n * 3.
    EXPECT_EQ(std::memcmp(sim_dac(), bios_default_dac, 768), 0);
    // Spot checks of the BIOS colours: blue, light grey, the first hue, black at the end.
    EXPECT_EQ(std::vector<uint8_t>(bios_default_dac + 3, bios_default_dac + 6), (std::vector<uint8_t>{0, 0, 42}));
    EXPECT_EQ(bios_default_dac[7 * 3], 42);
    EXPECT_EQ(bios_default_dac[31 * 3], 63);
    EXPECT_EQ(std::vector<uint8_t>(bios_default_dac + 96, bios_default_dac + 99), (std::vector<uint8_t>{0, 0, 63}));
    EXPECT_EQ(std::vector<uint8_t>(bios_default_dac + 40 * 3, bios_default_dac + 41 * 3),
              (std::vector<uint8_t>{0x3F, 0x00, 0x00}));  // high intensity red
    for (int i = 248 * 3; i < 768; ++i) EXPECT_EQ(bios_default_dac[i], 0);
    // Colours loaded by a mode set do not count as DAC loads in the log.
    EXPECT_TRUE(sim_dac_log().empty());

    pc_wait_retrace();
    pc_set_video_mode(PC_MODE_TEXT);
    // 0720h is a space (20h) in attribute 07h, light grey on black: the blank cell of a cleared
    // text screen.
    for (int i = 0; i < 80 * 25; ++i) ASSERT_EQ(pc_text_cells()[i], 0x0720) << i;
    ASSERT_EQ(sim_mode_log().size(), 2u);
    EXPECT_EQ(sim_mode_log()[0].mode, PC_MODE_GRAPHICS);
    // The mode set came after a 5 ms delay, before the first boundary at about 14.3 ms, hence
    // frame 0.
    EXPECT_EQ(sim_mode_log()[0].time_ns, 5 * MS);
    EXPECT_EQ(sim_mode_log()[0].frame, 0u);
    EXPECT_EQ(sim_mode_log()[1].frame, 1u);
}

TEST_F(Sim, DacLoadsAreLoggedWithTheWholeDac) {
    uint8_t block[6] = {1, 2, 3, 4, 5, 6};
    pc_wait_retrace();
    pc_load_dac_block(10, 2, block);
    pc_write_dac_entry(255, 63, 0, 32);
    ASSERT_EQ(sim_dac_log().size(), 2u);
    const SimDacEvent& load = sim_dac_log()[0];
    EXPECT_EQ(load.frame, 1u);
    EXPECT_EQ(load.time_ns, 14268124u);
    EXPECT_EQ(load.first, 10);
    EXPECT_EQ(load.count, 2);
    EXPECT_FALSE(load.single_entry);
    // Entries 10 and 11 fill bytes 30 to 35, so the first and last byte of the block are checked
    // here. Each record carries a copy of the DAC as it stood after that load.
    EXPECT_EQ(load.dac[30], 1);
    EXPECT_EQ(load.dac[35], 6);
    EXPECT_EQ(load.dac[765], 0);  // the entry written later is not in this record
    const SimDacEvent& entry = sim_dac_log()[1];
    EXPECT_TRUE(entry.single_entry);
    EXPECT_EQ(entry.first, 255);
    EXPECT_EQ(std::vector<uint8_t>(entry.dac + 765, entry.dac + 768), (std::vector<uint8_t>{63, 0, 32}));

    std::string log = sim_log_text(0);
    EXPECT_NE(log.find("dac block 10+2"), std::string::npos) << log;
    EXPECT_NE(log.find("dac entry 255 (ports)"), std::string::npos) << log;
    EXPECT_NE(log.find("exit status 0"), std::string::npos) << log;
}

// A run that keeps no records writes the same log as it goes as a run that
// keeps them gives at the end.
void logged_run() {
    // This makes one event of each logged kind: ctrl-break get and set, mode set, block and single
    // DAC load, console and BIOS key read. The Up key takes two console reads, so the three reads
    // use up exactly the two keys.
    sim_set_ctrl_break(true);
    pc_get_ctrl_break();
    pc_set_video_mode(PC_MODE_GRAPHICS);
    uint8_t block[3] = {1, 2, 3};
    pc_wait_retrace();
    pc_load_dac_block(4, 1, block);
    pc_write_dac_entry(7, 1, 2, 3);
    sim_add_key(50 * MS, 0x4800);  // Up: 0, then its scan code
    sim_add_key(60 * MS, 0x011B);
    pc_read_char();
    pc_read_char();
    pc_bios_read_key();
    pc_set_ctrl_break(false);
    pc_set_video_mode(PC_MODE_TEXT);
}

TEST_F(Sim, LogWrittenAsTheRunGoesEqualsTheKeptOne) {
    logged_run();
    // Must be taken before the reset below, which starts the second run from time 0 so that its
    // log lines carry the same times. The status 3 must match the one given to `sim_end_log`.
    std::string kept = sim_log_text(3);
    EXPECT_NE(kept.find("48h, scan code"), std::string::npos) << kept;  // the console read after a 0

    sim_reset();
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    sim_keep_records(false);
    sim_stream_log(file);
    logged_run();
    sim_end_log(3);
    // Detached before the file is closed, and the keeping of records is switched back on for what
    // follows.
    sim_stream_log(nullptr);
    sim_keep_records(true);
    EXPECT_TRUE(sim_mode_log().empty() && sim_dac_log().empty() && sim_key_log().empty() &&
                sim_ctrl_break_log().empty() && sim_event_order().empty());
    // The stream still stands at the end of what was written, so its position is the length of the
    // log.
    std::string streamed(static_cast<size_t>(std::ftell(file)), '\0');
    std::rewind(file);
    ASSERT_EQ(std::fread(streamed.data(), 1, streamed.size(), file), streamed.size());
    std::fclose(file);
    EXPECT_EQ(streamed, kept);
}

TEST_F(Sim, CtrlBreakGetsAndSetsAreLogged) {
    // Sets the starting state without a record, so the log below holds just the program's own get
    // and set.
    sim_set_ctrl_break(true);  // as DOS starts the program
    EXPECT_TRUE(pc_get_ctrl_break());
    pc_set_ctrl_break(false);
    EXPECT_FALSE(sim_ctrl_break());
    ASSERT_EQ(sim_ctrl_break_log().size(), 2u);
    EXPECT_FALSE(sim_ctrl_break_log()[0].set);
    EXPECT_TRUE(sim_ctrl_break_log()[0].on);
    EXPECT_TRUE(sim_ctrl_break_log()[1].set);
    EXPECT_FALSE(sim_ctrl_break_log()[1].on);
    std::string log = sim_log_text(1);
    EXPECT_NE(log.find("ctrl-break get: on"), std::string::npos);
    EXPECT_NE(log.find("ctrl-break set off"), std::string::npos);
}

// Each change is as small as it can be: the last pixel of the 320 x 200 picture, then one step of
// blue in a DAC entry, which alters the shown picture without touching video memory.
TEST_F(Sim, FrameHashSeesVideoMemoryAndDac) {
    uint64_t blank = sim_frame_hash();
    pc_video_memory()[63999] = 1;
    uint64_t drawn = sim_frame_hash();
    EXPECT_NE(drawn, blank);
    pc_write_dac_entry(0, 0, 0, 1);
    EXPECT_NE(sim_frame_hash(), drawn);
}

// A file that cannot be opened gives an empty vector, which the callers' size checks catch.
std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A PNG as libpng reads it, without conversions: the stored indices and palette.
struct StoredPng {
    bool ok = false;
    uint32_t width = 0, height = 0;
    int bit_depth = 0, colour_type = -1;
    std::vector<uint8_t> palette;  // 8-bit red, green, blue
    std::vector<uint8_t> pixels;
};

// Asks libpng for no transformations, so an indexed picture keeps its indices. `ok` is set only
// after the whole file has been read; a file that does not open or decode returns with it false.
StoredPng read_stored_png(const std::string& path) {
    StoredPng out;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return out;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here with a nonzero value, which skips the reading
    // and goes on to the cleanup below.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_read_info(png, info);
        out.width = png_get_image_width(png, info);
        out.height = png_get_image_height(png, info);
        out.bit_depth = png_get_bit_depth(png, info);
        out.colour_type = png_get_color_type(png, info);
        png_colorp entries = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &entries, &count) != 0)
            for (int i = 0; i < count; ++i) out.palette.insert(out.palette.end(), {entries[i].red, entries[i].green, entries[i].blue});
        // Must be sized before the row pointers are made, since they point into this buffer and
        // resizing it could move it.
        out.pixels.resize(png_get_rowbytes(png, info) * out.height);
        std::vector<png_bytep> rows;
        for (uint32_t y = 0; y < out.height; ++y) rows.push_back(out.pixels.data() + y * png_get_rowbytes(png, info));
        png_read_image(png, rows.data());
        png_read_end(png, nullptr);
        out.ok = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return out;
}

TEST_F(Sim, PngAndRawShowTheFrameThroughTheDac) {
    pc_set_video_mode(PC_MODE_GRAPHICS);
    // Entries 64..127 hold every 6-bit value, so the palette shows the whole mapping.
    for (int v = 0; v < 64; ++v) pc_write_dac_entry(static_cast<uint8_t>(64 + v), v, 63 - v, v);
    pc_write_dac_entry(200, 63, 32, 1);
    pc_video_memory()[0] = 200;                // top left
    pc_video_memory()[199 * 320 + 319] = 1;    // bottom right, BIOS blue (0, 0, 42)
    pc_video_memory()[320 + 5] = 127;
    std::string base = ::testing::TempDir() + "sim_frame";

    ASSERT_TRUE(sim_write_raw(base + ".raw"));
    std::vector<uint8_t> raw = read_bytes(base + ".raw");
    ASSERT_EQ(raw.size(), 64000u + 768u);
    EXPECT_EQ(raw[0], 200);
    // Entry 200 starts 600 bytes into the DAC, which follows the 64000 pixels; raw files keep the
    // 6-bit values unscaled.
    EXPECT_EQ(raw[64000 + 600], 63);
    EXPECT_EQ(raw[64000 + 602], 1);

    // An indexed picture: video memory as it is, the DAC as its palette.
    ASSERT_TRUE(sim_write_png(base + ".png"));
    StoredPng png = read_stored_png(base + ".png");
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.width, 320u);
    EXPECT_EQ(png.height, 200u);
    EXPECT_EQ(png.bit_depth, 8);
    EXPECT_EQ(png.colour_type, PNG_COLOR_TYPE_PALETTE);
    ASSERT_EQ(png.pixels.size(), 64000u);
    EXPECT_EQ(png.pixels, std::vector<uint8_t>(pc_video_memory(), pc_video_memory() + 64000));
    ASSERT_EQ(png.palette.size(), 768u);
    for (int v = 0; v < 64; ++v) {
        const uint8_t* entry = &png.palette[(64 + v) * 3];
        // 6-bit values are stretched to the full 8-bit range: 63 becomes 255, 32 becomes 129.52
        // and so 130, and 1 becomes 4.05 and so 4. A plain shift by two bits would stop at 252.
        const int want = static_cast<int>(std::lround(v * 255.0 / 63.0));
        EXPECT_EQ(entry[0], want) << "6-bit " << v;
        EXPECT_EQ(entry[1], static_cast<int>(std::lround((63 - v) * 255.0 / 63.0))) << "6-bit " << 63 - v;
    }
    EXPECT_EQ(std::vector<uint8_t>(&png.palette[600], &png.palette[603]), (std::vector<uint8_t>{255, 130, 4}));
    EXPECT_EQ(std::vector<uint8_t>(&png.palette[3], &png.palette[6]), (std::vector<uint8_t>{0, 0, 170}));
    std::remove((base + ".raw").c_str());
    std::remove((base + ".png").c_str());
}

// The RGB writer beside the indexed one (the picture tools' and screenshots' other form).
TEST(PngFile, RgbPictureReadsBackAsWritten) {
    const uint8_t rgb[3 * 2 * 3] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3, 130, 45, 194, 255, 255, 255};
    std::string path = ::testing::TempDir() + "rgb_picture.png";
    ASSERT_TRUE(write_png_rgb(path, 3, 2, rgb));
    StoredPng png = read_stored_png(path);
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.width, 3u);
    EXPECT_EQ(png.height, 2u);
    EXPECT_EQ(png.colour_type, PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(png.pixels, std::vector<uint8_t>(rgb, rgb + sizeof rgb));
    // An empty picture is refused before anything is left on disk, which the next line checks.
    EXPECT_FALSE(write_png_rgb(path + ".empty", 0, 2, rgb));
    EXPECT_FALSE(std::ifstream(path + ".empty").good());
    std::remove(path.c_str());
}

TEST_F(Sim, WritersReportAFileThatCannotBeMade) {
    EXPECT_FALSE(sim_write_png("/nonexistent-folder/frame.png"));
    EXPECT_FALSE(sim_write_raw("/nonexistent-folder/frame.raw"));
}

TEST_F(Sim, TextScreenIsUtf8OfCodePage437) {
    pc_set_video_mode(PC_MODE_TEXT);
    const uint8_t chars[] = {0xC9, 0xCD, 0xBB, 0xB2, 'A', 0x01, 0x7F, 0xB0, 0xDB, 0xFE, 0x00, 0xE1};
    // Puts the characters at the start of the second row. The attribute 1Fh must have no effect on
    // the text, which carries characters only.
    for (size_t i = 0; i < sizeof chars; ++i) pc_text_cells()[80 + i] = static_cast<uint16_t>(0x1F00 | chars[i]);
    std::string screen = sim_text_screen();
    size_t first_end = screen.find('\n');
    EXPECT_EQ(screen.substr(0, first_end), std::string(80, ' '));
    // The row is cut at its newlines, not by a byte count, because the CP437 graphics take several
    // bytes each in UTF-8.
    std::string second = screen.substr(first_end + 1, screen.find('\n', first_end + 1) - first_end - 1);
    // Character 00h shows as a blank, and the space at the end is the first untouched cell after
    // the twelve written ones.
    EXPECT_EQ(second.rfind("╔═╗▓A☺⌂░█■ ß ", 0), 0u) << second;
    size_t lines = 0;
    for (char c : screen) lines += c == '\n';
    EXPECT_EQ(lines, 25u);

    EXPECT_EQ(cp437_to_unicode(0x20), U' ');
    EXPECT_EQ(cp437_to_unicode(0x7E), U'~');
    EXPECT_EQ(cp437_to_unicode(0x80), U'Ç');
    EXPECT_EQ(cp437_to_unicode(0x9E), U'₧');
    EXPECT_EQ(cp437_to_unicode(0xFF), char32_t{0xA0});
    EXPECT_EQ(cp437_to_utf8(0xFF), "\xC2\xA0");
}

}  // namespace
