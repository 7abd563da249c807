// Reader of the music module (RIFF "DSMF") and the release operations.
#pragma once
#include <cstdint>
#include "sound/records.h"

ModuleRecord* load_module(const char* name, uint32_t offset);
void free_module(ModuleRecord* module);
void free_sample(SampleRecord* sample);
