// The event log of a run, one line per event: the time, the retraces the
// program has waited for so far, and what happened (a mode set, a DAC load
// with a summary and hash of the whole DAC after it, a key read, a get or set
// of the Ctrl-Break flag, the exit status). The simulated PC and the real
// machines write the same lines, so a real run can be held to a simulated one.
// Lines starting with '#' are notes (the heading, the clock); readers skip them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// 64-bit FNV-1a, continued from hash.
uint64_t event_log_fnv1a(const uint8_t* bytes, size_t size, uint64_t hash = 0xCBF29CE484222325ull);

// Each line ends with '\n'. time_ns is the time since the program started.
std::string event_log_mode(uint64_t frame, uint64_t time_ns, int mode);
// dac: the whole DAC after the load (768 values of 0..63).
std::string event_log_dac(uint64_t frame, uint64_t time_ns, bool single_entry, int first, int count,
                          const uint8_t* dac);
// scan_owed carries over from key line to key line: the console read after a
// 0 is an extended key's scan code.
std::string event_log_key(uint64_t frame, uint64_t time_ns, bool bios, uint16_t value, bool* scan_owed);
std::string event_log_ctrl_break(uint64_t frame, uint64_t time_ns, bool set, bool on);
std::string event_log_exit(uint64_t frame, uint64_t time_ns, int status);
