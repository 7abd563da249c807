// A real machine's trace: the event log the simulated PC writes with
// --log (event_log.h), stamped with the machine's own clock, for holding a
// real run to a simulated one. The desktop starts it for TEASREEL_TRACE=FILE,
// the web page for its trace hook. When not started nothing is made or kept:
// each call site tests trace_on() first, a load and a compare.
#pragma once
#include <cstdint>
#include <cstdio>

extern std::FILE* trace_file;
inline bool trace_on() { return trace_file != nullptr; }

// Takes file over (written a line at a time, so a reader follows the run) and
// writes the heading: which machine, and where its clock's zero lies, as
// clock_zero tells it (e.g. "CLOCK_MONOTONIC 1234.567890123 s").
void trace_start(std::FILE* file, const char* machine, const char* clock_zero);

// A retrace the program waited for: the frames column counts them.
void trace_retrace();
void trace_mode(uint64_t time_ns, int mode);
// dac: the whole DAC after the load.
void trace_dac(uint64_t time_ns, bool single_entry, int first, int count, const uint8_t* dac);
// A console read gives one byte (an extended key is two reads: 0, then the
// scan code); a BIOS read the whole keystroke word.
void trace_key(uint64_t time_ns, bool bios, uint16_t value);
void trace_ctrl_break(uint64_t time_ns, bool set, bool on);
// The closing line; the file is closed. Once only: later calls do nothing.
void trace_end(uint64_t time_ns, int status);
