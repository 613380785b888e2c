#pragma once
// Composing one flush: the bytes that take the terminal's cursor and pen from cell to cell,
// and the cheapest drawing of one row.

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "screen/cp437.hpp"
#include "screen/screen.hpp"
#include "terminal/escapes.hpp"
#include "terminal/presenter.hpp"

namespace sqf {

// The SGR that takes the pen from `from` to `to`; empty when nothing changes.
std::string sgr_change(Presenter::PenState from, std::uint8_t to, ColourMode mode);

// A cell that looks blank: a space (or code 0) on black, which is what a cleared row shows.
bool looks_blank(const Cell& cell);

inline std::string_view glyph_of(std::uint8_t code) {
  return cp437_utf8(code);
}

struct Geometry {
  int term_columns;
  int term_rows;
  int grid_columns;
  int grid_rows;
  int drawable_columns;  // grid columns that the terminal has
  bool inline_mode;      // relative moves from the anchor line only
  bool newline_adds_cr;
  ColourMode colours;
  // Inline rows above this one have scrolled off the terminal's top.
  int first_reachable = 1;
};

using CursorAt = Presenter::CursorAt;
using PenState = Presenter::PenState;
using Pen = Presenter::Pen;

// The terminal cursor and pen as the composed bytes leave them, and the bytes.
class Composer {
 public:
  Composer(const Geometry& g, std::optional<int> row, std::optional<int> column, PenState pen,
           int lines)
      : g_(&g), row_(row), column_(column), pen_(pen), lines_(lines) {}

  std::string out;

  std::optional<int> row() const { return row_; }
  std::optional<int> column() const { return column_; }
  PenState pen() const { return pen_; }
  int lines() const { return lines_; }

  void raw(std::string_view bytes) { out += bytes; }
  void cursor_unknown() { row_.reset(), column_.reset(); }
  void cursor_set(int row, int column) { row_ = row, column_ = column; }
  void pen_unknown() { pen_ = {}; }

  void pen_to(std::uint8_t attribute) {
    out += sgr_change(pen_, attribute, g_->colours);
    pen_ = {Pen::attribute, attribute};
  }
  void pen_reset() {
    if (pen_.kind == Pen::terminal_default) return;
    out += esc::sgr_reset;
    pen_ = {Pen::terminal_default, 0};
  }

  // Writes a cell's glyph at the cursor; autowrap is off, so the last column holds it.
  void put(const Cell& cell) {
    pen_to(cell.attribute);
    out += glyph_of(cell.code);
    if (column_) column_ = std::min(*column_ + 1, g_->term_columns);
  }

  // The cheapest way to the cell; inline, rows below the drawn lines are made by CR LF.
  void move_to(int row, int column) {
    if (g_->inline_mode && row > lines_) extend_to(row);
    out += move_bytes(row, column);
    row_ = row;
    column_ = column;
  }

  // Bytes of the cheapest move from the cursor to (row, column), without making lines.
  std::string move_bytes(int row, int column) const {
    std::string best;
    bool have = false;
    const auto consider = [&](std::string candidate) {
      if (!have || candidate.size() < best.size()) best = std::move(candidate), have = true;
    };
    if (!g_->inline_mode) consider(cup(row, column));
    if (!row_) return best;
    const int dr = row - *row_;
    if (dr == 0) consider(horizontal(column_, column));
    if (dr < 0) consider(esc::counted(-dr, esc::cursor_up) + horizontal(column_, column));
    if (dr > 0) {
      consider(esc::counted(dr, esc::cursor_down) + horizontal(column_, column));
      const std::string feeds(static_cast<std::size_t>(dr), '\n');
      if (g_->newline_adds_cr)
        consider(feeds + horizontal(1, column));
      else
        consider(feeds + horizontal(column_, column));
    }
    return best;
  }

 private:
  static std::string cup(int row, int column) {
    if (row == 1 && column == 1) return std::string(esc::cursor_home);
    std::string s(esc::csi);
    s += std::to_string(row);
    if (column != 1) s += ';' + std::to_string(column);
    s += esc::cursor_position;
    return s;
  }

  static std::string horizontal(std::optional<int> from, int to) {
    if (from && *from == to) return {};
    if (to == 1) return std::string(esc::carriage_return);
    std::string best = std::string(esc::csi) + std::to_string(to) + esc::column_absolute;
    if (!from) return best;
    const int d = to - *from;
    std::string relative = d > 0 ? esc::counted(d, esc::cursor_forward)
                                 : (-d <= 3 ? std::string(static_cast<std::size_t>(-d), '\b')
                                            : esc::counted(-d, esc::cursor_back));
    return relative.size() < best.size() ? relative : best;
  }

  void extend_to(int row) {
    // A line feed that the terminal's output processing makes CR LF needs no CR before it.
    out += move_bytes(lines_, g_->newline_adds_cr && column_ ? *column_ : 1);
    const std::string_view crlf = g_->newline_adds_cr ? "\n" : "\r\n";
    for (int r = lines_; r < row; ++r) out += crlf;
    row_ = row;
    column_ = 1;
    lines_ = row;
  }

  const Geometry* g_;
  std::optional<int> row_;
  std::optional<int> column_;
  PenState pen_;
  int lines_;
};

// One row of the surface, as the terminal shows it.
struct RowShown {
  std::vector<Cell> cells;
  std::vector<char> known;
  bool tail_dirty = false;
};

// Draws one row the cheapest way: cell by cell, or by shifting its tail when the terminal's
// line ends with the grid (so nothing is pushed into or pulled from columns beyond it).
void draw_row(Composer& w, const Geometry& g, int row, std::span<const Cell> want, RowShown& shown);

}  // namespace sqf
