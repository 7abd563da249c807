#include "platform/poll_rule.h"

namespace {

constexpr int EQUAL_ANSWERS_BEFORE_SLEEP = 2;

struct LastPoll {
    bool seen = false;
    Poll poll = Poll::key_test;
    uint64_t answer = 0;
    int repeats = 0;  // polls before this one of the same kind and answer, in a row
};
LastPoll last;
uint64_t operations = 0;  // calls of the two below: the PC layer's operations, roughly

}  // namespace

void poll_rule_step() {
    last.seen = false;
    ++operations;
}

bool poll_may_sleep(Poll poll, uint64_t answer) {
    ++operations;
    if (last.seen && last.poll == poll && last.answer == answer) {
        if (last.repeats < EQUAL_ANSWERS_BEFORE_SLEEP) ++last.repeats;
    } else {
        last = LastPoll{true, poll, answer, 0};
    }
    return last.repeats >= EQUAL_ANSWERS_BEFORE_SLEEP;
}

namespace {

// How late a machine may wake from a delay, busy with other work, and still
// have the next count from the due end.
constexpr uint64_t CHAINED_DELAY_NS = 20000000;  // 20 ms
bool delayed_before = false;
uint64_t last_delay_end = 0;
uint64_t operations_after_delay = 0;

}  // namespace

uint64_t delay_end_ns(uint64_t now_ns, uint32_t ms) {
    // The operation before this (the delay's own poll_rule_step) is the only
    // one since the last delay: the program did nothing on the PC between.
    const bool chained = delayed_before && operations == operations_after_delay + 1 && now_ns >= last_delay_end &&
                         now_ns - last_delay_end < CHAINED_DELAY_NS;
    last_delay_end = (chained ? last_delay_end : now_ns) + static_cast<uint64_t>(ms) * 1000000;
    delayed_before = true;
    operations_after_delay = operations;
    return last_delay_end;
}
