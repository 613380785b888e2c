#pragma once
// Composing one flush from the terminal's description: the bytes that take the terminal's
// cursor and pen from cell to cell, the cheapest drawing of one row, and the operations with
// a fallback each (scroll a region, erase, clear) that needs only cursor addressing, text and
// SGR 0.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "screen/screen.hpp"
#include "terminal/description.hpp"
#include "terminal/glyphs.hpp"
#include "terminal/terminal_state.hpp"

namespace sqf {

// How the 16 PC colours reach the terminal.
enum class ColourModel : std::uint8_t {
  none,     // no colours: bright foregrounds as bold where the entry has it
  eight,    // a bright foreground is bold plus the base colour
  sixteen,  // the terminal's 16 palette colours (16, 88, 256 colour entries)
  direct,   // RGB: setaf and setab take the VGA colours as 24-bit values
  rgb_sgr,  // Tc or COLORTERM: the VGA colours as SGR 38;2 and 48;2
};

// How the cursor's shape is set, if at all.
enum class ShapeControl : std::uint8_t {
  none,
  ss,             // Ss with a DECSCUSR number, Se at the end
  console_modes,  // the Linux console: cnorm is the normal shape, cvvis the block one
};

// A mode the program sets on the terminal for as long as it has it: the bytes that set it
// at the take and those that put the terminal's own back at every end.
struct TerminalMode {
  std::string set;
  std::string undo;
};

// The description, with the choices that follow from it made once at start.
struct Dialect {
  explicit Dialect(TerminalDescription d);

  TerminalDescription description;
  GlyphTable glyphs;  // each code's bytes in the terminal's character set
  ColourModel colours;
  ShapeControl shapes;
  bool attributes;        // sgr0, so bold and blink can be switched off again
  bool alternate;         // smcup and rmcup
  bool inline_possible;   // the start-up screen drawn below the prompt with relative moves
  bool autowrap_control;  // am with rmam and smam: autowrap is off while the form runs
  bool sync;              // the entry's own synchronized output
  std::size_t shortest_address = 0;  // no cursor address (cup, or home) is shorter
  // The modes of the take, set in this order; every end undoes them in the same order.
  std::vector<TerminalMode> modes;

  std::string set_modes() const;
  std::string undo_modes() const;

  bool has(Cap c) const { return !plain[static_cast<std::size_t>(c)].empty(); }
  // The capability without parameters (and without padding).
  const std::string& str(Cap c) const { return plain[static_cast<std::size_t>(c)]; }
  // Counts and columns repeat from row to row: each is expanded once.
  std::string param(Cap c, int a) const;
  std::string param(Cap c, int a, int b) const { return description.expand(c, {a, b}); }
  // `one` written `n` times, or its parameterised form `many` with n, whichever is shorter;
  // nullopt when the terminal has neither.
  std::optional<std::string> repeated(Cap one, Cap many, int n) const;

  // Clears the screen with the cursor at the top-left cell: clear (with home where clear
  // does not hold it), else cup and ed.
  std::string clear_and_home() const;
  // The SGR that takes the pen from `from` to `to`; empty when nothing changes.
  std::string pen_change(PenState from, std::uint8_t to) const;
  // The bytes that set a PC foreground or background colour, each expanded once, when first
  // used: a frame changes colour hundreds of times, among few colours.
  const std::string& colour(bool foreground, int pc) const;
  // Whether an erase with the pen at `attribute` leaves the cells that the model wants
  // for blanks of that attribute.
  bool erase_fits(std::uint8_t attribute) const;

 private:
  mutable std::array<std::optional<std::string>, 16 + 8> colours_;  // foregrounds, backgrounds
  std::vector<std::string> plain;
  // The one-parameter expansions made so far, by capability and value (below memo_values).
  static constexpr int memo_values = 256;
  mutable std::vector<std::vector<std::optional<std::string>>> memo_;
};

// Keeps the shortest of the byte strings offered (the first of equals); none while nothing
// was offered.
class Cheapest {
 public:
  void offer(std::optional<std::string> bytes) {
    if (bytes && beats(bytes->size())) best_ = std::move(bytes);
  }
  // `one` written `n` times, built only when it is the shortest so far.
  void offer_repeated(std::string_view one, int n) {
    if (!beats(one.size() * static_cast<std::size_t>(n))) return;
    std::string s;
    for (int i = 0; i < n; ++i) s += one;
    best_ = std::move(s);
  }
  std::optional<std::string>& best() { return best_; }

 private:
  bool beats(std::size_t size) const { return !best_ || size < best_->size(); }
  std::optional<std::string> best_;
};

// A cell that looks blank: a space (or code 0) on black, which is what a cleared row shows.
bool looks_blank(const Cell& cell);

struct Geometry {
  int term_columns;
  int term_rows;
  int grid_columns;
  int grid_rows;
  int drawable_columns;  // grid columns that the terminal has
  bool inline_mode;      // relative moves from the anchor line only
  bool newline_adds_cr;
  bool wraps;  // autowrap is on: writing the last column moves the cursor on
  // Inline rows above this one have scrolled off the terminal's top.
  int first_reachable = 1;
};

// The terminal cursor and pen as the composed bytes leave them, and the bytes.
class Composer {
 public:
  Composer(const Dialect& t, const Geometry& g, CursorAt cursor, PenState pen, int lines)
      : t_(&t), g_(&g), row_(cursor.row), column_(cursor.column), pen_(pen), lines_(lines) {}
  // The geometry is kept by reference: never a temporary.
  Composer(const Dialect&, Geometry&&, CursorAt, PenState, int) = delete;

  std::string out;

  const Dialect& dialect() const { return *t_; }
  CursorCoordinate row() const { return row_; }
  CursorCoordinate column() const { return column_; }
  PenState pen() const { return pen_; }
  int lines() const { return lines_; }

  void raw(std::string_view bytes) { out += bytes; }
  void cap(Cap c) { out += t_->str(c); }
  void cursor_unknown() { row_.reset(), column_.reset(); }
  void cursor_set(int row, int column) { row_ = row, column_ = column; }
  void pen_unknown() { pen_ = {}; }

  void pen_to(std::uint8_t attribute) {
    const std::string change = t_->pen_change(pen_, attribute);
    if (!change.empty()) normal_characters();
    out += change;
    pen_ = {Pen::attribute, attribute};
  }
  void pen_reset() {
    if (pen_.kind == Pen::terminal_default) return;
    normal_characters();
    if (t_->has(Cap::sgr0)) out += t_->str(Cap::sgr0);
    pen_ = {Pen::terminal_default, 0};
  }
  // Leaves the alternate characters, if on: before the pen changes (sgr0 resets the
  // character set on many terminals) and at the end of every flush, so that between
  // flushes the terminal is in its normal set.
  void normal_characters() {
    if (!alternate_) return;
    out += t_->str(Cap::rmacs);
    alternate_ = false;
  }

  // Writes a cell's glyph at the cursor and steps the cursor as the terminal does.
  void put(const Cell& cell);
  // The cursor after a glyph: one column on; at the last column it stays, or wraps.
  void step();

  // The cheapest way to the cell; inline, rows below the drawn lines are made by new lines.
  void move_to(int row, int column) {
    if (g_->inline_mode && row > lines_) extend_to(row);
    out += move_bytes(row, column);
    row_ = row;
    column_ = column;
  }

  // Bytes of the cheapest move from the cursor to (row, column), without making lines.
  std::string move_bytes(int row, int column) const;

  // Erases from the cursor to the end of the terminal's line in the default colours.
  void erase_to_line_end();
  // Erases the whole terminal screen in the default colours; the cursor ends at (1, 1).
  void clear_screen();
  // Scrolls rows top..bottom of the terminal up by n, the rows that come in blank in the
  // default colours; false (and nothing written) when the terminal cannot.
  bool scroll_up(int top, int bottom, int n);

 private:
  std::optional<std::string> horizontal(CursorCoordinate from, int to) const;
  void extend_to(int row);

  const Dialect* t_;
  const Geometry* g_;
  CursorCoordinate row_;
  CursorCoordinate column_;
  PenState pen_;
  int lines_;
  bool alternate_ = false;  // the alternate characters are on (smacs sent)
};

// One row of a surface as the terminal shows it: a view of the surface's own cells, which
// drawing the row brings up to date.
struct RowShown {
  std::span<Cell> cells;
  std::span<char> known;    // false: the terminal's cell is not known to match `cells`
  bool tail_dirty = false;  // the cells beyond the grid need erasing
};

// Draws one row the cheapest way: cell by cell, or by shifting its tail when the terminal's
// line ends with the grid (so nothing is pushed into or pulled from columns beyond it).
void draw_row(Composer& w, const Geometry& g, int row, std::span<const Cell> want, RowShown& shown);

}  // namespace sqf
