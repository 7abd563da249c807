// Reader of the sound effect files (an 8-bit mono subset of RIFF WAVE).
#pragma once
#include <cstdint>
#include "sound/records.h"

SampleRecord* load_sample(const char* name, uint32_t offset);
