// State shared between the parts of the sound kit (not for the system's code).
#pragma once
#include <cstdint>
#include "sound/records.h"

// Which output the kit runs; KIT_OFF until kit_start succeeds and after kit_shutdown.
enum KitOutput { KIT_OFF = 0, KIT_SILENT, KIT_SOFTWARE, KIT_ULTRASOUND };
extern KitOutput kit_output;

// The Ultrasound's card memory (1 MiB). Card addresses are offsets into it
// plus KIT_CARD_BASE: never 0, and above every far address of system memory,
// so the two kinds of address can never be taken for each other.
constexpr uint32_t KIT_CARD_MEMORY_SIZE = 1u << 20;
constexpr uint32_t KIT_CARD_BASE = 0xF8000000u;
uint8_t* kit_card_bytes(uint32_t card_address);  // nullptr when not a live upload
uint32_t kit_card_free_bytes();
void kit_card_reset();  // gives back all card memory (kit_start / kit_shutdown)

// Where the converted bytes of an uploaded sample lie, whatever the output.
const uint8_t* kit_sample_bytes(const SampleRecord* sample);
