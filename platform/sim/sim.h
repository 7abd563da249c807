// The simulated PC: controls and records for the tests and for teasreel-sim.
// Virtual time advances only through the PC layer's own operations:
//   pc_wait_retrace     to the next retrace boundary (pc_clocks.h; then the frame is "shown")
//   pc_key_waiting      SIM_POLL_STEP_NS
//   pc_bios_ticks       SIM_POLL_STEP_NS
//   pc_read_char / pc_bios_read_key with nothing waiting: on to the next scripted key
//   pc_delay_ms         the given time
// Scripted keys become waiting when virtual time reaches them; the timer
// callback (the kit's timer, KIT_TIMER_HZ) fires at its exact virtual instants.
// Nothing here sleeps: a run takes only the time its computing takes.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/pc.h"
#include "platform/pc_clocks.h"

constexpr uint64_t SIM_POLL_STEP_NS = 20000;  // 20 us per key test or clock read
constexpr uint32_t SIM_CALENDAR_TIME = 0x2D000000;  // pc_calendar_time unless changed
constexpr int SIM_STATUS_TIME_LIMIT = 124;  // the run went past sim_set_time_limit_ns
constexpr int SIM_STATUS_NO_KEYS = 125;     // waited for a key after the last scripted one

// A fresh machine: time 0, frame 0, video memory and text cells cleared,
// DAC black, logs empty, no keys, no timer, Ctrl-Break checking off.
// No frame hook, no time limit, calendar time SIM_CALENDAR_TIME.
// (The system's own static state is not touched, nor are the exit hooks of
// pc_at_exit, the exit handler, the end hook and the audio path.)
void sim_reset();

uint64_t sim_time_ns();
uint64_t sim_frame();                // retraces so far
void sim_advance_ns(uint64_t ns);    // delivers keys and fires the timer on the way

// Keys. A key is the BIOS keystroke word (scan code << 8 | ASCII); the console
// (int 21h) sees the ASCII code, or 0 and then the scan code when ASCII is 0.
void sim_add_key(uint64_t time_ns, uint16_t bios_key);
// Key names for scripts and tests: "Space", "Enter", "Esc", "Tab", "Backspace",
// "Up", "Down", "Left", "Right", "Home", "End", "PgUp", "PgDn", "Ins", "Del",
// "F1".."F12", "Ctrl+M", "Ctrl+[", a single printable character, or "0xHHHH"
// (a raw BIOS word). Returns false for an unknown name.
bool sim_key_code(const std::string& name, uint16_t* bios_key);
// A key script: one key per line, "<time in ms> <key name>"; '#' starts a
// comment. Times are absolute virtual milliseconds (a fraction is allowed)
// and need not be sorted; keys of one time keep their order. A '#' that is
// not the key itself starts a comment, so "500 #" is the key '#'. On a
// bad line nothing is added and error (when given) names the line.
// A line may instead name a moment of the show, "<moment> [+<ms>] <key>"
// (sim_moments.h): the key is pressed that long after the moment.
bool sim_load_key_script(const std::string& text, std::string* error);
size_t sim_keys_pending();          // keys not yet read (scripted or waiting, not dropped)
// The keys waiting in the 15-key type-ahead buffer; a key that arrives when
// 15 wait is dropped, as the PC's BIOS does.
size_t sim_keys_waiting();

// Records. They are kept in memory unless sim_keep_records(false) (a long run
// that needs none, whose memory would otherwise grow with virtual time); the
// readable log can instead be written as the run goes (sim_stream_log).
void sim_keep_records(bool keep);   // not changed by sim_reset
bool sim_records_kept();
struct SimModeEvent { uint64_t frame; uint64_t time_ns; int mode; };
struct SimDacEvent {
    uint64_t frame;      // retraces before this load
    uint64_t time_ns;
    int first, count;    // entries loaded
    bool single_entry;   // through ports 3C8h/3C9h rather than the BIOS block load
    uint8_t dac[PC_DAC_BYTES];  // the whole DAC after the load
};
// Every key read by the program: console reads give one byte each (an extended
// key is two reads, 0 and then its scan code); BIOS reads the whole word.
struct SimKeyEvent { uint64_t frame; uint64_t time_ns; bool bios; uint16_t value; };
// Every get (int 21h fn 33h/00h) and set (33h/01h) of the Ctrl-Break flag.
struct SimCtrlBreakEvent { uint64_t frame; uint64_t time_ns; bool set; bool on; };
// The mode set's own load of the BIOS colours is in the mode log, not the DAC log.
const std::vector<SimModeEvent>& sim_mode_log();
const std::vector<SimDacEvent>& sim_dac_log();
const std::vector<SimKeyEvent>& sim_key_log();
const std::vector<SimCtrlBreakEvent>& sim_ctrl_break_log();
// The readable log of the run so far (mode sets, DAC loads with a summary,
// key reads, Ctrl-Break), in time order, ending with the given exit status.
std::string sim_log_text(int status);
// Writes the log's heading to file, then each record's line as it is made
// (nullptr: none); sim_end_log writes the closing line with the exit status.
void sim_stream_log(std::FILE* file);
void sim_end_log(int status);
const uint8_t* sim_dac();            // the DAC now, 768 bytes of 0..63
int sim_video_mode();                // 0x03 or 0x13 (0x03 at reset)
bool sim_ctrl_break();
void sim_set_ctrl_break(bool on);    // the state DOS starts the program with

// Called at every retrace, after time has moved to the boundary (frame numbers
// from 1), with the frame then on screen; for frame capture.
void sim_set_frame_hook(void (*hook)(uint64_t frame));
// Called for every retrace boundary that virtual time reaches after it is set,
// whether the program waits for it or not, with the screen then shown (the
// picture a monitor would show): boundary n lies at sim_retrace_time_ns(n).
// For recording the screen at a steady frame rate.
void sim_set_scan_hook(void (*hook)(uint64_t boundary));
uint64_t sim_retrace_time_ns(uint64_t boundary);
uint64_t sim_frame_hash();           // FNV-1a of video memory and DAC
// The current mode 13h frame as an indexed 320x200 PNG: video memory and the
// DAC as its palette (8-bit = dac_to_8bit, round(v * 255 / 63)).
bool sim_write_png(const std::string& path);
// 64000 indices followed by the 768-byte DAC.
bool sim_write_raw(const std::string& path);
// The text cells as 25 lines of UTF-8 (code page 437 shown as Unicode).
std::string sim_text_screen();

// The kit's timer: callback called hz times a second of virtual time (nullptr
// or 0 stops it). Set at time t, it fires at t + k/hz for k = 1, 2, ... (to
// the next whole nanosecond), from whichever operation moves time past that.
// The callback runs like an interrupt: time does not move inside it.
void sim_set_timer(void (*callback)(), uint32_t hz);
// Where the sim program was asked to write the kit's audio (--audio), or
// nullptr; the kit's output writes it as it mixes.
const char* sim_audio_path();
void sim_set_audio_path(const char* path);  // copied; nullptr for none
// The kit's output could not write that file (errno's value): the sim
// program then fails.
void sim_note_audio_failure(int error);
bool sim_audio_failed(int* error);

// Calendar time that pc_calendar_time gives (it does not move with virtual time).
void sim_set_calendar_time(uint32_t seconds);
// Ends a run whose virtual time would pass ns (0: no limit): time stops at
// the limit and the run ends through pc_exit(SIM_STATUS_TIME_LIMIT) with a
// message on standard error. A key read with no scripted key left ends the
// run the same way with SIM_STATUS_NO_KEYS.
void sim_set_time_limit_ns(uint64_t ns);
// Leaves out the message of those two ends (the caller reports them).
void sim_set_quiet_ends(bool quiet);

// How pc_exit ends a run: it runs the exit hooks (each once, last registered
// first), then the exit handler if one is set (tests install one that
// throws), else the end hook (the sim program writes its reports there),
// flushes standard output and ends the process with the status.
void sim_set_exit_handler(void (*handler)(int status));
void sim_set_end_hook(void (*hook)(int status));
