/*
 * Fills the glyph for each of the 256 codes once, in the constructor; later lookups only index the
 * table. The character set's kind picks where the bytes come from, and only the 8-bit kind uses
 * the acsc map, which is built beforehand.
 */
#include "drawing/glyphs.hpp"

#include "charset/charset.hpp"
#include "charset/cp437.hpp"

namespace sqf {
namespace {

Glyph bytes_glyph(std::string_view bytes, bool alternate = false) {
  Glyph g;
  // Glyph holds four bytes, so longer input must not be passed.
  for (char c : bytes) g.bytes[g.length++] = c;
  g.alternate = alternate;
  return g;
}

Glyph byte_glyph(std::uint8_t byte, bool alternate = false) {
  const char c = static_cast<char>(byte);
  return bytes_glyph(std::string_view(&c, 1), alternate);
}

// The entry's alternate character for each VT100 line-drawing key (acsc), 0 for none.
std::array<char, 128> alternate_characters(const TerminalDescription& d) {
  std::array<char, 128> map{};
  // Without both switches the map stays all zero, and no glyph is marked alternate.
  if (!d.has(Cap::smacs) || !d.has(Cap::rmacs)) return map;
  // Bytes come in pairs: "qD" maps q to D. An odd last byte is ignored, and a later printable pair
  // for the same key wins.
  for (std::size_t i = 0; i + 1 < d.acsc.size(); i += 2) {
    const auto key = static_cast<unsigned char>(d.acsc[i]);
    const auto drawn = static_cast<unsigned char>(d.acsc[i + 1]);
    // Only a printable byte: the alternate set is shown through ordinary characters.
    if (key < map.size() && drawn > 0x20 && drawn < 0x7F) map[key] = static_cast<char>(drawn);
  }
  return map;
}

Glyph eight_bit_glyph(const Charset& set, const std::array<char, 128>& alternates,
                      std::uint8_t code) {
  if (const std::uint8_t byte = set.glyph_bytes[code]; byte != 0) return byte_glyph(byte);
  for (char key : line_drawing_keys(code))
    if (const char drawn = alternates[static_cast<unsigned char>(key)]; drawn != 0)
      return byte_glyph(static_cast<std::uint8_t>(drawn), true);
  return byte_glyph(static_cast<std::uint8_t>(ascii_stand_in(code)));
}

}  // namespace

GlyphTable::GlyphTable(const TerminalDescription& d) {
  const std::array<char, 128> alternates = alternate_characters(d);
  for (int i = 0; i < 256; ++i) {
    const auto code = static_cast<std::uint8_t>(i);
    Glyph& g = glyphs_[code];
    switch (d.charset.kind) {
      case CharsetKind::utf8:
        g = bytes_glyph(cp437_utf8(code));
        break;
      case CharsetKind::cp437:
        g = byte_glyph(cp437_showable(code));
        break;
      case CharsetKind::eight_bit:
        g = eight_bit_glyph(d.charset, alternates, code);
        break;
    }
    uses_alternate_ = uses_alternate_ || g.alternate;
  }
}

}  // namespace sqf
