/*
 * Translates between code page 437 codes and Unicode, starting from one table that gives a code
 * point for every code. Two more tables are computed from it at compile time: each glyph's UTF-8
 * bytes, and the codes from 128 up sorted by code point. Output is a plain index by code, while
 * typed characters come back through a binary search. An edited glyph therefore reaches both
 * directions without any other change.
 */
#include "charset/cp437.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace sqf {
namespace {

// The glyph of every code. 0 shows as a blank; 1-31 and 127 are the pictures the PC
// character generator draws for the control codes; 128-255 match the CP437 conversion
// of the C library (so 0xE1 is U+00DF, 0xE6 U+00B5, 0xF9 U+2219, 0xFA U+00B7).
constexpr std::array<char32_t, 256> glyphs = {
    // 0x00
    U' ',
    U'☺',
    U'☻',
    U'♥',
    U'♦',
    U'♣',
    U'♠',
    U'•',
    U'◘',
    U'○',
    U'◙',
    U'♂',
    U'♀',
    U'♪',
    U'♫',
    U'☼',
    // 0x10
    U'►',
    U'◄',
    U'↕',
    U'‼',
    U'¶',
    U'§',
    U'▬',
    U'↨',
    U'↑',
    U'↓',
    U'→',
    U'←',
    U'∟',
    U'↔',
    U'▲',
    U'▼',
    // 0x20
    U' ',
    U'!',
    U'"',
    U'#',
    U'$',
    U'%',
    U'&',
    U'\'',
    U'(',
    U')',
    U'*',
    U'+',
    U',',
    U'-',
    U'.',
    U'/',
    // 0x30
    U'0',
    U'1',
    U'2',
    U'3',
    U'4',
    U'5',
    U'6',
    U'7',
    U'8',
    U'9',
    U':',
    U';',
    U'<',
    U'=',
    U'>',
    U'?',
    // 0x40
    U'@',
    U'A',
    U'B',
    U'C',
    U'D',
    U'E',
    U'F',
    U'G',
    U'H',
    U'I',
    U'J',
    U'K',
    U'L',
    U'M',
    U'N',
    U'O',
    // 0x50
    U'P',
    U'Q',
    U'R',
    U'S',
    U'T',
    U'U',
    U'V',
    U'W',
    U'X',
    U'Y',
    U'Z',
    U'[',
    U'\\',
    U']',
    U'^',
    U'_',
    // 0x60
    U'`',
    U'a',
    U'b',
    U'c',
    U'd',
    U'e',
    U'f',
    U'g',
    U'h',
    U'i',
    U'j',
    U'k',
    U'l',
    U'm',
    U'n',
    U'o',
    // 0x70
    U'p',
    U'q',
    U'r',
    U's',
    U't',
    U'u',
    U'v',
    U'w',
    U'x',
    U'y',
    U'z',
    U'{',
    U'|',
    U'}',
    U'~',
    U'⌂',
    // 0x80
    U'Ç',
    U'ü',
    U'é',
    U'â',
    U'ä',
    U'à',
    U'å',
    U'ç',
    U'ê',
    U'ë',
    U'è',
    U'ï',
    U'î',
    U'ì',
    U'Ä',
    U'Å',
    // 0x90
    U'É',
    U'æ',
    U'Æ',
    U'ô',
    U'ö',
    U'ò',
    U'û',
    U'ù',
    U'ÿ',
    U'Ö',
    U'Ü',
    U'¢',
    U'£',
    U'¥',
    U'₧',
    U'ƒ',
    // 0xA0
    U'á',
    U'í',
    U'ó',
    U'ú',
    U'ñ',
    U'Ñ',
    U'ª',
    U'º',
    U'¿',
    U'⌐',
    U'¬',
    U'½',
    U'¼',
    U'¡',
    U'«',
    U'»',
    // 0xB0
    U'░',
    U'▒',
    U'▓',
    U'│',
    U'┤',
    U'╡',
    U'╢',
    U'╖',
    U'╕',
    U'╣',
    U'║',
    U'╗',
    U'╝',
    U'╜',
    U'╛',
    U'┐',
    // 0xC0
    U'└',
    U'┴',
    U'┬',
    U'├',
    U'─',
    U'┼',
    U'╞',
    U'╟',
    U'╚',
    U'╔',
    U'╩',
    U'╦',
    U'╠',
    U'═',
    U'╬',
    U'╧',
    // 0xD0
    U'╨',
    U'╤',
    U'╥',
    U'╙',
    U'╘',
    U'╒',
    U'╓',
    U'╫',
    U'╪',
    U'┘',
    U'┌',
    U'█',
    U'▄',
    U'▌',
    U'▐',
    U'▀',
    // 0xE0
    U'α',
    U'ß',
    U'Γ',
    U'π',
    U'Σ',
    U'σ',
    U'µ',
    U'τ',
    U'Φ',
    U'Θ',
    U'Ω',
    U'δ',
    U'∞',
    U'φ',
    U'ε',
    U'∩',
    // 0xF0
    U'≡',
    U'±',
    U'≥',
    U'≤',
    U'⌠',
    U'⌡',
    U'÷',
    U'≈',
    U'°',
    U'∙',
    U'·',
    U'√',
    U'ⁿ',
    U'²',
    U'■',
    U'\u00A0',
};

struct Utf8Glyph {
  std::array<char, 4> bytes{};
  std::uint8_t length = 0;
};

// Picks the one-, two- or three-byte form by the size of the code point. There is no four-byte
// form, so a table entry above U+FFFF would be encoded wrongly.
constexpr Utf8Glyph encode_utf8(char32_t ch) {
  Utf8Glyph g;
  auto put = [&g](unsigned value) { g.bytes[g.length++] = static_cast<char>(value); };
  if (ch < 0x80) {
    put(ch);
  } else if (ch < 0x800) {
    // Two bytes: é, U+00E9, becomes C3 A9.
    put(0xC0 | (ch >> 6));
    put(0x80 | (ch & 0x3F));
  } else {
    // Every glyph of the table lies in the basic multilingual plane.
    put(0xE0 | (ch >> 12));
    // With the lead byte above, ▒ (U+2592) becomes E2 96 92.
    put(0x80 | ((ch >> 6) & 0x3F));
    put(0x80 | (ch & 0x3F));
  }
  return g;
}

constexpr std::array<Utf8Glyph, 256> utf8_glyphs = [] {
  std::array<Utf8Glyph, 256> out{};
  for (std::size_t i = 0; i < glyphs.size(); ++i) out[i] = encode_utf8(glyphs[i]);
  return out;
}();

// The upper half sorted by Unicode value, for the reverse look-up of typed text.
using UpperEntry = std::pair<char32_t, std::uint8_t>;
constexpr std::array<UpperEntry, 128> upper_by_unicode = [] {
  std::array<UpperEntry, 128> out{};
  // Starting at 128 keeps the pictures of 1-31 and 127 out of the search, so they are never found.
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = {glyphs[128 + i], static_cast<std::uint8_t>(128 + i)};
  std::sort(out.begin(), out.end());
  return out;
}();

}  // namespace

// The view points into a constant table with static lifetime, so callers may keep it without
// copying.
[[gnu::hot]] std::string_view cp437_utf8(std::uint8_t code) {
  const Utf8Glyph& g = utf8_glyphs[code];
  return {g.bytes.data(), g.length};
}

// Not a strict inverse of unicode_to_cp437: code 0 gives U+0020, which maps back to 32, and code 3
// gives U+2665, which maps back to -1.
char32_t cp437_unicode(std::uint8_t code) {
  return glyphs[code];
}

int unicode_to_cp437(char32_t ch) {
  if (ch < 0x80) return static_cast<int>(ch);
  // Pairs compare by code point, then by code. The 0 is below every stored code, so an exact match
  // is landed on, not skipped.
  auto it = std::lower_bound(upper_by_unicode.begin(), upper_by_unicode.end(), UpperEntry{ch, 0});
  // The end test must come first: anything above U+25A0, the highest entry, runs off the table. A
  // gap stops at the next entry instead: U+20AC lands on U+2219 and gives -1.
  if (it == upper_by_unicode.end() || it->first != ch) return -1;
  return it->second;
}

}  // namespace sqf
