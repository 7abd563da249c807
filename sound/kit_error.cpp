// The code left by the last failed sound file load; nothing resets it.
#include "sound/records.h"

uint16_t kit_error = 0;
