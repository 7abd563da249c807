#include "platform/type_ahead.h"

namespace {
constexpr int TYPE_AHEAD = TYPE_AHEAD_KEYS;
uint16_t key_buffer[TYPE_AHEAD];
int key_head = 0, key_count = 0;
int pending_scan = -1;  // second byte of an extended key already half read

uint16_t take_key() {
    uint16_t bios_key = key_buffer[key_head];
    key_head = (key_head + 1) % TYPE_AHEAD;
    --key_count;
    return bios_key;
}
}  // namespace

void type_ahead_store(uint16_t bios_key) {
    if (key_count == TYPE_AHEAD) return;  // full: the PC beeps and drops the key
    key_buffer[(key_head + key_count) % TYPE_AHEAD] = bios_key;
    ++key_count;
}

bool type_ahead_has_key() { return key_count > 0; }

bool type_ahead_console_has_char() { return pending_scan >= 0 || key_count > 0; }

int type_ahead_take_console_char() {
    if (pending_scan >= 0) {
        int scan = pending_scan;
        pending_scan = -1;
        return scan;
    }
    uint16_t bios_key = take_key();
    if ((bios_key & 0xFF) != 0) return bios_key & 0xFF;
    pending_scan = bios_key >> 8;
    return 0;
}

uint16_t type_ahead_take_bios_key() {
    pending_scan = -1;  // a scan code owed to the console was taken from the BIOS already
    return take_key();
}

size_t type_ahead_count() { return static_cast<size_t>(key_count); }

void type_ahead_clear() {
    key_head = key_count = 0;
    pending_scan = -1;
}
