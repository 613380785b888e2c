#pragma once
// The character set the terminal takes, chosen once at start: UTF-8, code page 437 itself, or
// an 8-bit set that the C library's iconv knows. The screen model always holds CP437 codes;
// these tables say how a code reaches the terminal and how a typed byte comes back as one.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sqf {

enum class CharsetKind : std::uint8_t {
  utf8,       // every glyph as UTF-8
  cp437,      // every code as its own byte
  eight_bit,  // the glyphs the set has as its bytes; the rest drawn or stood in for
};

struct Charset {
  CharsetKind kind = CharsetKind::utf8;
  std::string name = "UTF-8";  // for messages: the set as the locale names it
  // An 8-bit set only: the set's byte for each code's glyph, 0 where the set lacks it.
  std::array<std::uint8_t, 256> glyph_bytes{};
  // Code page 437 and the 8-bit sets: the CP437 code of each typed byte from 0x80 up,
  // -1 where code page 437 lacks the set's character.
  std::array<std::int16_t, 128> typed_codes{};
  // Bytes 0x80-0x9F are the C1 controls (UTF-8's U+0080-U+009F, the ISO 8859 sets): a
  // terminal set to send 8-bit controls sends CSI as 0x9B. Not so in code page 437, where
  // they are typed characters.
  bool c1_controls = true;

  static Charset utf8();
  static Charset cp437();
  // The 8-bit set of this iconv name, its tables built here once; nullopt when iconv does
  // not know the name or the set is not ASCII from the space to the tilde.
  static std::optional<Charset> eight_bit(const std::string& iconv_name);
};

// --charset=NAME: which rule chooses the set.
enum class CharsetOption : std::uint8_t { locale, utf8, cp437 };
std::optional<CharsetOption> parse_charset_option(std::string_view name);

// Whether a terminfo acsc string describes a code-page-437 terminal: it maps the VT100
// horizontal line (q) to 0xC4 and the vertical line (x) to 0xB3, CP437's own bytes.
bool acsc_is_cp437(std::string_view acsc);

// The locale's character set (LC_CTYPE from the environment, as nl_langinfo(CODESET) names
// it; "UTF-8" for a name that declares it, without loading the locale). The program's own
// LC_CTYPE is put back to what it was, so nothing else changes.
std::string locale_codeset();

// The set for the terminal, by the option, then a code-page-437 terminal, then the
// locale's set. The C locale's ASCII counts as UTF-8; a set iconv does not know, too.
Charset choose_charset(CharsetOption option, bool cp437_terminal, std::string_view codeset);

// What a code-page-437 terminal shows for a code: the code itself, except for codes below
// 32 and 127, which it takes as controls: those become the nearest glyph it can show.
std::uint8_t cp437_showable(std::uint8_t code);

// The VT100 line-drawing characters (acsc keys) that may draw a code, best first: the
// lines, corners, tees and crosses (the double ones as their single form), the shades and
// the full block. Empty for every other code.
std::string_view line_drawing_keys(std::uint8_t code);

// A plain ASCII stand-in for a code's glyph: - | + for lines and corners, # for blocks and
// shades, the code itself from the space to the tilde, ? for the rest.
char ascii_stand_in(std::uint8_t code);

}  // namespace sqf
