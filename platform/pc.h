// The PC layer: one small operation for each DOS, BIOS or VGA service that
// the system's own code uses. Each machine (sdl/, terminal/, sim/) implements
// these; an executable links exactly one of them.
#pragma once
#include <cstdint>

// --- video (int 10h fn 00h; memory at A000h and B800h) ----------------------
constexpr int PC_MODE_TEXT = 0x03;      // 80x25 colour text
constexpr int PC_MODE_GRAPHICS = 0x13;  // 320x200, 256 colours
constexpr int PC_VIDEO_WIDTH = 320;     // mode 13h
constexpr int PC_VIDEO_HEIGHT = 200;
constexpr int PC_VIDEO_BYTES = PC_VIDEO_WIDTH * PC_VIDEO_HEIGHT;  // one byte a pixel
constexpr int PC_DAC_BYTES = 256 * 3;   // 256 entries of 6-bit red, green, blue

// int 10h function 00h. Mode 13h clears video memory and loads the BIOS
// default colours into the DAC; mode 03h clears the text screen.
void pc_set_video_mode(int mode);

// The PC_VIDEO_BYTES (64000) bytes of mode 13h video memory (segment A000h).
uint8_t* pc_video_memory();

// The 80x25 text cells (segment B800h): cell (x, y) is word y*80+x, low byte
// the code page 437 character, high byte the attribute.
uint16_t* pc_text_cells();

// Port 3DAh bit 3: returns at the start of the next vertical retrace
// (70.086 Hz in mode 13h), even when a retrace is in progress.
void pc_wait_retrace();

// --- DAC (int 10h fn 10h/12h; ports 3C8h/3C9h) ------------------------------
// Loads count entries from first on, 3 bytes (6-bit red, green, blue) each.
void pc_load_dac_block(int first, int count, const uint8_t* rgb);
// Writes one DAC entry through the index and data ports.
void pc_write_dac_entry(int index, uint8_t red, uint8_t green, uint8_t blue);

// --- keyboard ---------------------------------------------------------------
// int 21h fn 0Bh: is a character waiting at the console?
bool pc_key_waiting();
// int 21h fn 07h: waits for and reads one character without echo (0..255).
// Extended keys arrive as 0 followed by their scan code.
int pc_read_char();
// int 16h fn 00h: waits for a keystroke; returns AX as the BIOS gives it:
// scan code in the high byte, ASCII code (0 for extended keys) in the low.
uint16_t pc_bios_read_key();

// --- clocks -----------------------------------------------------------------
// BIOS timer ticks since the program started, 1193182 / 65536 (18.2065) a second.
uint32_t pc_bios_ticks();
// Calendar time, seconds since the epoch (seeds the random generator).
uint32_t pc_calendar_time();
// Waits the given number of milliseconds.
void pc_delay_ms(uint32_t ms);

// --- DOS --------------------------------------------------------------------
// int 21h fn 33h subfunctions 00h / 01h: extended Ctrl-Break checking.
bool pc_get_ctrl_break();
void pc_set_ctrl_break(bool on);
// int 21h fn 4Ch: ends the program with a status. Flushes standard output
// and gives back everything the machine holds (window, audio, terminal).
[[noreturn]] void pc_exit(int status);

// DOS memory blocks, addressed by a 32-bit far address as a real-mode program
// keeps them in its records. 0 is never a valid address; a request for
// 0 bytes gives 0, as no block can be had for it.
uint32_t pc_mem_alloc(uint32_t size);
void pc_mem_free(uint32_t address);           // 0 does nothing
uint8_t* pc_mem_ptr(uint32_t address);        // nullptr for 0 or an unknown address
uint32_t pc_mem_size(uint32_t address);       // 0 for 0 or an unknown address

// Called once by each executable's main before the system's entry point.
void pc_start();
// Runs fn (last registered first) when the program ends through pc_exit, a
// closed window or a signal, before the machine gives back its window and
// terminal: the sound kit stops its thread and releases the device here.
void pc_at_exit(void (*fn)());
