// Code page 437, the character set of the PC's text mode, shown as Unicode.
#pragma once
#include <cstdint>
#include <string>

// The glyph the PC shows for a character code: 01h..1Fh are the graphic
// symbols (smileys, card suits, arrows), 7Fh the house, 80h..FFh the accented
// letters, box drawing, shades and mathematical signs. 00h and FFh show as
// blank cells: 00h as U+0020, FFh as the no-break space U+00A0.
char32_t cp437_to_unicode(uint8_t code);

// The same glyph encoded as UTF-8 (1 to 3 bytes).
std::string cp437_to_utf8(uint8_t code);
