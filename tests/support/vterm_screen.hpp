#pragma once
// A terminal emulator (libvterm) of a given size: bytes go in as a terminal receives them,
// cells, the cursor and the terminal's modes come out. The pseudo-terminal session feeds it
// a program's output; unit tests feed it the presenter's bytes directly.

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sqf::test {

// A terminal colour as libvterm holds it.
struct Colour {
  enum class Kind { default_colour, indexed, rgb };
  Kind kind = Kind::default_colour;
  int index = 0;  // palette index when indexed
  std::uint8_t red = 0, green = 0, blue = 0;
  static Colour palette(int index) { return {Kind::indexed, index}; }
  static Colour rgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return {Kind::rgb, 0, red, green, blue};
  }
  friend bool operator==(const Colour&, const Colour&) = default;
};
std::ostream& operator<<(std::ostream& out, const Colour& colour);

struct TermCell {
  char32_t code = U' ';  // an empty cell reads as a blank
  Colour fg;
  Colour bg;
  bool blink = false;
  bool bold = false;
  bool reverse = false;
};

// The cursor's look as the terminal draws it (DECSCUSR).
enum class CursorLook { block, underline, bar };
std::ostream& operator<<(std::ostream& out, CursorLook shape);

struct Position {
  int row = 1;  // from 1, as the program counts
  int column = 1;
  friend bool operator==(const Position&, const Position&) = default;
};
std::ostream& operator<<(std::ostream& out, const Position& position);

// Keys pressed through the emulator, which encodes them as a terminal does (cursor keys
// follow the application-cursor mode the program has set, for example).
enum class TermKey {
  enter,
  tab,
  backspace,
  escape,
  up,
  down,
  left,
  right,
  insert,
  del,
  home,
  end,
  page_up,
  page_down,
  f1,
  f5,
  f12
};
enum Modifier : unsigned { no_modifier = 0, shift = 1, alt = 2, ctrl = 4 };

class VtermScreen {
 public:
  // Rows and columns from 1 everywhere.
  VtermScreen(int columns, int rows);
  ~VtermScreen();
  VtermScreen(const VtermScreen&) = delete;
  VtermScreen& operator=(const VtermScreen&) = delete;

  void feed(std::string_view bytes);
  // The terminal takes a single-byte character set (an iconv name such as "IBM437" or
  // "ISO-8859-1") in place of UTF-8: its bytes from 0x80 up are shown as that set's glyphs
  // (a byte the set has no glyph for as U+FFFD), bytes below 0x80 as they are, escape
  // sequences and the DEC line-drawing sets included. libvterm's own 8-bit mode drops the
  // high bit, so the bytes are decoded here, through the C library's tables rather than the
  // program's.
  void set_charset(const std::string& iconv_name);
  void resize(int columns, int rows);
  // Back to the state of a terminal just built at its size (both screens blank, every mode
  // and the pen as at power-on), cheaper than building one anew.
  void reset();
  // The rows whose cells may have changed since the last take, as the first and the last
  // row ({0, 0}: none); a change of size, of screen and a reset count as every row.
  std::pair<int, int> take_damage();
  // Where the terminal's own bytes go: its replies (to a cursor position report, for
  // example) and the keys pressed. Without a reply channel they are dropped.
  void on_reply(std::function<void(std::string_view)> reply);
  void press(TermKey key, unsigned modifiers = no_modifier);

  int columns() const { return columns_; }
  int rows() const { return rows_; }
  TermCell cell(int row, int column) const;  // outside the screen: a blank
  std::u32string row_codes(int row) const;   // every column
  std::string row_text(int row) const;       // UTF-8, blanks at the right end trimmed
  std::string text(int row, int column, int length) const;  // UTF-8, as it stands
  // Whether a row shows `codes` anywhere.
  bool contains(std::u32string_view codes) const;
  Position cursor() const;
  // The background that erasing takes now: the pen's.
  Colour pen_background() const;
  bool cursor_visible() const { return cursor_visible_; }
  CursorLook cursor_shape() const { return cursor_shape_; }
  bool cursor_blinks() const { return cursor_blinks_; }
  bool on_alternate_screen() const { return alternate_screen_; }
  int bells() const { return bells_; }
  // The screen as text with row numbers and the cursor, for failure messages.
  std::string dump() const;

  struct Terminal;

 private:
  void damage_all();

  std::unique_ptr<Terminal> terminal_;
  std::vector<std::string> upper_half_;  // the UTF-8 of bytes 0x80-0xFF; empty: UTF-8
  std::string held_;  // the end of the last feed, where a repeat (CSI n b) may begin
  void feed_terminal(std::string_view bytes);
  int columns_;
  int rows_;
  bool cursor_visible_ = true;
  CursorLook cursor_shape_ = CursorLook::block;
  bool cursor_blinks_ = true;  // libvterm's own start
  bool alternate_screen_ = false;
  int bells_ = 0;
  int damage_first_ = 0;  // from 1; 0: nothing damaged
  int damage_last_ = 0;
  std::function<void(std::string_view)> reply_;
};

// UTF-8 of one code point and of a run of them.
std::string utf8(char32_t code);
std::string utf8(std::u32string_view codes);

}  // namespace sqf::test
