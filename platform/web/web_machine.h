// Inside the web machine: what its PC layer and its sound kit share.
#pragma once
#include <cstdint>

// Milliseconds since the page's clock started (performance.now()).
double web_now_ms();

// Runs every timer call that has fallen due by now_ms, under the kit lock, as
// the PC's timer interrupt would have. The PC layer calls it at every poll;
// between polls nothing runs, as there is one thread.
void web_run_due_timer_calls(double now_ms);

// When the next timer call falls due (page clock, ms); a long way off when
// the timer is not running.
double web_next_timer_call_ms();
