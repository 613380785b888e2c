#pragma once
// A terminal of a given description for the presenter's tests: libvterm made to lack what
// the description lacks (no background-colour erase, autowrap that wraps at once), the set
// of sequences the description holds, and the model's cells as such a terminal must show
// them.

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "charset/charset.hpp"
#include "charset/cp437.hpp"
#include "screen/screen.hpp"
#include "support/entry_terminal.hpp"
#include "support/escaped.hpp"
#include "support/pc_colours.hpp"
#include "support/tested_terminals.hpp"
#include "support/vterm_screen.hpp"
#include "terminfo/description.hpp"

namespace sqf::terminal_test {

// ---------------------------------------------------------------------------------------
// Descriptions built by hand

// An xterm-like terminal with everything the presenter can use.
inline TerminalDescription full_description() {
  TerminalDescription d;
  d.term = "hand-made";
  const std::pair<Cap, const char*> strings[] = {
      {Cap::cup, "\x1b[%i%p1%d;%p2%dH"},
      {Cap::home, "\x1b[H"},
      {Cap::hpa, "\x1b[%i%p1%dG"},
      {Cap::cr, "\r"},
      {Cap::cuu, "\x1b[%p1%dA"},
      {Cap::cuu1, "\x1b[A"},
      {Cap::cud, "\x1b[%p1%dB"},
      {Cap::cud1, "\n"},
      {Cap::cuf, "\x1b[%p1%dC"},
      {Cap::cuf1, "\x1b[C"},
      {Cap::cub, "\x1b[%p1%dD"},
      {Cap::cub1, "\b"},
      {Cap::csr, "\x1b[%i%p1%d;%p2%dr"},
      {Cap::ind, "\n"},
      {Cap::indn, "\x1b[%p1%dS"},
      {Cap::il, "\x1b[%p1%dL"},
      {Cap::il1, "\x1b[L"},
      {Cap::dl, "\x1b[%p1%dM"},
      {Cap::dl1, "\x1b[M"},
      {Cap::ich, "\x1b[%p1%d@"},
      {Cap::dch, "\x1b[%p1%dP"},
      {Cap::dch1, "\x1b[P"},
      {Cap::ech, "\x1b[%p1%dX"},
      {Cap::el, "\x1b[K"},
      {Cap::ed, "\x1b[J"},
      {Cap::clear, "\x1b[H\x1b[2J"},
      {Cap::smcup, "\x1b[?1049h"},
      {Cap::rmcup, "\x1b[?1049l"},
      {Cap::smam, "\x1b[?7h"},
      {Cap::rmam, "\x1b[?7l"},
      {Cap::smkx, "\x1b[?1h\x1b="},
      {Cap::rmkx, "\x1b[?1l\x1b>"},
      {Cap::cnorm, "\x1b[?25h"},
      {Cap::civis, "\x1b[?25l"},
      {Cap::Ss, "\x1b[%p1%d q"},
      {Cap::Se, "\x1b[2 q"},
      {Cap::sgr0, "\x1b[m"},
      {Cap::bold, "\x1b[1m"},
      {Cap::blink, "\x1b[5m"},
      {Cap::setaf, "\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m"},
      {Cap::setab, "\x1b[%?%p1%{8}%<%t4%p1%d%e%p1%{16}%<%t10%p1%{8}%-%d%e48;5;%p1%d%;m"},
      {Cap::bel, "\a"},
  };
  for (const auto& [cap, value] : strings) d.set(cap, value);
  d.auto_margins = d.newline_glitch = d.background_erase = true;
  d.colours = 256;
  return d;
}

inline TerminalDescription without(TerminalDescription d, std::string name,
                                   std::initializer_list<Cap> caps) {
  d.term = std::move(name);
  for (Cap c : caps) d.set(c, "");
  return d;
}

struct NamedDescription {
  std::string name;
  TerminalDescription description;
};

// The minimal descriptions, each lacking one thing (or nearly everything).
inline std::vector<NamedDescription> hand_made_descriptions() {
  std::vector<NamedDescription> all;
  TerminalDescription cup_only;
  cup_only.term = "cup-only";
  cup_only.set(Cap::cup, "\x1b[%i%p1%d;%p2%dH");
  all.push_back({"cup_only", cup_only});
  all.push_back({"no_csr", without(full_description(), "no-csr", {Cap::csr})});
  all.push_back({"no_ich_dch_ech", without(full_description(), "no-ich-dch-ech",
                                           {Cap::ich, Cap::ich1, Cap::dch, Cap::dch1, Cap::ech})});
  TerminalDescription no_bce = full_description();
  no_bce.term = "no-bce";
  no_bce.background_erase = false;
  all.push_back({"no_bce", no_bce});
  TerminalDescription eight = full_description();
  eight.term = "eight-colours";
  eight.colours = 8;
  eight.set(Cap::setaf, "\x1b[3%p1%dm");
  eight.set(Cap::setab, "\x1b[4%p1%dm");
  all.push_back({"eight_colours", eight});
  all.push_back({"no_colour", without(full_description(), "no-colour", {Cap::setaf, Cap::setab})});
  all.back().description.colours = 0;
  TerminalDescription truecolor = full_description();
  truecolor.term = "truecolor";
  truecolor.true_colour = true;
  all.push_back({"truecolor", truecolor});
  all.push_back({"built_in", conservative_ansi("")});
  return all;
}

// The entries of the terminfo database that the presenter is checked against.
inline const std::vector<std::string>& entry_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (const test::TestedTerminal& t : test::tested_terminals) all.emplace_back(t.term);
    return all;
  }();
  return names;
}

// ---------------------------------------------------------------------------------------
// Sequences

// One escape sequence, control code or character of the output.
struct Token {
  std::string_view bytes;
  bool glyph = false;  // a printable character (UTF-8)
};

// `utf8`: a glyph is one UTF-8 character; else each byte from 0x80 up is one (code page 437
// and the 8-bit sets).
// Into `out`, which is cleared first (a caller that tokenizes often keeps one).
inline void tokenize(std::string_view s, bool utf8, std::vector<Token>& out) {
  out.clear();
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < s.size()) {
    const std::size_t start = i;
    const unsigned char b = at(i);
    bool glyph = false;
    if (b == 0x1b && i + 1 < s.size()) {
      const unsigned char n = at(i + 1);
      i += 2;
      if (n == '[') {
        while (i < s.size() && at(i) >= 0x20 && at(i) <= 0x3F) ++i;
        while (i < s.size() && at(i) >= 0x20 && at(i) <= 0x2F) ++i;
        if (i < s.size()) ++i;  // the final byte
      } else if (n == ']' || n == 'P') {
        while (i < s.size() && at(i) != 0x07 &&
               !(at(i) == 0x1b && i + 1 < s.size() && s[i + 1] == '\\'))
          ++i;
        i += i < s.size() && at(i) == 0x07 ? 1 : 2;
      } else if (n >= 0x20 && n <= 0x2F) {
        while (i < s.size() && at(i) >= 0x20 && at(i) <= 0x2F) ++i;
        if (i < s.size()) ++i;
      }
    } else if (b < 0x20 || b == 0x7F) {
      ++i;
    } else {
      // One character.
      ++i;
      while (utf8 && i < s.size() && (at(i) & 0xC0) == 0x80) ++i;
      glyph = true;
    }
    out.push_back({s.substr(start, std::min(i, s.size()) - start), glyph});
  }
}

inline std::vector<Token> tokenize(std::string_view s, bool utf8 = true) {
  std::vector<Token> out;
  tokenize(s, utf8, out);
  return out;
}

using test::escaped;

// The sequences that the description's capabilities can produce, each on its own.
class HeldSequences {
 public:
  explicit HeldSequences(const TerminalDescription& d) {
    const auto add = [&](Cap c, std::initializer_list<int> params) {
      const std::string bytes = d.expand(c, params);
      for (const Token& t : tokenize(bytes))
        if (!t.glyph) held_.insert(std::string(t.bytes));
    };
    constexpr int most = 130;
    for (std::size_t i = 0; i < cap_count; ++i) {
      const auto c = static_cast<Cap>(i);
      if (!d.has(c)) continue;
      switch (c) {
        case Cap::cup:
        case Cap::csr:
          for (int a = 0; a < 64; ++a)
            for (int b = 0; b < most; ++b) add(c, {a, b});
          break;
        case Cap::setaf:
        case Cap::setab:
          for (int v = 0; v < std::min(d.colours, 256); ++v) add(c, {v});
          break;
        default:
          if (d.string(c).find("%p1") == std::string::npos) {
            add(c, {});
          } else {
            for (int v = 0; v < most; ++v) add(c, {v});
          }
      }
    }
    if (d.true_colour && d.colours >= 8)
      for (const auto& rgb : vga)
        for (int selector : {38, 48}) {
          char buf[32];
          std::snprintf(buf, sizeof buf, "\x1b[%d;2;%d;%d;%dm", selector, rgb[0], rgb[1], rgb[2]);
          held_.insert(buf);
        }
  }

  bool holds(std::string_view sequence) const { return held_.find(sequence) != held_.end(); }

  static constexpr std::array<std::array<int, 3>, 16> vga{{{0, 0, 0},
                                                           {0, 0, 170},
                                                           {0, 170, 0},
                                                           {0, 170, 170},
                                                           {170, 0, 0},
                                                           {170, 0, 170},
                                                           {170, 85, 0},
                                                           {170, 170, 170},
                                                           {85, 85, 85},
                                                           {85, 85, 255},
                                                           {85, 255, 85},
                                                           {85, 255, 255},
                                                           {255, 85, 85},
                                                           {255, 85, 255},
                                                           {255, 255, 85},
                                                           {255, 255, 255}}};

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_set<std::string, Hash, std::equal_to<>> held_;
};

// ---------------------------------------------------------------------------------------
// The terminal

inline char32_t decode_utf8(std::string_view s) {
  const auto b = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(s[i]));
  };
  if (s.empty()) return 0;
  if (b(0) < 0x80) return b(0);
  if (b(0) < 0xE0) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  if (b(0) < 0xF0) return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
}

// The character set's name for the C library's iconv, which the emulator decodes with.
inline std::string iconv_name(const Charset& set) {
  return set.kind == CharsetKind::cp437 ? "IBM437" : set.name;
}

// The entry's alternate character for a VT100 line-drawing key, 0 where it maps none or
// maps a byte that is no printable ASCII (ibm3151's 0xEA...), which is not drawn with.
inline char acs_character(const TerminalDescription& d, char key) {
  for (std::size_t i = 0; i + 1 < d.acsc.size(); i += 2)
    if (d.acsc[i] == key) return d.acsc[i + 1] > 0x20 && d.acsc[i + 1] < 0x7F ? d.acsc[i + 1] : 0;
  return 0;
}

// The glyph a terminal of the description's character set must show for a code; `own`: a
// terminal that follows the entry's acsc (libvterm shows the entry's byte as a VT100 would).
inline char32_t shown_glyph(const TerminalDescription& d, std::uint8_t code, bool own = false) {
  switch (d.charset.kind) {
    case CharsetKind::utf8:
      break;
    case CharsetKind::cp437:
      return cp437_unicode(cp437_showable(code));
    case CharsetKind::eight_bit:
      if (d.charset.glyph_bytes[code] != 0) break;
      if (d.has(Cap::smacs) && d.has(Cap::rmacs))
        for (char key : line_drawing_keys(code))
          if (const char acs = acs_character(d, key); acs != 0)
            return own ? test::acs_glyph(d, acs) : test::vt100_line_glyph(acs);
      return static_cast<unsigned char>(ascii_stand_in(code));
  }
  return decode_utf8(cp437_utf8(code));
}

// What a model cell must look like on a terminal of the description.
struct Expected {
  char32_t glyph = U' ';
  bool blank = false;  // only the background shows
  test::Colour fg;
  test::Colour bg;
  bool bold = false;
  bool blink = false;
};

inline Expected expected_cell(const TerminalDescription& d, const Cell& cell, bool own = false) {
  using test::terminal_index;
  Expected e;
  e.glyph = shown_glyph(d, cell.code, own);
  e.blank = cell.code == 0x20 || cell.code == 0;
  const int fg = cell.attribute & 15;
  const int bg = (cell.attribute >> 4) & 7;
  const bool attributes = d.has(Cap::sgr0);
  e.blink = (cell.attribute & 0x80) != 0 && d.has(Cap::blink) && attributes;
  const bool colours = attributes && d.colours >= 8 && d.has(Cap::setaf) && d.has(Cap::setab);
  const auto rgb = [](int colour) {
    const auto& v = HeldSequences::vga[static_cast<std::size_t>(colour)];
    return test::Colour::rgb(static_cast<std::uint8_t>(v[0]), static_cast<std::uint8_t>(v[1]),
                             static_cast<std::uint8_t>(v[2]));
  };
  const auto index = [](int colour) {
    return terminal_index[static_cast<std::size_t>(colour & 7)];
  };
  if (!colours) {
    e.bold = fg >= 8 && d.has(Cap::bold) && attributes;
  } else if (d.true_colour) {
    e.fg = rgb(fg);
    e.bg = rgb(bg);
  } else if (d.colours >= 16) {
    e.fg = test::Colour::palette((fg >= 8 ? 8 : 0) + index(fg));
    e.bg = test::Colour::palette(index(bg));
  } else {
    e.fg = test::Colour::palette(index(fg));
    e.bg = test::Colour::palette(index(bg));
    e.bold = fg >= 8 && d.has(Cap::bold);
  }
  return e;
}

// The shared libvterm screen as a terminal of the description (or, given the entry's strings,
// a terminal that follows them, for entries outside the ANSI family): it erases in the default
// background where the description has no bce, and wraps at once after the last column
// where it has am without xenl. Every sequence fed is checked against those the description
// holds.
class EmulatedTerminal {
 public:
  EmulatedTerminal(const TerminalDescription& d, int columns, int rows)
      : EmulatedTerminal(d, std::make_shared<const HeldSequences>(d), columns, rows) {}
  // With the description's sequences worked out before (they take a while).
  // With `own`, the terminal follows those strings of the entry and libvterm is not used.
  EmulatedTerminal(const TerminalDescription& d, std::shared_ptr<const HeldSequences> held,
                   int columns, int rows, std::shared_ptr<const test::EntryStrings> own = nullptr)
      : description_(d),
        held_(std::move(held)),
        own_strings_(std::move(own)),
        screen_(columns, rows) {
    if (d.charset.kind != CharsetKind::utf8) screen_.set_charset(iconv_name(d.charset));
    for (int code = 0; code < 256; ++code) {
      const Expected e =
          expected_cell(d, Cell{static_cast<std::uint8_t>(code), 7}, own_strings_ != nullptr);
      glyphs_[static_cast<std::size_t>(code)] = {e.glyph, e.blank};
    }
    for (int attribute = 0; attribute < 256; ++attribute)
      pens_[static_cast<std::size_t>(attribute)] =
          expected_cell(d, Cell{'A', static_cast<std::uint8_t>(attribute)});
    if (own_strings_) own_ = std::make_unique<test::EntryTerminal>(d, own_strings_, columns, rows);
    start();
  }

  // expected_cell() of the description, from tables made once.
  Expected expected(const Cell& cell) const {
    Expected e = pens_[cell.attribute];
    std::tie(e.glyph, e.blank) = glyphs_[cell.code];
    return e;
  }

  // As if just built at this size, without building it anew.
  void reset(int columns, int rows) {
    if (columns != screen_.columns() || rows != screen_.rows()) screen_.resize(columns, rows);
    screen_.reset();
    if (own_)
      own_ = std::make_unique<test::EntryTerminal>(description_, own_strings_, columns, rows);
    console_cursor_mode_ = -1;
    fault_.clear();
    output_.clear();
    start();
  }

  // The program's output, sequence by sequence.
  void feed(std::string_view bytes) {
    output_ += bytes;
    if (own_) {
      own_->feed(bytes);
      if (fault_.empty()) fault_ = own_->fault();
      return;
    }
    std::vector<Token>& tokens = tokens_;
    tokenize(bytes, description_.charset.kind == CharsetKind::utf8, tokens);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      const Token& t = tokens[i];
      if (t.glyph) {
        i = glyphs(tokens, i) - 1;
        continue;
      }
      if (!held_->holds(t.bytes) && fault_.empty())
        fault_ = "sequence " + escaped(t.bytes) + " is not one of " + description_.term + "'s";
      track_modes(t.bytes);
      // libvterm knows the alternate screen as 1047 and 1049 only.
      if (t.bytes == "\x1b[?47h" || t.bytes == "\x1b[?47l") {
        screen_.feed(t.bytes == "\x1b[?47h" ? "\x1b[?1047h" : "\x1b[?1047l");
        continue;
      }
      const bool sgr = t.bytes.size() > 2 && t.bytes[1] == '[' && t.bytes.back() == 'm';
      if (!description_.background_erase && !sgr) {
        // Whatever this erases takes the default background.
        const test::Colour bg = screen_.pen_background();
        screen_.feed("\x1b[49m");
        screen_.feed(t.bytes);
        screen_.feed(background_sgr(bg));
      } else {
        screen_.feed(t.bytes);
      }
    }
  }
  // Bytes that stand for what was on the terminal before the program (not checked).
  void raw_feed(std::string_view bytes) { screen_.feed(bytes); }
  void resize(int columns, int rows) {
    if (own_) own_->resize(columns, rows);
    screen_.resize(columns, rows);
  }
  // The terminal loses what it showed, as some do when they change size.
  void lose_screen() {
    if (own_) own_->lose_screen();
    screen_.feed("\x1b[2J\x1b[5;5Hjunk");
  }
  bool own_strings() const { return own_ != nullptr; }
  // The rows that may show something else since the last take (see VtermScreen); before the
  // first take after building or a reset, every row is blank in the default colours.
  // Following the entry's strings, every row.
  std::pair<int, int> take_damage() {
    const std::pair<int, int> damage = screen_.take_damage();
    return own_ ? std::pair{1, rows()} : damage;
  }

  // The first sequence that the description does not hold, or a bottom-right cell that
  // scrolled the screen; empty when there is none.
  const std::string& fault() const { return fault_; }
  const std::string& output() const { return output_; }

  const test::VtermScreen& screen() const { return screen_; }
  test::TermCell cell(int row, int column) const {
    return own_ ? own_->cell(row, column) : screen_.cell(row, column);
  }
  std::string text(int row) const { return own_ ? own_->row_text(row) : screen_.row_text(row); }
  std::pair<int, int> cursor() const {
    const test::Position p = own_ ? own_->cursor() : screen_.cursor();
    return {p.row, p.column};
  }
  bool cursor_visible() const { return own_ ? own_->cursor_visible() : screen_.cursor_visible(); }
  test::CursorLook cursor_shape() const { return screen_.cursor_shape(); }
  // The Linux console's cursor mode (CSI ? n c) last set, -1 before any.
  int console_cursor_mode() const { return console_cursor_mode_; }
  bool alternate() const { return own_ ? own_->alternate() : screen_.on_alternate_screen(); }
  bool autowrap() const { return own_ ? own_->autowrap() : autowrap_; }
  int bells() const { return own_ ? own_->bells() : screen_.bells(); }
  int columns() const { return screen_.columns(); }
  int rows() const { return screen_.rows(); }
  const TerminalDescription& description() const { return description_; }

 private:
  void start() {
    // A terminal without automatic margins never wraps.
    if (!description_.auto_margins) screen_.feed("\x1b[?7l");
    autowrap_ = description_.auto_margins;
    // Every cell is blank in the default colours: known without a look (see known_blank).
    screen_.take_damage();
  }

  // The run of glyphs from tokens[i]: those short of the last column at once (each takes
  // one cell), else one; returns the index after them.
  std::size_t glyphs(const std::vector<Token>& tokens, std::size_t i) {
    std::size_t end = i;
    while (end < tokens.size() && tokens[end].glyph) ++end;
    if (autowrap_ && !description_.newline_glitch) {
      const int room = columns() - cursor().second;
      if (room <= 0) {
        glyph(tokens[i].bytes);
        return i + 1;
      }
      end = std::min(end, i + static_cast<std::size_t>(room));
    }
    const char* from = tokens[i].bytes.data();
    const Token& last = tokens[end - 1];
    screen_.feed({from, static_cast<std::size_t>(last.bytes.data() + last.bytes.size() - from)});
    return end;
  }

  void glyph(std::string_view bytes) {
    const auto [row, column] = cursor();
    screen_.feed(bytes);
    if (!autowrap_ || description_.newline_glitch || column != columns()) return;
    // Without xenl the cursor wraps as soon as the last column is written.
    if (row == rows() && fault_.empty())
      fault_ = "the bottom-right cell was written where that scrolls the screen";
    if (row < rows()) screen_.feed("\r\n");
  }

  void track_modes(std::string_view sequence) {
    if (description_.has(Cap::rmam) && sequence == description_.string(Cap::rmam))
      autowrap_ = false;
    if (description_.has(Cap::smam) && sequence == description_.string(Cap::smam)) autowrap_ = true;
    if (sequence.size() >= 5 && sequence.substr(0, 3) == "\x1b[?" && sequence.back() == 'c')
      console_cursor_mode_ = std::atoi(std::string(sequence.substr(3)).c_str());
  }

  static std::string background_sgr(const test::Colour& c) {
    char buf[32];
    switch (c.kind) {
      case test::Colour::Kind::default_colour:
        return "\x1b[49m";
      case test::Colour::Kind::indexed:
        std::snprintf(buf, sizeof buf, "\x1b[48;5;%dm", c.index);
        break;
      case test::Colour::Kind::rgb:
        std::snprintf(buf, sizeof buf, "\x1b[48;2;%d;%d;%dm", c.red, c.green, c.blue);
        break;
    }
    return buf;
  }

  TerminalDescription description_;
  std::shared_ptr<const HeldSequences> held_;
  std::shared_ptr<const test::EntryStrings> own_strings_;
  test::VtermScreen screen_;
  std::unique_ptr<test::EntryTerminal> own_;
  int console_cursor_mode_ = -1;
  bool autowrap_ = true;
  std::string fault_;
  std::string output_;
  std::vector<Token> tokens_;                            // feed's, kept from call to call
  std::array<std::pair<char32_t, bool>, 256> glyphs_{};  // by code: the glyph, blank
  std::array<Expected, 256> pens_{};                     // by attribute: the colours
};

// ---------------------------------------------------------------------------------------
// The model as the terminal must show it

inline bool cell_matches(const Expected& want, const test::TermCell& got) {
  if (got.bg != want.bg) return false;
  if (want.blank) return got.code == U' ';
  return got.code == want.glyph && got.fg == want.fg && got.bold == want.bold &&
         got.blink == want.blink;
}

inline std::string cell_difference(const Expected& want, const test::TermCell& got) {
  if (cell_matches(want, got)) return {};
  std::ostringstream why;
  if (want.blank) {
    if (got.code != U' ') why << " not blank";
  } else {
    if (got.code != want.glyph)
      why << " glyph U+" << std::hex << uint32_t(got.code) << " not U+" << uint32_t(want.glyph)
          << std::dec;
    if (got.fg != want.fg) why << " fg " << got.fg << " not " << want.fg;
    if (got.bold != want.bold) why << " bold " << got.bold;
    if (got.blink != want.blink) why << " blink " << got.blink;
  }
  if (got.bg != want.bg) why << " bg " << got.bg << " not " << want.bg;
  return why.str();
}

// The bottom-right cell of a terminal that wraps at once and cannot insert: never written.
inline bool unwritable_corner(const TerminalDescription& d, int row, int column, int term_columns,
                              int term_rows) {
  const bool wraps = d.auto_margins && !(d.has(Cap::rmam) && d.has(Cap::smam));
  return wraps && !d.newline_glitch && !d.has(Cap::ich) && !d.has(Cap::ich1) && row == term_rows &&
         column == term_columns;
}

// What differs between the emulator and the model in one row (empty: nothing); see mismatch.
// `blank`: the terminal's row is known to be blank in the default colours, unlooked at.
inline std::string row_mismatch(const EmulatedTerminal& vt, const Screen& model, int r, int top,
                                bool loose, bool blank = false) {
  const TerminalDescription& d = vt.description();
  const int vt_row = top + r - 1;
  const int width = std::min(model.columns(), vt.columns());
  const Cell* row = model.cells().data() + static_cast<std::size_t>(r - 1) * model.columns();
  std::optional<Cell> matched;  // on a blank row, a cell like the last one matches as well
  const int corner =
      unwritable_corner(d, vt_row, vt.columns(), vt.columns(), vt.rows()) ? vt.columns() : 0;
  // A row is mostly runs of one cell: its look is worked out once a run.
  Cell looked = row[0];
  Expected look = vt.expected(looked);
  for (int c = 1; c <= width; ++c) {
    const Cell& cell = row[c - 1];
    if (blank && matched == cell) continue;
    if (c == corner) continue;
    if (cell != looked) look = vt.expected(looked = cell);
    Expected want = look;
    const test::TermCell got = blank ? test::TermCell{} : vt.cell(vt_row, c);
    if (loose && want.blank) want.bg = got.bg;
    if (cell_matches(want, got)) {
      matched = cell;
      continue;
    }
    std::ostringstream why;
    why << "cell (" << r << "," << c << ") code " << int(model.cell(r, c).code) << " attr "
        << int(model.cell(r, c).attribute) << ":" << cell_difference(want, got)
        << "\n  model row: ";
    for (int k = 1; k <= model.columns(); ++k) {
      const std::uint8_t code = model.cell(r, k).code;
      why << (code >= 32 && code < 127 ? static_cast<char>(code) : '?');
    }
    why << "\n  shown row: " << vt.text(vt_row);
    return why.str();
  }
  for (int c = model.columns() + 1; c <= vt.columns() && !loose && !blank; ++c) {
    const test::TermCell got = vt.cell(vt_row, c);
    if (got.code != U' ' || got.bg != test::Colour{})
      return "beyond the grid at (" + std::to_string(r) + "," + std::to_string(c) + ")";
  }
  return {};
}

// What differs between the emulator and the model (empty: nothing). The emulator shows the
// model's grid from row `top`, columns beyond the grid blank, and the cursor as the model
// shows it. Rows from `loose_from` on only need to look blank where the model's are
// (inline, rows the presenter never had to draw). `check_row(r)` tells how to compare the
// model's row r: a caller that knows which rows are still as last compared skips those, and
// one that knows the terminal's row blank says so.
enum class RowCheck : std::uint8_t { skip, look, blank };
template <typename RowFilter>
std::string mismatch(const EmulatedTerminal& vt, const Screen& model, int top, int rows,
                     int loose_from, RowFilter check_row) {
  const TerminalDescription& d = vt.description();
  if (!vt.fault().empty()) return vt.fault() + " in " + escaped(vt.output().substr(0, 300));
  if (rows == 0) rows = model.rows();
  for (int r = 1; r <= rows && top + r - 1 <= vt.rows(); ++r) {
    const RowCheck how = check_row(r);
    if (how == RowCheck::skip) continue;
    const bool loose = loose_from > 0 && r >= loose_from;
    if (std::string why = row_mismatch(vt, model, r, top, loose, how == RowCheck::blank);
        !why.empty())
      return why;
  }
  const CursorView view = model.cursor_view();
  const bool hides = d.has(Cap::civis) && d.has(Cap::cnorm);
  if (hides && vt.cursor_visible() != view.shown)
    return std::string("cursor visible ") + (vt.cursor_visible() ? "yes" : "no");
  if (view.shown && top + view.row - 1 <= vt.rows()) {
    const std::pair<int, int> want{top + view.row - 1, std::min(view.column, vt.columns())};
    if (vt.cursor() != want) {
      std::ostringstream why;
      why << "cursor at (" << vt.cursor().first << "," << vt.cursor().second << ") not ("
          << want.first << "," << want.second << ")";
      return why.str();
    }
    if (d.has(Cap::Ss) && d.has(Cap::Se)) {
      const test::CursorLook shape =
          view.insert ? test::CursorLook::block : test::CursorLook::underline;
      if (vt.cursor_shape() != shape) return "cursor shape";
    }
  }
  return {};
}

inline std::string mismatch(const EmulatedTerminal& vt, const Screen& model, int top = 1,
                            int rows = 0, int loose_from = 0) {
  return mismatch(vt, model, top, rows, loose_from, [](int) { return RowCheck::look; });
}

}  // namespace sqf::terminal_test
