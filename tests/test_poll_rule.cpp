// When a real machine may sleep inside a poll: each case a sequence of PC-layer
// operations and, for each poll in it, whether it may sleep.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/poll_rule.h"

namespace {

// 'k' a key test with no key, 'K' one with a key waiting (answer 1),
// digits a clock read giving that tick, '.' any other operation.
// The expected string has 'S' where the poll may sleep, '-' elsewhere.
std::string decisions(const std::string& calls) {
    poll_rule_step();  // whatever the last case left
    std::string made;
    for (char c : calls) {
        if (c == '.') {
            poll_rule_step();
            made += '-';
        } else if (c == 'k' || c == 'K') {
            made += poll_may_sleep(Poll::key_test, c == 'K') ? 'S' : '-';
        } else {
            made += poll_may_sleep(Poll::clock_read, static_cast<uint64_t>(c - '0')) ? 'S' : '-';
        }
    }
    return made;
}

struct Case {
    const char* what;
    const char* calls;
    const char* expected;
};

TEST(PollRule, SleepsOnlyInsideABusyLoop) {
    const std::vector<Case> cases = {
        {"a clock loop sleeps from its third equal read", "0000", "--SS"},
        // The animation: the wait loop sees tick 1, then the frame reads its
        // start at once; that read must not sleep (it would cost the frame a tick).
        {"the frame start read after the wait loop", "000011", "--SS--"},
        {"a frame that loads colours before its wait", "0001.1111", "--S----SS"},
        {"a key loop sleeps from its third test", "kkkk", "--SS"},
        // The starfield's key test comes once between other operations.
        {"one key test between other operations", ".k.k.k.k", "--------"},
        {"flush then a key loop", "k.kkk", "----S"},
        {"a new answer starts the count again", "00011122", "--S--S--"},
        {"a key test between clock reads", "00k00", "-----"},
        {"clock reads between key tests", "kk0kk", "-----"},
    };
    for (const Case& c : cases) EXPECT_EQ(decisions(c.calls), c.expected) << c.what << ": " << c.calls;
}

}  // namespace

namespace {

// A run of delays: each (asked at, milliseconds, whether another operation
// of the PC layer came before it) and when it should end, in ms.
TEST(PollRule, DelaysThatFollowAtOnceDoNotAddUpTheirLateness) {
    struct Delay {
        double asked_ms;
        uint32_t ms;
        bool other_operation;
        double ends_ms;
    };
    const std::vector<Delay> delays = {
        {1000.0, 27, false, 1027.0},  // the first counts from when it is asked
        {1027.3, 27, false, 1054.0},  // woke 0.3 ms late: the next counts from the due end
        {1054.9, 27, false, 1081.0},
        {1087.0, 27, false, 1108.0},  // 6 ms late (a busy machine), nothing between: still the due end
        {1110.0, 27, true, 1137.0},   // a retrace wait or a key test between: from now
        {1136.0, 10, false, 1146.0},  // asked before the last was due (not a run): from now
        {1146.0, 0, false, 1146.0},
        {1146.5, 5, false, 1151.0},
        {1175.0, 5, false, 1180.0},   // 24 ms after the due end: not a late wake-up; from now
    };
    for (const Delay& d : delays) {
        const auto asked = static_cast<uint64_t>(d.asked_ms * 1e6);
        if (d.other_operation) poll_rule_step();
        poll_rule_step();  // the delay's own, as the machines do
        EXPECT_EQ(delay_end_ns(asked, d.ms), static_cast<uint64_t>(d.ends_ms * 1e6)) << "asked at " << d.asked_ms;
    }
}

}  // namespace
