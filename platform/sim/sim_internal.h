// Shared between the parts of the simulated PC (not for the system's code).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The name in the sim's own messages ("teasreel" gives "teasreel-sim: ...").
const char* sim_program_name();
void sim_set_program_name(const char* name);

// 64-bit FNV-1a, continued from hash.
uint64_t sim_fnv1a(const uint8_t* bytes, size_t size, uint64_t hash = 0xCBF29CE484222325ull);

// The order in which the records were made, across the four logs.
enum SimEventKind { SIM_EVENT_MODE, SIM_EVENT_DAC, SIM_EVENT_KEY, SIM_EVENT_CTRL_BREAK };
struct SimEventRef {
    SimEventKind kind;
    size_t index;  // into that kind's log
};
const std::vector<SimEventRef>& sim_event_order();

// The readable log: its heading, the line of one record (scan_owed carries
// over from line to line: the console read after a 0 is a scan code) and
// the closing line.
std::string sim_log_heading();
std::string sim_event_line(SimEventKind kind, const void* event, bool* scan_owed);
std::string sim_log_ending(int status);
