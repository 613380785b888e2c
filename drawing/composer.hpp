#pragma once
// Composing one flush from the terminal's dialect: the bytes that take the terminal's cursor
// and pen from cell to cell, and the operations: erasing and clearing with a fallback that
// needs only cursor addressing, text and SGR 0; scrolling where the terminal can (else the
// caller draws the rows again).

#include <optional>
#include <string>
#include <string_view>

#include "drawing/cursor_coordinate.hpp"
#include "drawing/dialect.hpp"
#include "drawing/terminal_state.hpp"
#include "screen/screen.hpp"
#include "terminfo/description.hpp"

namespace sqf {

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
  Composer(const Dialect& dialect, const Geometry& g, CursorAt cursor, PenState pen, int lines)
      : dialect_(&dialect),
        g_(&g),
        row_(cursor.row),
        column_(cursor.column),
        pen_(pen),
        lines_(lines) {}
  // The geometry is kept by reference: never a temporary.
  Composer(const Dialect&, Geometry&&, CursorAt, PenState, int) = delete;

  std::string out;

  const Dialect& dialect() const { return *dialect_; }
  CursorCoordinate row() const { return row_; }
  CursorCoordinate column() const { return column_; }
  PenState pen() const { return pen_; }
  int lines() const { return lines_; }

  void raw(std::string_view bytes) { out += bytes; }
  void cap(Cap c) {
    out += dialect_->str(c);
    if (dialect_->resets_pen(c)) pen_ = {Pen::terminal_default, 0};
  }
  void cursor_unknown() { row_.reset(), column_.reset(); }
  void cursor_set(int row, int column) { row_ = row, column_ = column; }
  void pen_unknown() { pen_ = {}; }

  void pen_to(std::uint8_t attribute) {
    // Most cells of a row share the pen: nothing to work out.
    if (pen_.kind == Pen::attribute && pen_.attribute == attribute) return;
    const std::string change = dialect_->pen_change(pen_, attribute);
    if (!change.empty()) normal_characters();
    out += change;
    pen_ = {Pen::attribute, attribute};
  }
  void pen_reset() {
    if (pen_.kind == Pen::terminal_default) return;
    normal_characters();
    if (dialect_->has(Cap::sgr0)) out += dialect_->str(Cap::sgr0);
    pen_ = {Pen::terminal_default, 0};
  }
  // Leaves the alternate characters, if on: before the pen changes (sgr0 resets the
  // character set on many terminals) and at the end of every flush, so that between
  // flushes the terminal is in its normal set.
  void normal_characters() {
    if (!alternate_) return;
    out += dialect_->str(Cap::rmacs);
    alternate_ = false;
  }

  // Writes a cell's glyph at the cursor and steps the cursor as the terminal does.
  void put(const Cell& cell);
  // The cursor after a glyph: one column on; at the last column it stays, or wraps.
  void step();

  // The cheapest way to the cell; inline, rows below the drawn lines are made by new lines.
  void move_to(int row, int column) {
    if (g_->inline_mode && row > lines_) extend_to(row);
    // Already there, as before most cells of a row: no move to weigh.
    if (row_ == row && column_ == column) return;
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

  const Dialect* dialect_;
  const Geometry* g_;
  CursorCoordinate row_;
  CursorCoordinate column_;
  PenState pen_;
  int lines_;
  bool alternate_ = false;  // the alternate characters are on (smacs sent)
};

}  // namespace sqf
