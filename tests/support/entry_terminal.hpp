#pragma once
// A terminal that knows nothing but one terminfo entry's strings: the output is split as the
// audit splits it, and each string found does what its capability means (a cursor move, an
// erase, a scroll, the pen, the line-drawing set); the rest is text in the description's
// character set. Anything else (a control byte, a byte the set lacks) is a fault, so that
// entries outside the ANSI family, which libvterm cannot read, are checked by their cells.

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "charset/cp437.hpp"
#include "support/entry_audit.hpp"
#include "support/escaped.hpp"
#include "support/vterm_screen.hpp"
#include "terminfo/description.hpp"

namespace sqf::test {

// The glyph of a VT100 line-drawing key, as a VT100 shows it; the key itself where it is
// not one of the lines and corners. The tests' own table, kept apart from the program's on purpose.
inline char32_t vt100_line_glyph(char key) {
  static constexpr std::pair<char, char32_t> table[] = {
      {'q', U'\u2500'}, {'x', U'\u2502'}, {'l', U'\u250C'}, {'k', U'\u2510'},
      {'m', U'\u2514'}, {'j', U'\u2518'}, {'t', U'\u251C'}, {'u', U'\u2524'},
      {'v', U'\u2534'}, {'w', U'\u252C'}, {'n', U'\u253C'}, {'a', U'\u2592'}};
  for (const auto& [k, glyph] : table)
    if (k == key) return glyph;
  return static_cast<unsigned char>(key);
}

// What the entry's byte shows in its alternate character set: the glyph of the first key
// that acsc maps to that byte, the byte itself where none does.
inline char32_t acs_glyph(const TerminalDescription& d, char byte) {
  for (std::size_t i = 0; i + 1 < d.acsc.size(); i += 2)
    if (d.acsc[i + 1] == byte) return vt100_line_glyph(d.acsc[i]);
  return static_cast<unsigned char>(byte);
}

class EntryTerminal {
 public:
  EntryTerminal(const TerminalDescription& d, std::shared_ptr<const EntryStrings> strings,
                int columns, int rows)
      : d_(d), strings_(std::move(strings)), autowrap_(d.auto_margins) {
    resize(columns, rows);
    clear_all();
    const std::string rmacs = d.expand(Cap::rmacs);
    sgr0_ends_acs_ = !rmacs.empty() && d.expand(Cap::sgr0).find(rmacs) != std::string::npos;
    if (d.charset.kind == CharsetKind::eight_bit)
      for (int code = 0; code < 256; ++code)
        if (const std::uint8_t b = d.charset.glyph_bytes[static_cast<std::size_t>(code)]; b >= 0x80)
          upper_[b - 0x80] = cp437_unicode(static_cast<std::uint8_t>(code));
  }

  // The terminal's output; after the first fault the rest is not read. `more`: the output
  // goes on (a read from a pty), so an end that begins one of the strings waits for the rest.
  void feed(std::string_view bytes, bool more = false) {
    held_back_ += bytes;
    const std::string out = std::move(held_back_);
    held_back_.clear();
    std::size_t i = 0;
    while (i < out.size() && fault_.empty()) {
      if (more && (strings_->begins_one(std::string_view(out).substr(i)) || cut_short(out, i))) {
        held_back_ = out.substr(i);
        return;
      }
      // A printable byte is text even where it is a string too (wy99gt-tek's cuf1 is a
      // space): the terminal shows it.
      const auto [n, meanings] = strings_->longest_at(out, i);
      const auto b = static_cast<unsigned char>(out[i]);
      if (n > 1 || (n == 1 && (b < 0x20 || b >= 0x7F))) {
        if (meanings->empty()) {
          fail("a string no capability names", out, i);
        } else {
          apply(*meanings);
        }
        i += n;
        continue;
      }
      i = text(out, i);
    }
  }

  // The screen lost, as some terminals lose it on a change of size.
  void lose_screen() {
    clear_all();
    for (int c = 0; c < 4; ++c) at(4, 4 + c).code = U"junk"[c];
  }

  void resize(int columns, int rows) {
    grid_ = resized(grid_, columns_, columns, rows);
    if (alternate_) main_.grid = resized(main_.grid, columns_, columns, rows);
    columns_ = columns;
    rows_ = rows;
    top_ = 0;
    bottom_ = rows - 1;
    row_ = std::min(row_, rows - 1);
    column_ = std::min(column_, columns - 1);
    main_.row = std::min(main_.row, rows - 1);
    main_.column = std::min(main_.column, columns - 1);
    pending_ = false;
  }

  // Empty while every byte was understood; else what was not, with the bytes around it.
  const std::string& fault() const { return fault_; }
  int columns() const { return columns_; }
  int rows() const { return rows_; }
  // From 1, as the program counts; outside the screen a blank.
  TermCell cell(int row, int column) const {
    if (row < 1 || row > rows_ || column < 1 || column > columns_) return {};
    return grid_[static_cast<std::size_t>((row - 1) * columns_ + column - 1)];
  }
  // UTF-8, blanks at the right end trimmed.
  std::string row_text(int row) const {
    std::string out = text(row, 1, columns_);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  }
  // UTF-8, as it stands.
  std::string text(int row, int column, int length) const {
    std::string out;
    for (int c = column; c < column + length; ++c) append_utf8(out, cell(row, c).code);
    return out;
  }
  Position cursor() const { return {row_ + 1, column_ + 1}; }
  bool cursor_visible() const { return visible_; }
  bool alternate() const { return alternate_; }
  bool autowrap() const { return autowrap_; }
  int bells() const { return bells_; }

 private:
  using Meaning = EntryStrings::Meaning;

  TermCell& at(int r, int c) { return grid_[static_cast<std::size_t>(r * columns_ + c)]; }
  const TermCell& at(int r, int c) const {
    return grid_[static_cast<std::size_t>(r * columns_ + c)];
  }
  TermCell blank() const {
    TermCell b;
    if (d_.background_erase) b.bg = pen_.bg;
    return b;
  }
  void clear_all() {
    for (TermCell& c : grid_) c = blank();
  }
  void erase(int r, int from, int to) {
    for (int c = std::max(from, 0); c < std::min(to, columns_); ++c) at(r, c) = blank();
  }

  // The strings of several capabilities are one on some entries (ind and cud1 a line feed,
  // sgr0 and rmacs on some): the one that says most is done. A mode's string that is its
  // undo's too (ibm3151's smcup and rmcup) changes nothing.
  void apply(const std::vector<Meaning>& meanings) {
    static constexpr std::pair<Cap, Cap> pairs[] = {{Cap::smcup, Cap::rmcup},
                                                    {Cap::smam, Cap::rmam},
                                                    {Cap::smacs, Cap::rmacs},
                                                    {Cap::civis, Cap::cnorm}};
    const auto holds = [&](Cap c) {
      return std::any_of(meanings.begin(), meanings.end(),
                         [c](const Meaning& m) { return m.cap == c; });
    };
    std::vector<Meaning> left;
    for (const Meaning& m : meanings) {
      const bool both = std::any_of(std::begin(pairs), std::end(pairs), [&](const auto& p) {
        return (m.cap == p.first || m.cap == p.second) && holds(p.first) && holds(p.second);
      });
      if (!both) left.push_back(m);
    }
    // The modes are set beside what the string does (dg6053-old's rmcup is its clear).
    const auto mode = [](Cap c) {
      return c == Cap::cvvis || std::any_of(std::begin(pairs), std::end(pairs), [c](const auto& p) {
               return c == p.first || c == p.second;
             });
    };
    std::vector<Meaning> actions;
    for (const Meaning& m : left) {
      if (mode(m.cap) && left.size() > 1)
        do_(m);
      else
        actions.push_back(m);
    }
    if (actions.empty()) return;
    static constexpr Cap first[] = {Cap::clear, Cap::ind, Cap::cup, Cap::sgr0};
    for (const Cap c : first)
      for (const Meaning& m : actions)
        if (m.cap == c) return do_(m);
    do_(actions.front());
  }

  void do_(const Meaning& m) {
    const int n = m.first;
    const bool in_region = row_ >= top_ && row_ <= bottom_;
    if (m.cap != Cap::bel && m.cap != Cap::sgr0 && m.cap != Cap::bold && m.cap != Cap::blink &&
        m.cap != Cap::setaf && m.cap != Cap::setab && m.cap != Cap::smacs && m.cap != Cap::rmacs)
      pending_ = false;
    switch (m.cap) {
      case Cap::cup:
        row_ = std::min(m.first, rows_ - 1);
        column_ = std::min(m.second, columns_ - 1);
        break;
      case Cap::home:
        row_ = column_ = 0;
        break;
      case Cap::hpa:
        column_ = std::min(n, columns_ - 1);
        break;
      case Cap::cr:
        column_ = 0;
        break;
      case Cap::cuu1:
      case Cap::cuu:
        row_ = std::max(row_ - (m.cap == Cap::cuu ? n : 1), row_ >= top_ ? top_ : 0);
        break;
      case Cap::cud1:
      case Cap::cud:
        row_ = std::min(row_ + (m.cap == Cap::cud ? n : 1), row_ <= bottom_ ? bottom_ : rows_ - 1);
        break;
      case Cap::cuf1:
      case Cap::cuf:
        column_ = std::min(column_ + (m.cap == Cap::cuf ? n : 1), columns_ - 1);
        break;
      case Cap::cub1:
      case Cap::cub:
        column_ = std::max(column_ - (m.cap == Cap::cub ? n : 1), 0);
        break;
      case Cap::csr:
        top_ = std::min(m.first, rows_ - 1);
        bottom_ = std::clamp(m.second, top_, rows_ - 1);
        row_ = column_ = 0;
        break;
      case Cap::ind:
        line_feed();
        break;
      case Cap::indn:
        for (int k = 0; k < n; ++k) line_feed();
        break;
      case Cap::il:
      case Cap::il1:
        if (in_region) scroll(row_, bottom_, -(m.cap == Cap::il ? n : 1));
        break;
      case Cap::dl:
      case Cap::dl1:
        if (in_region) scroll(row_, bottom_, m.cap == Cap::dl ? n : 1);
        break;
      case Cap::ich:
      case Cap::ich1:
        shift(m.cap == Cap::ich ? n : 1);
        break;
      case Cap::dch:
      case Cap::dch1:
        shift(-(m.cap == Cap::dch ? n : 1));
        break;
      case Cap::ech:
        erase(row_, column_, column_ + n);
        break;
      case Cap::el:
        erase(row_, column_, columns_);
        break;
      case Cap::ed:
        erase(row_, column_, columns_);
        for (int r = row_ + 1; r < rows_; ++r) erase(r, 0, columns_);
        break;
      case Cap::clear:
        clear_all();
        row_ = column_ = 0;
        break;
      case Cap::smcup:
      case Cap::rmcup:
        switch_screen(m.cap == Cap::smcup);
        break;
      case Cap::smam:
      case Cap::rmam:
        autowrap_ = m.cap == Cap::smam;
        break;
      case Cap::smacs:
      case Cap::rmacs:
        acs_ = m.cap == Cap::smacs;
        break;
      case Cap::cnorm:
      case Cap::cvvis:
      case Cap::civis:
        visible_ = m.cap != Cap::civis;
        break;
      case Cap::sgr0:
        pen_ = {};
        if (sgr0_ends_acs_) acs_ = false;
        break;
      case Cap::bold:
        pen_.bold = true;
        break;
      case Cap::blink:
        pen_.blink = true;
        break;
      case Cap::setaf:
        pen_.fg = Colour::palette(n);
        break;
      case Cap::setab:
        pen_.bg = Colour::palette(n);
        break;
      case Cap::bel:
        ++bells_;
        break;
      case Cap::smkx:
      case Cap::rmkx:
      case Cap::enacs:
      case Cap::Ss:
      case Cap::Se:
      case Cap::Sync:
        break;  // nothing shown changes
      case Cap::after_last:
        break;
    }
  }

  // The other screen, with its own cursor: the alternate one comes in blank.
  void switch_screen(bool alternate) {
    if (alternate == alternate_) return;
    alternate_ = alternate;
    if (alternate) {
      main_ = {grid_, row_, column_};
      clear_all();
    } else {
      grid_ = std::move(main_.grid);
      row_ = main_.row;
      column_ = main_.column;
    }
  }

  std::vector<TermCell> resized(const std::vector<TermCell>& from, int old_columns, int columns,
                                int rows) const {
    std::vector<TermCell> grid(static_cast<std::size_t>(columns * rows));
    for (int r = 0; r < std::min(rows, rows_); ++r)
      for (int c = 0; c < std::min(columns, old_columns); ++c)
        grid[static_cast<std::size_t>(r * columns + c)] =
            from[static_cast<std::size_t>(r * old_columns + c)];
    return grid;
  }

  // Rows `from` to `to` moved up `n` rows (down where n < 0), blank rows coming in.
  void scroll(int from, int to, int n) {
    const int height = to - from + 1;
    std::vector<TermCell> rows;
    for (int r = from; r <= to; ++r)
      for (int c = 0; c < columns_; ++c) rows.push_back(at(r, c));
    for (int r = 0; r < height; ++r) {
      const int source = r + n;
      for (int c = 0; c < columns_; ++c)
        at(from + r, c) = source >= 0 && source < height
                              ? rows[static_cast<std::size_t>(source * columns_ + c)]
                              : blank();
    }
  }

  // The cells from the cursor on moved right `n` (left where n < 0), blanks coming in.
  void shift(int n) {
    std::vector<TermCell> line;
    for (int c = column_; c < columns_; ++c) line.push_back(at(row_, c));
    const int width = columns_ - column_;
    for (int k = 0; k < width; ++k) {
      const int source = k - n;
      at(row_, column_ + k) =
          source >= 0 && source < width ? line[static_cast<std::size_t>(source)] : blank();
    }
  }

  void line_feed() {
    if (row_ == bottom_) {
      scroll(top_, bottom_, 1);
    } else if (row_ < rows_ - 1) {
      ++row_;
    }
  }

  // A UTF-8 character at `i` whose last bytes are still to come.
  bool cut_short(std::string_view out, std::size_t i) const {
    const auto b = static_cast<unsigned char>(out[i]);
    if (d_.charset.kind != CharsetKind::utf8 || b < 0xC0) return false;
    const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    return out.size() - i < length;
  }

  // One character of text at `i`; returns where the next begins.
  std::size_t text(std::string_view out, std::size_t i) {
    const auto b = static_cast<unsigned char>(out[i]);
    std::size_t next = i + 1;
    char32_t glyph = b;
    if (b < 0x20 || b == 0x7F) {
      fail("a control byte that is none of the entry's strings", out, i);
      return next;
    }
    switch (d_.charset.kind) {
      case CharsetKind::utf8:
        if (b >= 0x80) {
          const int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
          if (more < 0 || i + static_cast<std::size_t>(more) > out.size() - 1) {
            fail("a byte that begins no UTF-8 character", out, i);
            return next;
          }
          glyph = b & (0x3F >> more);
          for (int k = 1; k <= more; ++k)
            glyph = (glyph << 6) | (static_cast<unsigned char>(out[i + k]) & 0x3F);
          next = i + 1 + static_cast<std::size_t>(more);
        }
        break;
      case CharsetKind::cp437:
        if (b >= 0x80) glyph = cp437_unicode(b);
        break;
      case CharsetKind::eight_bit:
        if (b >= 0x80) {
          glyph = upper_[b - 0x80];
          if (glyph == 0) {
            fail("a byte that " + d_.charset.name + " lacks", out, i);
            return next;
          }
        }
        break;
    }
    if (acs_ && b < 0x80) glyph = acs_glyph(d_, static_cast<char>(b));
    put(glyph);
    return next;
  }

  void put(char32_t glyph) {
    if (pending_) {
      pending_ = false;
      column_ = 0;
      line_feed();
    }
    TermCell c = pen_;
    c.code = glyph;
    at(row_, column_) = c;
    if (column_ < columns_ - 1) {
      ++column_;
    } else if (autowrap_) {
      if (d_.newline_glitch) {
        pending_ = true;
      } else {
        if (row_ == rows_ - 1 && fault_.empty())
          fault_ = "the bottom-right cell was written where that scrolls the screen";
        column_ = 0;
        line_feed();
      }
    }
  }

  void fail(const std::string& what, std::string_view out, std::size_t at) {
    if (!fault_.empty()) return;
    const std::size_t from = at < 24 ? 0 : at - 24;
    fault_ = what + " at byte " + std::to_string(at) + ": " + escaped(out.substr(from, at - from)) +
             "[HERE]" + escaped(out.substr(at, 24));
  }

  static void append_utf8(std::string& out, char32_t g) {
    if (g < 0x80) {
      out += static_cast<char>(g);
    } else if (g < 0x800) {
      out += static_cast<char>(0xC0 | (g >> 6));
      out += static_cast<char>(0x80 | (g & 0x3F));
    } else if (g < 0x10000) {
      out += static_cast<char>(0xE0 | (g >> 12));
      out += static_cast<char>(0x80 | ((g >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (g & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (g >> 18));
      out += static_cast<char>(0x80 | ((g >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((g >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (g & 0x3F));
    }
  }

  TerminalDescription d_;
  std::shared_ptr<const EntryStrings> strings_;
  std::vector<TermCell> grid_;
  std::array<char32_t, 128> upper_{};  // an 8-bit set's glyphs of its bytes from 0x80 up
  int columns_ = 0, rows_ = 0;
  int row_ = 0, column_ = 0;
  int top_ = 0, bottom_ = 0;
  bool pending_ = false;  // xenl: the last column written, the wrap not yet done
  bool autowrap_;
  bool acs_ = false;
  bool sgr0_ends_acs_ = false;
  bool visible_ = true;
  bool alternate_ = false;
  struct Saved {
    std::vector<TermCell> grid;
    int row = 0, column = 0;
  } main_;  // the main screen while the alternate one shows
  int bells_ = 0;
  TermCell pen_;  // the code unused
  std::string fault_;
  std::string held_back_;  // the start of a string that the next feed completes
};

}  // namespace sqf::test
