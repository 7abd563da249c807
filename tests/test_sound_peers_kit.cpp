// The shipped-sound tests link only the kit's sample data operations, so the
// output is set by the tests directly.
#include "platform/kit_internal.h"

KitOutput kit_output = KIT_OFF;
