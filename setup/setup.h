// The setup program: the chain of menus that builds SOUND.CFG.
#pragma once
#include "setup/text_screen.h"
#include "sound/records.h"

extern Menu main_menu, card_menu, port_menu, irq_menu, dma_menu, rate_menu;

// The record for the menus' current choices, with the Sound Blaster rate cap.
void build_sound_setup(SoundSetup* setup);

// The program's entry point.
void setup_main();
