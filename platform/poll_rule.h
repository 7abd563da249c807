// When a machine may sleep inside a poll.
//
// The system polls the keyboard and the clock in busy loops, as it did on the
// PC. A real machine cannot spin like that, so it sleeps inside a poll, but
// only where a busy loop on the PC would have seen the same values at the same
// times. That holds when both:
//  - the program is in such a loop: this poll is the third in a row of its
//    kind with the same answer and no other operation of the PC layer between
//    them. A second equal answer is not enough: a program that has just seen
//    the clock change reads it once more to take the new value as its start
//    (the animation's frame clock does), and a sleep there would cost it a
//    whole tick;
//  - the sleep ends at the first instant anything the program can see may
//    change: a key arriving, the next BIOS tick, the next call of the sound
//    kit's timer (it changes the program's own counters, as the timer
//    interrupt did), each at its own time; then the poll answers anew.
// Waits that name their end (the retrace, a delay, a key read) sleep to that
// end and need no rule. Machines where the program's code and the machine's
// run on one thread only call these from that thread.
#pragma once
#include <cstdint>

enum class Poll { key_test, clock_read };

// Every operation of the PC layer other than a poll: the program did
// something else, so what follows is not (yet) a busy loop.
void poll_rule_step();

// A poll and the answer it is about to give. True when the machine may sleep
// (until the first change above) before it answers; the poll then looks again
// and gives what it finds then, without calling this a second time.
bool poll_may_sleep(Poll poll, uint64_t answer);

// When a delay of ms milliseconds asked for at now_ns should end (both on
// the machine's clock); the machine calls poll_rule_step() just before, as
// for every other operation. A delay that follows the last one with no other
// operation of the PC layer between counts from that one's due end instead
// of from now, when it is asked after that end and less than 20 ms later: a
// real machine wakes a little late from each sleep (more when it is busy
// with other work), and over a run of short delays (the music's fade-out
// takes a hundred) the lateness would add up to a shift the program would
// see. On the PC nothing but the program's own work came between them.
uint64_t delay_end_ns(uint64_t now_ns, uint32_t ms);
