// The setup program's flow: main menu, then card, port, IRQ, DMA and rate,
// and the record they make. It never reads an existing SOUND.CFG: every run
// starts from the built-in choices.
#include "setup/setup.h"

#include <cstdio>

#include "platform/pc.h"
#include "sound/settings.h"

// The card texts are padded to one length so the list lines up on the left,
// as are the IRQ texts.
Menu main_menu = {" Main Menu ", 0, {"Select Soundcard", "Save and Exit"}};
Menu card_menu = {" Select Soundcard ",
                  1,
                  {"None               ", "Sound Blaster      ", "Sound Blaster 2.01 ", "Sound Blaster Pro  ",
                   "Sound Blaster 16   ", "Gravis Ultrasound  "}};
Menu port_menu = {" Select I/O Port ", 1, {"210", "220", "230", "240", "250", "260", "270", "280"}};
Menu irq_menu = {" Select IRQ Line ",
                 3,
                 {"IRQ 2 ", "IRQ 3 ", "IRQ 5 ", "IRQ 7 ", "IRQ 10", "IRQ 11", "IRQ 12", "IRQ 15"}};
Menu dma_menu = {" Select DMA Channel ", 1, {"DMA 0", "DMA 1", "DMA 3"}};
Menu rate_menu = {" Select Mixing Rate ",
                  2,
                  {" 8000 Hz", "12000 Hz", "16000 Hz", "20000 hz", "22000 Hz", "28000 Hz", "36000 Hz",
                   "44100 Hz"}};

namespace {

constexpr int MAIN_SELECT_CARD = 0;
constexpr int MAIN_SAVE = 1;

const uint8_t irq_lines[] = {2, 3, 5, 7, 10, 11, 12, 15};
const uint8_t dma_channels[] = {0, 1, 3};
const uint16_t mixing_rates[] = {8000, 12000, 16000, 20000, 22000, 28000, 36000, 44100};

// One pass through the card chain. Esc anywhere, or the card None, goes back
// to the main menu as it was; a finished pass moves it to "Save and Exit".
void card_pass() {
    if (run_menu(&card_menu) != 0 || card_menu.selected == CARD_NONE) return;
    if (run_menu(&port_menu) != 0) return;
    if (run_menu(&irq_menu) != 0) return;
    if (run_menu(&dma_menu) != 0) return;
    if (card_menu.selected != CARD_ULTRASOUND && run_menu(&rate_menu) != 0) return;
    main_menu.selected = MAIN_SAVE;
}

}  // namespace

void build_sound_setup(SoundSetup* setup) {
    setup->card = static_cast<uint8_t>(card_menu.selected);
    setup->reserved = 0;
    setup->port = static_cast<uint16_t>(0x210 + 0x10 * port_menu.selected);
    setup->irq = irq_lines[irq_menu.selected];
    setup->dma = dma_channels[dma_menu.selected];
    setup->rate = mixing_rates[rate_menu.selected];
    // The plain Sound Blaster and the Pro mix no faster than 22050 Hz.
    if ((setup->card == CARD_SB || setup->card == CARD_SB_PRO) && setup->rate >= RATE_CAP_SB)
        setup->rate = RATE_CAP_SB;
}

void setup_main() {
    reset_text_screen();
    bool save = false;
    for (;;) {
        draw_backdrop();
        if (run_menu(&main_menu) != 0) break;
        if (main_menu.selected == MAIN_SAVE) {
            save = true;
            break;
        }
        if (main_menu.selected == MAIN_SELECT_CARD) card_pass();
    }
    reset_text_screen();

    if (!save) {
        std::printf("Setup aborted.\n");
        return;
    }
    SoundSetup setup;
    build_sound_setup(&setup);
    if (save_sound_setup(&setup) != 0) {
        std::printf("Error saviing SOUND.CFG file.\n");
        return;
    }
    std::printf("Setup file saved.\n");
    std::printf("Type TEASREEL to view the slideshow.\n");
}
