#include "platform/exit_hooks.h"

#include "platform/pc.h"

namespace {
// A fixed table: hooks are added from static code and run from atexit, where
// nothing should allocate.
constexpr int MAX_EXIT_HOOKS = 32;
void (*hooks[MAX_EXIT_HOOKS])();
int hook_count = 0;
bool ran = false;
}  // namespace

void pc_at_exit(void (*fn)()) {
    if (fn == nullptr) return;
    for (int i = 0; i < hook_count; ++i)
        if (hooks[i] == fn) return;  // a kit started twice still stops once
    if (hook_count < MAX_EXIT_HOOKS) hooks[hook_count++] = fn;
}

void exit_hooks_run() {
    ran = true;
    while (hook_count > 0) hooks[--hook_count]();
}

bool exit_hooks_ran() { return ran; }
