// The viewer's show sequence, keyboard rules and waits.
#pragma once
#include <cstdint>

extern int16_t show_running;

void teasreel_main();  // the viewer's entry point; leaves only through pc_exit

uint16_t get_key();
void flush_keys();
void show_picture(const char* name, int16_t number);
void wait_ticks();
void flash_background();
void shut_down();
