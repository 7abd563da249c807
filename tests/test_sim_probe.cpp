// A small program for the sim program's command line tests: it shows two
// frames in mode 13h, echoes the keys it reads until Esc, then writes to the
// text screen and returns.
#include <cstdio>

#include "platform/pc.h"

void sim_probe_main() {
    std::printf("ctrl-break %s\n", pc_get_ctrl_break() ? "on" : "off");
    std::printf("calendar %u\n", pc_calendar_time());
    pc_set_video_mode(PC_MODE_GRAPHICS);
    uint8_t* screen = pc_video_memory();
    for (int i = 0; i < 64000; ++i) screen[i] = i % 320 < 160 ? 1 : 4;  // BIOS blue | red
    pc_wait_retrace();
    const uint8_t white[3] = {63, 63, 63};
    pc_load_dac_block(1, 1, white);
    pc_wait_retrace();
    pc_wait_retrace();  // the same picture again
    for (;;) {
        int c = pc_read_char();
        std::printf("key %d\n", c);
        if (c == 27) break;
    }
    pc_set_video_mode(PC_MODE_TEXT);
    uint16_t* cells = pc_text_cells();
    cells[0] = 0x1F00 | 'B';
    cells[1] = 0x1F00 | 'Y';
    cells[2] = 0x1F00 | 'E';
    cells[3] = 0x1FB2;
    std::printf("ticks %u\n", pc_bios_ticks());
}
