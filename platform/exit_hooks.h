// The hooks of pc_at_exit, kept once for every machine: each machine's
// pc_exit (and its exit past pc_exit) runs them before it gives back what it
// holds.
#pragma once

// Runs the hooks, last registered first, each once; a hook added while they
// run is run too. Marks the program as ending from the first call on.
void exit_hooks_run();
// exit_hooks_run has been called (the program is ending).
bool exit_hooks_ran();
