#include "drawing/composer.hpp"

#include <optional>
#include <string>

namespace sqf {

// ---------------------------------------------------------------------------------------
// Cursor moves

std::optional<std::string> Composer::horizontal(CursorCoordinate from, int to) const {
  if (from && *from == to) return std::string();
  const Dialect& dialect = *dialect_;
  Cheapest k;
  if (dialect.has(Cap::hpa)) k.offer(dialect.param(Cap::hpa, to - 1));
  if (dialect.has(Cap::cr)) {
    if (to == 1) {
      k.offer(dialect.str(Cap::cr));
    } else if (auto right = dialect.repeated(Cap::cuf1, Cap::cuf, to - 1)) {
      k.offer(dialect.str(Cap::cr) + *right);
    }
  }
  if (from) {
    const int d = to - *from;
    k.offer(d > 0 ? dialect.repeated(Cap::cuf1, Cap::cuf, d)
                  : dialect.repeated(Cap::cub1, Cap::cub, -d));
  }
  return std::move(k.best());
}

std::string Composer::move_bytes(int row, int column) const {
  // Already there, as after most echoed characters: no move at all.
  if (row_ == row && column_ == column) return {};
  const Dialect& dialect = *dialect_;
  Cheapest k;
  std::optional<std::string> relative;
  if (row_) {
    const int dr = row - *row_;
    std::optional<std::string> vertical;
    if (dr == 0) vertical = std::string();
    if (dr < 0) vertical = dialect.repeated(Cap::cuu1, Cap::cuu, -dr);
    if (dr > 0) vertical = dialect.repeated(Cap::cud1, Cap::cud, dr);
    if (vertical) {
      // A line feed that the terminal's output processing makes CR LF ends in column 1.
      const bool to_column_1 = g_->newline_adds_cr && vertical->find('\n') != std::string::npos;
      if (auto h = horizontal(to_column_1 ? CursorCoordinate(1) : column_, column))
        relative = *vertical + *h;
    }
  }
  // Addressing first, so that it wins a tie; not expanded where a relative move is shorter
  // than any address (most moves of a frame are a row's start, a few bytes away).
  if (!g_->inline_mode && (!relative || relative->size() >= dialect.shortest_address)) {
    if (row == 1 && column == 1 && dialect.has(Cap::home))
      k.offer(dialect.str(Cap::home));
    else
      k.offer(dialect.param(Cap::cup, row - 1, column - 1));
  }
  k.offer(std::move(relative));
  return k.best() ? std::move(*k.best()) : std::string();
}

void Composer::extend_to(int row) {
  const std::string_view nl = dialect_->str(Cap::ind);
  // A line feed that the terminal's output processing makes CR LF needs no CR before it;
  // else one CR, and the line feeds keep column 1.
  const bool crlf = g_->newline_adds_cr && nl == "\n";
  out += move_bytes(lines_, crlf && column_ ? *column_ : 1);
  for (int r = lines_; r < row; ++r) out += nl;
  row_ = row;
  column_ = 1;
  lines_ = row;
}

void Composer::put(const Cell& cell) {
  const Glyph& glyph = dialect_->glyphs[cell.code];
  pen_to(cell.attribute);
  if (glyph.alternate != alternate_) {
    out += dialect_->str(glyph.alternate ? Cap::smacs : Cap::rmacs);
    alternate_ = glyph.alternate;
  }
  out += glyph.view();
  step();
}

void Composer::step() {
  if (!column_) return;
  if (*column_ < g_->term_columns) {
    column_ = *column_ + 1;
    return;
  }
  if (!g_->wraps) return;  // the last column holds the cursor
  // The wrap is pending (xenl) or made at once: terminals and emulators differ on where the
  // next move starts from, so the next one is absolute.
  if (dialect_->description.newline_glitch) {
    column_.reset();
  } else {
    row_.reset();
    column_.reset();
  }
}

// ---------------------------------------------------------------------------------------
// Erasing and scrolling

void Composer::erase_to_line_end() {
  pen_reset();
  if (dialect_->has(Cap::el)) {
    cap(Cap::el);
    return;
  }
  if (!row_ || !column_) return;
  const int row = *row_;
  const int from = *column_;
  // Blanks to the line's end; the bottom-right cell is left where writing it would scroll.
  int to = g_->term_columns;
  if (g_->wraps && !dialect_->description.newline_glitch && row == g_->term_rows) --to;
  for (int c = from; c <= to; ++c) {
    out += ' ';
    step();
  }
  move_to(row, from);
}

void Composer::clear_screen() {
  pen_reset();
  if (dialect_->has(Cap::clear)) {
    out += dialect_->clear_and_home();
    cursor_set(1, 1);
    return;
  }
  if (dialect_->has(Cap::ed)) {
    move_to(1, 1);
    cap(Cap::ed);
    return;
  }
  for (int r = 1; r <= g_->term_rows; ++r) {
    move_to(r, 1);
    erase_to_line_end();
  }
  move_to(1, 1);
}

bool Composer::scroll_up(int top, int bottom, int n) {
  // The lines that come in are erased in the pen's background: the default one.
  pen_reset();
  const int rows = g_->term_rows;
  const Dialect& dialect = *dialect_;
  Cheapest k;
  const auto to_line = [&](int row) { return dialect.param(Cap::cup, row - 1, 0); };
  // Scrolling at the bottom line of a region, as the entry's ind and indn do.
  const auto forward = [&] { return dialect.repeated(Cap::ind, Cap::indn, n); };
  if (dialect.has(Cap::csr)) {
    if (auto up = forward())
      k.offer(dialect.param(Cap::csr, top - 1, bottom - 1) + to_line(bottom) + *up +
              dialect.param(Cap::csr, 0, rows - 1));
  }
  if (top == 1 && bottom == rows) {
    if (auto up = forward()) k.offer(to_line(bottom) + *up);
  }
  if (auto remove = dialect.repeated(Cap::dl1, Cap::dl, n)) {
    std::string s = to_line(top) + *remove;
    if (bottom == rows) {
      k.offer(s);
    } else if (auto insert = dialect.repeated(Cap::il1, Cap::il, n)) {
      k.offer(s + to_line(bottom - n + 1) + *insert);
    }
  }
  if (!k.best()) return false;
  out += *k.best();
  cursor_unknown();
  return true;
}

}  // namespace sqf
