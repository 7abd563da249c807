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
