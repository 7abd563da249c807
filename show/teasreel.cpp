// The viewer: start-up, the title phase, the slide cycle, the info pages and
// the closing text, in the one fixed order of the show.
#include "show/show.h"

#include <cstdio>

#include "graphics/anim.h"
#include "graphics/font.h"
#include "graphics/picture.h"
#include "graphics/vga.h"
#include "platform/pc.h"
#include "show/info_pages.h"
#include "sound/sound_control.h"

// Nonzero while the slide cycle should go on. Esc in show_picture clears it.
int16_t show_running = 0;

static const char* const slide_names[13] = {
    "00000001.DAT", "00000002.DAT", "00000003.DAT", "00000004.DAT", "00000005.DAT",
    "00000006.DAT", "00000007.DAT", "00000008.DAT", "00000009.DAT", "00000010.DAT",
    "00000011.DAT", "00000012.DAT", "00000013.DAT",
};

static const char* const closing_text =
    "\n\n\n\n\n\n\n\n\n\n\n\n\n\n"
    "Thank you for watching the HUEBLOX slideshow.\n"
    "\n"
    "Please send any comments, criticism or bug\n"
    "reports about the show to the e-mail address\n"
    "given below. We read it all.\tThanks!\n"
    "\n"
    "Slideshow by Martin Fennick, Fennick Software, 1994\n"
    "E-mail: hueblox@fennick.example.com\n";

// Keys without a character arrive as 0 followed by a second code, which is returned in the high
// byte: 0 then 0x48 gives 0x4800. Both reads are needed, or the second code would be taken for a
// key of its own.
uint16_t get_key() {
    int c = pc_read_char();
    if (c == 0) return static_cast<uint16_t>(pc_read_char() << 8);
    return static_cast<uint16_t>(c);
}

void flush_keys() {
    while (pc_key_waiting()) pc_read_char();
}

// Shows one picture until Space, Enter, Esc or more than 200 ticks; other keys are read and
// ignored. Number 0 leaves out the "n of 13" counter.
void show_picture(const char* name, int16_t number) {
    load_picture(name, screen, picture_palette, nullptr, nullptr);
    if (number != 0) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(static_cast<uint16_t>(number)));
        // One digit starts 4 pixels further right than two, which keeps it near the "of 13".
        draw_text(number < 10 ? 257 : 253, 190, 255, 0, digits);
        draw_text(270, 190, 255, 0, "of 13");
    }
    fade_in(picture_palette);
    flush_keys();
    // Reset after the fade-in, so that the fade doesn't use up viewing time.
    tick_count = 0;
    for (;;) {
        if (pc_key_waiting()) {
            uint16_t key = get_key();
            if (key == 32 || key == 13) break;
            if (key == 27) {
                show_running = 0;
                break;
            }
        }
        if (tick_count > 200) break;
    }
    fade_out(picture_palette);
}

// The same wait as in show_picture, but Esc only ends the wait and leaves show_running alone. Keys
// are not flushed first, so a Space, Enter or Esc already waiting ends it immediately.
void wait_ticks() {
    tick_count = 0;
    for (;;) {
        if (pc_key_waiting()) {
            uint16_t key = get_key();
            if (key == 32 || key == 13 || key == 27) break;
        }
        if (tick_count > 200) break;
    }
}

// Colour 0 climbs to 60 in steps of 5 and returns to black. The VGA's DAC takes levels up to 63.
void flash_background() {
    for (int level = 0; level <= 60; level += 5) set_dac_entry(0, level, level, level);
    for (int level = 60; level >= 0; level -= 5) set_dac_entry(0, level, level, level);
}

void shut_down() {
    stop_sound();
    set_text_mode();
}

// Starts again at slide 1 after the last. Once Esc clears show_running, the inner test skips the
// rest of the round and the outer loop ends.
static void slide_cycle() {
    while (show_running != 0) {
        for (int n = 1; n <= 13; ++n) {
            if (show_running != 0) show_picture(slide_names[n - 1], static_cast<int16_t>(n));
        }
    }
}

void teasreel_main() {
    if (pc_get_ctrl_break()) pc_set_ctrl_break(false);
    load_font();
    start_sound();
    seed_stars();
    std::fputs("Loading demo...", stdout);
    // The text has no newline, so without a flush the progress dots could stay in the buffer until
    // later.
    std::fflush(stdout);
    // Widened only after seeding. move_stars wraps to the limit minus the step, so the slowest
    // layer now re-enters at 319, the last visible column, and no star lands on 320 itself.
    star_max_x = 320;
    star_max_y = 200;
    std::fputs(".", stdout);
    std::fflush(stdout);
    load_effect(boom_effect, "BOOM.WAV");
    std::fputs(".", stdout);
    std::fflush(stdout);
    load_effect(title_effect, "TEASREEL.WAV");
    std::fputs(".", stdout);
    std::fflush(stdout);
    load_music("TEASREEL.DSM");
    std::fputs(".", stdout);
    std::fflush(stdout);

    set_graphics_mode();
    // Keeps the first picture unseen while it is loaded straight into the screen, until fade_in.
    black_palette();
    show_picture("TITLE1.DAT", 0);
    show_picture("TITLE2.DAT", 0);
    play_effect(title_effect);
    play_animation("ANIM.DAT", screen, 1);
    play_effect(boom_effect);
    start_music();
    flash_background();
    wait_ticks();
    fade_out(work_palette);

    // Set only after the titles, so Esc on a title picture ends that picture and doesn't cancel
    // the slides.
    show_running = 1;
    slide_cycle();

    show_info_page("INFO1.DAT", 0);
    show_info_page("INFO2.DAT", 1);
    show_info_page("INFO3.DAT", 2);
    show_info_page("INFO4.DAT", 3);
    show_info_page("INFO5.DAT", 4);
    // Drops the key that ended the last page, which show_info_page leaves unread.
    flush_keys();
    shut_down();
    std::fputs(closing_text, stdout);
    std::fflush(stdout);
}
