// A real machine's trace writes the simulated PC's log lines for the same
// events: the frame count it keeps, an extended key's two console reads, the
// closing line; and nothing at all when it was not started.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/pc.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_internal.h"
#include "platform/trace.h"

namespace {

std::string read_all(std::FILE* file) {
    std::rewind(file);
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    return text;
}

TEST(Trace, WritesTheSimulatedLogsLines) {
    uint8_t dac[768];
    for (int i = 0; i < 768; ++i) dac[i] = static_cast<uint8_t>(i % 64);
    std::string expected;
    bool scan_owed = false;

    std::FILE* written = std::tmpfile();
    ASSERT_NE(written, nullptr);
    // tmpfile is read back after trace_end has closed it: keep a second handle.
    std::FILE* file = fdopen(dup(fileno(written)), "w+");
    trace_start(file, "desktop", "CLOCK_MONOTONIC 1.000000000 s");

    SimCtrlBreakEvent get{0, 1000, false, false};
    trace_ctrl_break(1000, false, false);
    expected += sim_event_line(SIM_EVENT_CTRL_BREAK, &get, &scan_owed);
    SimModeEvent mode{0, 2000, PC_MODE_GRAPHICS};
    trace_mode(2000, PC_MODE_GRAPHICS);
    expected += sim_event_line(SIM_EVENT_MODE, &mode, &scan_owed);
    for (int frame = 1; frame <= 3; ++frame) {
        trace_retrace();
        SimDacEvent load{static_cast<uint64_t>(frame), frame * 14268000ull, 0, 256, false, {}};
        std::memcpy(load.dac, dac, sizeof dac);
        trace_dac(load.time_ns, false, 0, 256, dac);
        expected += sim_event_line(SIM_EVENT_DAC, &load, &scan_owed);
        dac[0] = static_cast<uint8_t>(frame * 5);
    }
    SimDacEvent entry{3, 50000000, 0, 1, true, {}};
    std::memcpy(entry.dac, dac, sizeof dac);
    trace_dac(entry.time_ns, true, 0, 1, dac);
    expected += sim_event_line(SIM_EVENT_DAC, &entry, &scan_owed);
    // F1 through the console (0, then its scan code 3Bh), then Esc.
    for (uint16_t value : {uint16_t{0}, uint16_t{0x3B}, uint16_t{0x1B}}) {
        SimKeyEvent key{3, 60000000, false, value};
        trace_key(key.time_ns, false, value);
        expected += sim_event_line(SIM_EVENT_KEY, &key, &scan_owed);
    }
    trace_end(70000000, 0);
    // The closing line as the sim writes it, at that frame and time.
    expected += "     0.070000 s  frame      3  exit status 0\n";

    const std::string text = read_all(written);
    std::fclose(written);
    const std::string heading = "# teasreel trace on the desktop: time since the start, frames shown so far, event\n"
                                "# clock zero: CLOCK_MONOTONIC 1.000000000 s\n";
    ASSERT_EQ(text.substr(0, heading.size()), heading);
    EXPECT_EQ(text.substr(heading.size()), expected);
    EXPECT_NE(text.find("key read (console) 3Bh, scan code"), std::string::npos);
    EXPECT_FALSE(trace_on());
}

TEST(Trace, WritesNothingWhenNotStarted) {
    EXPECT_FALSE(trace_on());
    trace_mode(0, PC_MODE_TEXT);
    trace_key(0, false, 0x1B);
    trace_end(0, 0);  // no file to close, nothing to fail
    EXPECT_FALSE(trace_on());
}

}  // namespace
