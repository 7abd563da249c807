// The simulated PC: the PC layer over a virtual clock. Nothing waits for real
// time; every operation that would wait on a PC moves the clock instead, and
// on the way delivers the scripted keys and fires the timer at their instants.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dac_store.h"
#include "platform/exit_hooks.h"
#include "platform/display/dos_console.h"
#include "platform/pc.h"
#include "platform/pc_clocks.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_internal.h"
#include "platform/type_ahead.h"
#include "platform/sim/sim_moments.h"

namespace {

struct ScriptedKey {
    uint64_t time_ns;
    uint16_t bios_key;
};

struct Machine {
    uint64_t time_ns = 0;
    uint64_t frame = 0;
    int mode = PC_MODE_TEXT;
    uint8_t video[PC_VIDEO_BYTES] = {};
    uint16_t text[80 * 25] = {};
    bool ctrl_break = false;
    uint32_t calendar = SIM_CALENDAR_TIME;
    uint64_t time_limit_ns = 0;

    std::vector<ScriptedKey> script;  // sorted by time; [next_key, end) still to come
    size_t next_key = 0;

    void (*timer)() = nullptr;
    uint32_t timer_hz = 0;
    uint64_t timer_start_ns = 0;
    uint64_t timer_count = 0;         // calls so far since it was set
    bool in_timer = false;

    void (*frame_hook)(uint64_t) = nullptr;
    void (*scan_hook)(uint64_t) = nullptr;
    uint64_t scanned = 0;             // the last retrace boundary handed to scan_hook

    std::vector<SimModeEvent> modes;
    std::vector<SimDacEvent> dacs;
    std::vector<SimKeyEvent> keys;
    std::vector<SimCtrlBreakEvent> ctrl_breaks;
    std::vector<SimEventRef> order;
};

// Made on first use, so that other files' static initialisers (a pointer to
// video memory kept by the graphics layer) find it, and never destroyed, so
// that pc_exit works during static destruction too.
Machine* the_machine = nullptr;
struct MachineRef {
    Machine* operator->() const {
        if (the_machine == nullptr) the_machine = new Machine;
        return the_machine;
    }
    Machine& operator*() const { return *operator->(); }
};
constexpr MachineRef machine;

// Outside the machine: they belong to the program and the run, not to the PC.
void (*exit_handler)(int) = nullptr;
void (*end_hook)(int) = nullptr;
std::string audio_path;
bool have_audio_path = false;
bool ending = false;  // pc_exit is running: no new time-outs
// What is done with each record: kept for the tests, and/or written as a
// line of the readable log as it is made, so that a long run holds nothing.
bool keep_records = true;
std::FILE* log_stream = nullptr;
bool log_scan_owed = false;

uint64_t timer_instant(uint64_t k) {
    // First whole nanosecond at or after start + k/hz.
    unsigned __int128 ns = static_cast<unsigned __int128>(k) * 1000000000u + machine->timer_hz - 1;
    return machine->timer_start_ns + static_cast<uint64_t>(ns / machine->timer_hz);
}

// Time moves on to t: the scan hook sees every boundary on the way with the
// screen as it is (nothing draws while time moves).
void move_time(uint64_t t) {
    if (t <= machine->time_ns) return;
    if (machine->scan_hook != nullptr) {
        uint64_t last = retraces_by_ns(t);
        while (machine->scanned < last) machine->scan_hook(++machine->scanned);
    }
    machine->time_ns = t;
}

void arrive(uint16_t key) { type_ahead_store(key); }

void deliver_due_keys() {
    while (machine->next_key < machine->script.size() &&
           machine->script[machine->next_key].time_ns <= machine->time_ns) {
        arrive(machine->script[machine->next_key].bios_key);
        ++machine->next_key;
    }
}

std::string time_text(uint64_t ns) {
    char text[64];
    std::snprintf(text, sizeof text, "%llu.%06llu s", static_cast<unsigned long long>(ns / 1000000000u),
                  static_cast<unsigned long long>(ns % 1000000000u / 1000u));
    return text;
}

bool quiet_ends = false;  // the caller reports how a run ended

[[noreturn]] void end_run(int status, const char* why) {
    std::fflush(stdout);
    if (!quiet_ends)
        std::fprintf(stderr, "%s-sim: %s at %s (frame %llu); ending with status %d\n", sim_program_name(), why,
                     time_text(machine->time_ns).c_str(), static_cast<unsigned long long>(machine->frame), status);
    pc_exit(status);
}

// Moves virtual time to target, handling every key arrival and timer call on
// the way in time order (keys first when both fall on one instant).
void advance_to(uint64_t target) {
    if (machine->in_timer) return;  // an interrupt handler sees time stand still
    if (!ending && machine->time_limit_ns != 0 && target > machine->time_limit_ns) {
        advance_to(machine->time_limit_ns);
        end_run(SIM_STATUS_TIME_LIMIT, "the run reached its time limit");
    }
    for (;;) {
        bool key_due = machine->next_key < machine->script.size() &&
                       machine->script[machine->next_key].time_ns <= target;
        uint64_t key_at = key_due ? machine->script[machine->next_key].time_ns : 0;
        uint64_t tick_at = machine->timer != nullptr ? timer_instant(machine->timer_count + 1) : 0;
        bool tick_due = machine->timer != nullptr && tick_at <= target && !(key_due && key_at <= tick_at);
        if (tick_due) {
            move_time(tick_at);
            ++machine->timer_count;
            machine->in_timer = true;
            try {
                machine->timer();
            } catch (...) {  // a test's exit handler, thrown from the callback
                machine->in_timer = false;
                throw;
            }
            machine->in_timer = false;
        } else if (key_due) {
            move_time(key_at);
            arrive(machine->script[machine->next_key].bios_key);
            ++machine->next_key;
        } else {
            move_time(target);
            return;
        }
    }
}

void poll_step() { advance_to(machine->time_ns + SIM_POLL_STEP_NS); }

// Waits until a key is in the buffer; with no key left to come the program
// would wait for ever, so the run ends.
void wait_for_key() {
    deliver_due_keys();
    while (!type_ahead_has_key()) {
        if (machine->next_key >= machine->script.size()) {
            if (ending) return;
            end_run(SIM_STATUS_NO_KEYS, "the program waits for a key and the key script has no more");
        }
        advance_to(std::max(machine->time_ns, machine->script[machine->next_key].time_ns));
    }
}

template <typename Event>
void record(SimEventKind kind, std::vector<Event>& kept, const Event& event) {
    if (log_stream != nullptr) std::fputs(sim_event_line(kind, &event, &log_scan_owed).c_str(), log_stream);
    if (!keep_records) return;
    machine->order.push_back(SimEventRef{kind, kept.size()});
    kept.push_back(event);
}

void log_key(bool bios, uint16_t value) {
    record(SIM_EVENT_KEY, machine->keys, SimKeyEvent{machine->frame, machine->time_ns, bios, value});
}

void log_dac(int first, int count, bool single) {
    SimDacEvent event{machine->frame, machine->time_ns, first, count, single, {}};
    std::memcpy(event.dac, dac_entries(), sizeof event.dac);
    record(SIM_EVENT_DAC, machine->dacs, event);
}

}  // namespace

// --- the PC layer -------------------------------------------------------------

void pc_set_video_mode(int mode) {
    machine->mode = mode;
    dos_console_mode(mode);
    if (mode == PC_MODE_GRAPHICS) {
        std::memset(machine->video, 0, sizeof machine->video);
        dac_load_bios_colours();
    } else {
        std::fill(std::begin(machine->text), std::end(machine->text), uint16_t{0x0720});
    }
    record(SIM_EVENT_MODE, machine->modes, SimModeEvent{machine->frame, machine->time_ns, mode});
    sim_watch(SIM_WATCH_COLOURS);
}

uint8_t* pc_video_memory() { return machine->video; }
uint16_t* pc_text_cells() { return machine->text; }

void pc_wait_retrace() {
    // The first boundary strictly after now: a retrace already in progress
    // does not count.
    advance_to(retrace_boundary_ns(retraces_by_ns(machine->time_ns) + 1));
    ++machine->frame;
    sim_watch(SIM_WATCH_RETRACE);
    if (machine->frame_hook != nullptr) machine->frame_hook(machine->frame);
}

void pc_load_dac_block(int first, int count, const uint8_t* rgb) {
    dac_load_block(first, count, rgb);
    log_dac(first, count, false);
    sim_watch(SIM_WATCH_COLOURS);
}

void pc_write_dac_entry(int index, uint8_t red, uint8_t green, uint8_t blue) {
    log_dac(dac_write_entry(index, red, green, blue), 1, true);
    sim_watch(SIM_WATCH_COLOURS);
}

bool pc_key_waiting() {
    poll_step();
    sim_watch(SIM_WATCH_KEY_TEST);
    deliver_due_keys();
    return type_ahead_console_has_char();
}

int pc_read_char() {
    sim_watch(SIM_WATCH_KEY_READ);
    if (!type_ahead_console_has_char()) wait_for_key();
    if (!type_ahead_console_has_char()) return 0;  // only while the run is ending
    const int c = type_ahead_take_console_char();
    log_key(false, static_cast<uint16_t>(c));
    return c;
}

uint16_t pc_bios_read_key() {
    wait_for_key();
    if (!type_ahead_has_key()) return 0;  // only while the run is ending
    // A scan code still owed to the console was taken from the BIOS already.
    const uint16_t key = type_ahead_take_bios_key();
    log_key(true, key);
    return key;
}

uint32_t pc_bios_ticks() {
    poll_step();
    return static_cast<uint32_t>(bios_ticks_by_ns(machine->time_ns));
}

uint32_t pc_calendar_time() { return machine->calendar; }

void pc_delay_ms(uint32_t ms) { advance_to(machine->time_ns + uint64_t{ms} * 1000000u); }

void log_ctrl_break(bool set, bool on) {
    record(SIM_EVENT_CTRL_BREAK, machine->ctrl_breaks, SimCtrlBreakEvent{machine->frame, machine->time_ns, set, on});
}

bool pc_get_ctrl_break() {
    log_ctrl_break(false, machine->ctrl_break);
    return machine->ctrl_break;
}

void pc_set_ctrl_break(bool on) {
    machine->ctrl_break = on;
    log_ctrl_break(true, on);
}

void pc_exit(int status) {
    ending = true;
    exit_hooks_run();
    if (exit_handler != nullptr) {
        ending = false;
        exit_handler(status);  // a test's handler throws
        ending = true;
    }
    if (end_hook != nullptr) end_hook(status);
    std::fflush(stdout);
    std::exit(status);
}

void pc_start() { dos_console_start(); }


// --- controls and records -------------------------------------------------------

void sim_reset() {
    *machine = Machine{};
    dac_clear();
    type_ahead_clear();
    sim_moments_reset();
    dos_console_mode(PC_MODE_TEXT);
    ending = false;
}

uint64_t sim_time_ns() { return machine->time_ns; }
uint64_t sim_frame() { return machine->frame; }
void sim_advance_ns(uint64_t ns) { advance_to(machine->time_ns + ns); }

void sim_add_key(uint64_t time_ns, uint16_t bios_key) {
    // Keep the keys still to come sorted; a key of an equal time goes after.
    auto begin = machine->script.begin() + static_cast<std::ptrdiff_t>(machine->next_key);
    auto at = std::upper_bound(begin, machine->script.end(), time_ns,
                               [](uint64_t t, const ScriptedKey& k) { return t < k.time_ns; });
    machine->script.insert(at, ScriptedKey{time_ns, bios_key});
    deliver_due_keys();
}

size_t sim_keys_pending() {
    return machine->script.size() - machine->next_key + type_ahead_count() + sim_moment_keys_pending();
}

size_t sim_keys_waiting() { return type_ahead_count(); }

const std::vector<SimModeEvent>& sim_mode_log() { return machine->modes; }
const std::vector<SimDacEvent>& sim_dac_log() { return machine->dacs; }
const std::vector<SimKeyEvent>& sim_key_log() { return machine->keys; }
const std::vector<SimCtrlBreakEvent>& sim_ctrl_break_log() { return machine->ctrl_breaks; }
const std::vector<SimEventRef>& sim_event_order() { return machine->order; }
const uint8_t* sim_dac() { return dac_entries(); }
int sim_video_mode() { return machine->mode; }
bool sim_ctrl_break() { return machine->ctrl_break; }
void sim_set_ctrl_break(bool on) { machine->ctrl_break = on; }
void sim_set_frame_hook(void (*hook)(uint64_t frame)) { machine->frame_hook = hook; }
uint64_t sim_retrace_time_ns(uint64_t n) { return retrace_boundary_ns(n); }

void sim_set_scan_hook(void (*hook)(uint64_t boundary)) {
    machine->scan_hook = hook;
    machine->scanned = retraces_by_ns(machine->time_ns);
}

void sim_keep_records(bool keep) { keep_records = keep; }
bool sim_records_kept() { return keep_records; }

void sim_stream_log(std::FILE* file) {
    log_stream = file;
    log_scan_owed = false;
    if (file != nullptr) std::fputs(sim_log_heading().c_str(), file);
}

void sim_end_log(int status) {
    if (log_stream != nullptr) std::fputs(sim_log_ending(status).c_str(), log_stream);
}

void sim_set_timer(void (*callback)(), uint32_t hz) {
    if (hz == 0) callback = nullptr;
    machine->timer = callback;
    machine->timer_hz = callback != nullptr ? hz : 0;
    machine->timer_start_ns = machine->time_ns;
    machine->timer_count = 0;
}

const char* sim_audio_path() { return have_audio_path ? audio_path.c_str() : nullptr; }

void sim_set_audio_path(const char* path) {
    have_audio_path = path != nullptr;
    audio_path = path != nullptr ? path : "";
}

void sim_set_calendar_time(uint32_t seconds) { machine->calendar = seconds; }
void sim_set_quiet_ends(bool quiet) { quiet_ends = quiet; }
void sim_set_time_limit_ns(uint64_t ns) { machine->time_limit_ns = ns; }
void sim_set_exit_handler(void (*handler)(int status)) { exit_handler = handler; }
void sim_set_end_hook(void (*hook)(int status)) { end_hook = hook; }
