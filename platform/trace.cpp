/*
 * Writes a running machine's events as lines of text to one stdio file. trace_start sets the file
 * and clears the counters, the event functions format through event_log and write with put, and
 * trace_end closes the file. The frame count stamped on each line advances only through
 * trace_retrace.
 */
#include "platform/trace.h"

#include <string>

#include "platform/event_log.h"

std::FILE* trace_file = nullptr;

namespace {

uint64_t frames = 0;
// Lives across calls because trace_key lends it to event_log_key, and an extended key reaches the
// console as two reads.
bool scan_owed = false;

void put(const std::string& line) { std::fputs(line.c_str(), trace_file); }

}  // namespace

void trace_start(std::FILE* file, const char* machine, const char* clock_zero) {
    if (file == nullptr) return;
    trace_file = file;
    frames = 0;
    scan_owed = false;
    // setvbuf must come before the first output to the stream.
    std::setvbuf(trace_file, nullptr, _IOLBF, 0);
    std::fprintf(trace_file, "# teasreel trace on the %s: time since the start, frames shown so far, event\n", machine);
    std::fprintf(trace_file, "# clock zero: %s\n", clock_zero);
}

void trace_retrace() { ++frames; }

void trace_mode(uint64_t time_ns, int mode) {
    if (trace_on()) put(event_log_mode(frames, time_ns, mode));
}

void trace_dac(uint64_t time_ns, bool single_entry, int first, int count, const uint8_t* dac) {
    if (trace_on()) put(event_log_dac(frames, time_ns, single_entry, first, count, dac));
}

void trace_key(uint64_t time_ns, bool bios, uint16_t value) {
    if (trace_on()) put(event_log_key(frames, time_ns, bios, value, &scan_owed));
}

void trace_ctrl_break(uint64_t time_ns, bool set, bool on) {
    if (trace_on()) put(event_log_ctrl_break(frames, time_ns, set, on));
}

void trace_end(uint64_t time_ns, int status) {
    if (!trace_on()) return;
    put(event_log_exit(frames, time_ns, status));
    std::fclose(trace_file);
    trace_file = nullptr;
}
