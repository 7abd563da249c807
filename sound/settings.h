// SOUND.CFG: the 8-byte sound settings record.
#pragma once
#include "sound/records.h"

// 0 on success, 1 when the file is missing, unreadable or shorter than 8 bytes.
int load_sound_setup(SoundSetup* setup);
// 0 when the record is safely in SOUND.CFG (or in the file its symbolic links
// lead to, which keeps its owner and mode); non-zero on any failure, which
// leaves an existing file as it was.
int save_sound_setup(const SoundSetup* setup);
