#include "charset/charset.hpp"

#include <iconv.h>
#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "charset/cp437.hpp"

namespace sqf {
namespace {

// The glyph each control code's picture comes nearest to among what a code-page-437
// terminal shows (the space to the tilde and 128-255).
constexpr std::array<std::uint8_t, 32> control_showable = {
    ' ',   // 0: a blank
    'O',   // ☺
    'O',   // ☻
    '*',   // ♥
    '*',   // ♦
    '*',   // ♣
    '*',   // ♠
    0xF9,  // • as ∙
    0xDB,  // ◘ as █
    'o',   // ○
    0xDB,  // ◙ as █
    'o',   // ♂
    '+',   // ♀
    'd',   // ♪
    'd',   // ♫
    '*',   // ☼
    '>',   // ►
    '<',   // ◄
    '|',   // ↕
    '!',   // ‼
    'P',   // ¶
    'S',   // §
    0xDC,  // ▬ as ▄
    '|',   // ↨
    '^',   // ↑
    'v',   // ↓
    '>',   // →
    '<',   // ←
    0xC0,  // ∟ as └
    '-',   // ↔
    '^',   // ▲
    'v',   // ▼
};
constexpr std::uint8_t house_showable = '^';  // ⌂ (127)

// The shape of each line-drawing code.
enum class Line : std::uint8_t { none, horizontal, vertical, corner, block };

struct LineDrawing {
  std::uint8_t code;
  Line line;
  std::string_view keys;  // acsc keys, best first
};

// Single and double lines as the VT100's single ones: q ─, x │, l ┌, k ┐, m └, j ┘, t ├,
// u ┤, v ┴, w ┬, n ┼; every shade as the checkerboard a (the VT100's h is a newline
// symbol, whatever some entries call it), the full block as 0, the solid block.
constexpr LineDrawing line_drawings[] = {
    {0xB0, Line::block, "a"},    {0xB1, Line::block, "a"},    {0xB2, Line::block, "a"},
    {0xB3, Line::vertical, "x"}, {0xB4, Line::corner, "u"},   {0xB5, Line::corner, "u"},
    {0xB6, Line::corner, "u"},   {0xB7, Line::corner, "k"},   {0xB8, Line::corner, "k"},
    {0xB9, Line::corner, "u"},   {0xBA, Line::vertical, "x"}, {0xBB, Line::corner, "k"},
    {0xBC, Line::corner, "j"},   {0xBD, Line::corner, "j"},   {0xBE, Line::corner, "j"},
    {0xBF, Line::corner, "k"},   {0xC0, Line::corner, "m"},   {0xC1, Line::corner, "v"},
    {0xC2, Line::corner, "w"},   {0xC3, Line::corner, "t"},   {0xC4, Line::horizontal, "q"},
    {0xC5, Line::corner, "n"},   {0xC6, Line::corner, "t"},   {0xC7, Line::corner, "t"},
    {0xC8, Line::corner, "m"},   {0xC9, Line::corner, "l"},   {0xCA, Line::corner, "v"},
    {0xCB, Line::corner, "w"},   {0xCC, Line::corner, "t"},   {0xCD, Line::horizontal, "q"},
    {0xCE, Line::corner, "n"},   {0xCF, Line::corner, "v"},   {0xD0, Line::corner, "v"},
    {0xD1, Line::corner, "w"},   {0xD2, Line::corner, "w"},   {0xD3, Line::corner, "m"},
    {0xD4, Line::corner, "m"},   {0xD5, Line::corner, "l"},   {0xD6, Line::corner, "l"},
    {0xD7, Line::corner, "n"},   {0xD8, Line::corner, "n"},   {0xD9, Line::corner, "j"},
    {0xDA, Line::corner, "l"},   {0xDB, Line::block, "0"},    {0xDC, Line::block, ""},
    {0xDD, Line::block, ""},     {0xDE, Line::block, ""},     {0xDF, Line::block, ""},
    {0xFE, Line::block, ""},
};

const LineDrawing* line_drawing(std::uint8_t code) {
  for (const LineDrawing& l : line_drawings)
    if (l.code == code) return &l;
  return nullptr;
}

// The set's name without case, '-' or '_', so that utf8, UTF-8 and ibm_437 compare.
std::string folded(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '-' || c == '_') continue;
    out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  return out;
}

class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // The whole of `in` converted, or nothing when any of it does not convert.
  std::string convert(std::string_view in) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // a fresh shift state each time
    std::string text(in);
    char out[16];
    char* in_at = text.data();
    std::size_t in_left = text.size();
    char* out_at = out;
    std::size_t out_left = sizeof out;
    if (iconv(cd_, &in_at, &in_left, &out_at, &out_left) == static_cast<std::size_t>(-1) ||
        iconv(cd_, nullptr, nullptr, &out_at, &out_left) == static_cast<std::size_t>(-1))
      return {};
    return std::string(out, out_at);
  }

 private:
  iconv_t cd_;
};

// The value of one UTF-8 character as iconv writes it (well-formed); 0 for anything else.
char32_t one_utf8_character(std::string_view s) {
  if (s.empty()) return 0;
  const auto lead = static_cast<unsigned char>(s[0]);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (s.size() != length) return 0;
  static constexpr unsigned char lead_mask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t value = lead & lead_mask[length];
  for (std::size_t i = 1; i < length; ++i)
    value = (value << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return value;
}

}  // namespace

Charset Charset::utf8() {
  return {};
}

Charset Charset::cp437() {
  Charset c;
  c.kind = CharsetKind::cp437;
  c.name = "CP437";
  c.c1_controls = false;
  for (std::size_t i = 0; i < c.typed_codes.size(); ++i)
    c.typed_codes[i] = static_cast<std::int16_t>(0x80 + i);
  return c;
}

std::optional<Charset> Charset::eight_bit(const std::string& iconv_name) {
  Converter to_set(iconv_name.c_str(), "UTF-8");
  Converter from_set("UTF-8", iconv_name.c_str());
  if (!to_set.ok() || !from_set.ok()) return std::nullopt;
  Charset c;
  c.kind = CharsetKind::eight_bit;
  c.name = iconv_name;
  for (int code = 0x20; code < 0x7F; ++code) {
    const char ascii = static_cast<char>(code);
    if (to_set.convert(std::string_view(&ascii, 1)) != std::string_view(&ascii, 1))
      return std::nullopt;
  }
  for (int code = 1; code < 256; ++code) {
    const std::string bytes = to_set.convert(cp437_utf8(static_cast<std::uint8_t>(code)));
    if (bytes.size() == 1) c.glyph_bytes[code] = static_cast<std::uint8_t>(bytes[0]);
  }
  c.glyph_bytes[0] = ' ';
  for (std::size_t i = 0; i < c.typed_codes.size(); ++i) {
    const char byte = static_cast<char>(0x80 + i);
    const char32_t ch = one_utf8_character(from_set.convert(std::string_view(&byte, 1)));
    if (i < 0x20 && ch != 0x80 + i) c.c1_controls = false;
    // Control characters of the set (C1) are not typed text.
    c.typed_codes[i] = static_cast<std::int16_t>(ch < 0xA0 ? -1 : unicode_to_cp437(ch));
  }
  return c;
}

std::optional<CharsetOption> parse_charset_option(std::string_view name) {
  if (name == "locale") return CharsetOption::locale;
  if (name == "utf-8") return CharsetOption::utf8;
  if (name == "cp437") return CharsetOption::cp437;
  return std::nullopt;
}

bool acsc_is_cp437(std::string_view acsc) {
  bool line = false;
  bool column = false;
  for (std::size_t i = 0; i + 1 < acsc.size(); i += 2) {
    const auto drawn = static_cast<unsigned char>(acsc[i + 1]);
    if (acsc[i] == 'q') line = drawn == 0xC4;
    if (acsc[i] == 'x') column = drawn == 0xB3;
  }
  return line && column;
}

namespace {

// The locale name that LC_CTYPE takes from the environment, as setlocale looks for it.
std::string_view environment_ctype() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return "C";
}

}  // namespace

std::string locale_codeset() {
  // A name that says UTF-8 (en_US.UTF-8, C.utf8) or is the C locale settles the set without
  // loading the locale, which would cost a tenth of the start-up's instructions.
  const std::string_view name = environment_ctype();
  if (name == "C" || name == "POSIX") return "ANSI_X3.4-1968";
  if (const auto dot = name.find('.'); dot != std::string_view::npos) {
    const std::string_view declared = name.substr(dot + 1, name.find('@', dot) - dot - 1);
    if (folded(declared) == "UTF8") return "UTF-8";
  }
  const char* found = std::setlocale(LC_CTYPE, nullptr);
  const std::string before = found == nullptr ? "C" : found;
  std::string codeset;
  if (std::setlocale(LC_CTYPE, "") != nullptr) codeset = nl_langinfo(CODESET);
  std::setlocale(LC_CTYPE, before.c_str());
  return codeset.empty() ? "ANSI_X3.4-1968" : codeset;
}

Charset choose_charset(CharsetOption option, bool cp437_terminal, std::string_view codeset) {
  if (option == CharsetOption::utf8) return Charset::utf8();
  if (option == CharsetOption::cp437 || cp437_terminal) return Charset::cp437();
  const std::string name = folded(codeset);
  if (name == "IBM437" || name == "CP437") return Charset::cp437();
  if (name == "UTF8" || name == "ANSIX3.41968" || name == "ASCII" || name == "USASCII")
    return Charset::utf8();
  if (auto set = Charset::eight_bit(std::string(codeset))) return *set;
  return Charset::utf8();
}

std::uint8_t cp437_showable(std::uint8_t code) {
  if (code < control_showable.size()) return control_showable[code];
  return code == 127 ? house_showable : code;
}

std::string_view line_drawing_keys(std::uint8_t code) {
  const LineDrawing* l = line_drawing(code);
  return l == nullptr ? std::string_view() : l->keys;
}

char ascii_stand_in(std::uint8_t code) {
  if (code >= 0x20 && code < 0x7F) return static_cast<char>(code);
  if (code < 0x20 || code == 0x7F) {
    const std::uint8_t showable = cp437_showable(code);
    if (showable < 0x80) return static_cast<char>(showable);
    code = showable;
  }
  const LineDrawing* l = line_drawing(code);
  switch (l == nullptr ? Line::none : l->line) {
    case Line::horizontal:
      return '-';
    case Line::vertical:
      return '|';
    case Line::corner:
      return '+';
    case Line::block:
      return '#';
    case Line::none:
      break;
  }
  return '?';
}

}  // namespace sqf
