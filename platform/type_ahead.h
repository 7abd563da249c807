// The BIOS type-ahead buffer, kept once for every machine: 15 keystrokes (a
// key that comes when 15 wait is dropped, as the PC's BIOS drops it with a
// beep), read whole through
// int 16h or a byte at a time through the DOS console, where an extended key
// is two reads: 0, then its scan code. Called from the machine's own flow only.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t TYPE_AHEAD_KEYS = 15;

void type_ahead_store(uint16_t bios_key);
bool type_ahead_has_key();            // a whole keystroke waits
bool type_ahead_console_has_char();   // a keystroke, or the scan code owed after a 0
int type_ahead_take_console_char();   // int 21h fn 07h; only when one is there
uint16_t type_ahead_take_bios_key();  // int 16h fn 00h; only when one waits
size_t type_ahead_count();            // whole keystrokes waiting
void type_ahead_clear();              // empty, nothing owed (a machine made anew)
