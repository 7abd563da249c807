// Standard output as DOS's console wrote it: every character the program
// writes still goes to standard output, and while the machine is in text
// mode it also lands on the text screen (pc_text_cells) at the cursor, as
// the BIOS teletype put it there. So the closing text is on the text screen
// as DOS left it, for a window or a video to show.
#pragma once

// Standard output through the console from now on (once; where the C
// library allows it, glibc; elsewhere nothing reaches the text screen).
void dos_console_start();
// A mode set: 03h clears the text screen and homes the cursor; in 13h the
// console writes reach no text cells.
void dos_console_mode(int mode);
// The console's teletype on its own: bytes at the cursor of the given cells.
void dos_console_write(const char* bytes, unsigned long size);
