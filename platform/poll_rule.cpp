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

}  // namespace

void poll_rule_step() { last.seen = false; }

bool poll_may_sleep(Poll poll, uint64_t answer) {
    if (last.seen && last.poll == poll && last.answer == answer) {
        if (last.repeats < EQUAL_ANSWERS_BEFORE_SLEEP) ++last.repeats;
    } else {
        last = LastPoll{true, poll, answer, 0};
    }
    return last.repeats >= EQUAL_ANSWERS_BEFORE_SLEEP;
}

namespace {

constexpr uint64_t CHAINED_DELAY_NS = 1000000;  // 1 ms
bool delayed_before = false;
uint64_t last_delay_end = 0;

}  // namespace

uint64_t delay_end_ns(uint64_t now_ns, uint32_t ms) {
    const bool chained = delayed_before && now_ns >= last_delay_end && now_ns - last_delay_end < CHAINED_DELAY_NS;
    last_delay_end = (chained ? last_delay_end : now_ns) + static_cast<uint64_t>(ms) * 1000000;
    delayed_before = true;
    return last_delay_end;
}
