#pragma once
// Code page 437 glyphs as Unicode, both ways.

#include <cstdint>
#include <string_view>

namespace sqf {

// The UTF-8 text of a code's glyph: 0 is a blank, 1-31 and 127 the standard pictures
// (smileys, card suits, arrows, house), 128-255 as the CP437 conversion gives them.
std::string_view cp437_utf8(std::uint8_t code);
char32_t cp437_unicode(std::uint8_t code);
// The CP437 code of a Unicode character typed at the keyboard, or -1 when CP437 has none.
// Codes 1-31 and 127 map from the control characters, not from the pictures: a typed or
// pasted picture (U+263A, U+2665, U+2302 ...) gives -1, so that it can never act as the
// control key of the same code (U+2665 would otherwise be Ctrl-C).
int unicode_to_cp437(char32_t ch);

}  // namespace sqf
