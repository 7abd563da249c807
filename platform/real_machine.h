// What the real machines (the desktop and the browser) do alike around the
// core's stores: each PC-layer step counts for the poll rule (poll_rule.h)
// and goes into the trace when one is written (trace.h).
#pragma once
#include <cstdint>

// pc_load_dac_block and pc_write_dac_entry on a real machine; now gives the
// machine's time, read only for the trace. The entry written is returned.
void real_load_dac_block(uint64_t (*now)(), int first, int count, const uint8_t* rgb);
int real_write_dac_entry(uint64_t (*now)(), int index, uint8_t red, uint8_t green, uint8_t blue);
