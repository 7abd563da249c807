// The simulated PC: controls and records for the tests and for teasreel-sim.
// Virtual time advances only through the PC layer's own operations:
//   pc_wait_retrace     to the next 70.086 Hz frame boundary (then the frame is "shown")
//   pc_key_waiting      SIM_POLL_STEP_NS
//   pc_bios_ticks       SIM_POLL_STEP_NS
//   pc_read_char / pc_bios_read_key with nothing waiting: on to the next scripted key
//   pc_delay_ms         the given time
// Scripted keys become waiting when virtual time reaches them; the timer
// callback (the kit's 100 Hz timer) fires at its exact virtual instants.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

constexpr double SIM_RETRACE_HZ = 70.086;
constexpr double SIM_BIOS_TICK_HZ = 1193182.0 / 65536.0;
constexpr uint64_t SIM_POLL_STEP_NS = 20000;  // 20 us per key test or clock read

// A fresh machine: time 0, frame 0, video memory and text cells cleared,
// DAC black, logs empty, no keys, no timer, Ctrl-Break checking off.
// (The system's own static state is not touched.)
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
// comment. Times are absolute virtual milliseconds and need not be sorted.
bool sim_load_key_script(const std::string& text, std::string* error);
size_t sim_keys_pending();          // scripted keys not yet read by the program

// Records.
struct SimModeEvent { uint64_t frame; uint64_t time_ns; int mode; };
struct SimDacEvent {
    uint64_t frame;      // retraces before this load
    uint64_t time_ns;
    int first, count;    // entries loaded
    bool single_entry;   // through ports 3C8h/3C9h rather than the BIOS block load
    uint8_t dac[768];    // the whole DAC after the load
};
const std::vector<SimModeEvent>& sim_mode_log();
const std::vector<SimDacEvent>& sim_dac_log();
const uint8_t* sim_dac();            // the DAC now, 768 bytes of 0..63
int sim_video_mode();                // 0x03 or 0x13 (0x03 at reset)
bool sim_ctrl_break();
void sim_set_ctrl_break(bool on);    // the state DOS starts the program with

// Called at every retrace, after time has moved to the boundary (frame numbers
// from 1), with the frame then on screen; for frame capture.
void sim_set_frame_hook(void (*hook)(uint64_t frame));
uint64_t sim_frame_hash();           // FNV-1a of video memory and DAC
// The current mode 13h frame through the DAC, 320x200 RGB (8-bit = v << 2 | v >> 4).
bool sim_write_png(const std::string& path);
// 64000 indices followed by the 768-byte DAC.
bool sim_write_raw(const std::string& path);
// The text cells as 25 lines of UTF-8 (code page 437 shown as Unicode).
std::string sim_text_screen();

// The kit's timer: callback called hz times a second of virtual time (nullptr stops it).
void sim_set_timer(void (*callback)(), uint32_t hz);
// Where the sim program was asked to write the kit's audio (--audio), or nullptr.
const char* sim_audio_path();

// How pc_exit ends a run: by default it runs the exit hooks, flushes standard
// output and ends the process. Tests may install a handler that throws instead.
void sim_set_exit_handler(void (*handler)(int status));
