#pragma once
// The bytes of each CP437 code in the terminal's character set, worked out once at start from
// the description: UTF-8, code page 437's own byte, or in an 8-bit set the set's byte, the
// entry's line-drawing character or an ASCII stand-in.

#include <array>
#include <cstdint>
#include <string_view>

#include "terminfo/description.hpp"

namespace sqf {

struct Glyph {
  std::array<char, 4> bytes{};
  std::uint8_t length = 0;
  bool alternate = false;  // one of the entry's alternate characters (between smacs and rmacs)
  std::string_view view() const { return {bytes.data(), length}; }
};

class GlyphTable {
 public:
  explicit GlyphTable(const TerminalDescription& d);
  const Glyph& operator[](std::uint8_t code) const { return glyphs_[code]; }
  // Whether any glyph is drawn with the alternate characters.
  bool uses_alternate() const { return uses_alternate_; }

 private:
  std::array<Glyph, 256> glyphs_{};
  bool uses_alternate_ = false;
};

}  // namespace sqf
