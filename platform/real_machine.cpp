/*
 * Each DAC change first breaks any run of equal polls through poll_rule_step, then reaches the
 * store, then the trace.
 */
#include "platform/real_machine.h"

#include "platform/dac_store.h"
#include "platform/poll_rule.h"
#include "platform/trace.h"

void real_load_dac_block(uint64_t (*now)(), int first, int count, const uint8_t* rgb) {
    poll_rule_step();
    dac_load_block(first, count, rgb);
    if (trace_on()) trace_dac(now(), false, first, count, dac_entries());
}

int real_write_dac_entry(uint64_t (*now)(), int index, uint8_t red, uint8_t green, uint8_t blue) {
    poll_rule_step();
    const int entry = dac_write_entry(index, red, green, blue);
    // The trace gets the entry the store reports, not the index passed in.
    if (trace_on()) trace_dac(now(), true, entry, 1, dac_entries());
    return entry;
}
