#include "drawing/row_drawing.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

namespace sqf {

namespace {

bool erasable(const Cell& cell) {
  return cell.code == 0x20 || cell.code == 0;
}

int first_difference(std::span<const Cell> want, const RowShown& shown, int width) {
  for (int c = 0; c < width; ++c)
    if (!shown.known[c] || shown.cells[c] != want[c]) return c;
  return -1;
}

// Blanks from `c` on, erased rather than written when that is shorter; returns the
// index after the cells it took care of, or c when writing them is cheaper.
int erase_run(Composer& frame, const Geometry& g, int row, int c, std::span<const Cell> want,
              RowShown& shown) {
  const Dialect& dialect = frame.dialect();
  const int width = g.drawable_columns;
  if (!erasable(want[c]) || !dialect.erase_fits(want[c].attribute)) return c;
  int end = c;
  int last_differing = c;
  while (end < width && want[end] == want[c]) {
    if (!shown.known[end] || shown.cells[end] != want[end]) last_differing = end;
    ++end;
  }
  const int writing = last_differing - c + 1;  // a blank's glyph is one byte
  // An el that resets the pen (scoansi's) erases in the default colours, not the pen's.
  const bool whole_line = end == width && width == g.term_columns && dialect.has(Cap::el) &&
                          !dialect.resets_pen(Cap::el);
  // After an erase the cursor stays, so the next cell drawn needs a move: count a short one.
  // An erase is a byte and a count at least: a shorter run is cheaper written.
  constexpr std::size_t next_move = 4;
  constexpr int min_erase_cost = 2 + static_cast<int>(next_move);
  std::size_t cost = 0;
  int erased_to = 0;
  std::string erase;
  if (whole_line) {
    cost = dialect.str(Cap::el).size();
    erased_to = end;
  } else if (dialect.has(Cap::ech) && writing > min_erase_cost) {
    erase = dialect.param(Cap::ech, writing);
    cost = erase.size() + next_move;
    erased_to = last_differing + 1;
  }
  if (erased_to == 0 || cost >= static_cast<std::size_t>(writing)) return c;
  frame.move_to(row, c + 1);
  frame.pen_to(want[c].attribute);
  if (whole_line)
    frame.cap(Cap::el);
  else
    frame.raw(erase);
  for (int k = c; k < erased_to; ++k) {
    shown.cells[k] = want[k];
    shown.known[k] = true;
  }
  return erased_to;
}

// Writes every cell of the row that differs, taking the cursor there by a move or, when
// cheaper, by writing the unchanged cells between again.
void draw_row_cells(Composer& frame, const Geometry& g, int row, std::span<const Cell> want,
                    RowShown& shown) {
  const Dialect& dialect = frame.dialect();
  const int width = g.drawable_columns;
  // Where writing the bottom-right cell would scroll the screen.
  const bool corner_row = g.wraps && !dialect.description.newline_glitch && row == g.term_rows &&
                          width == g.term_columns;
  // An erase declined for a run of equal cells is declined for the rest of it too (fewer
  // cells to write, the erase no cheaper), so the run is not looked at again: each look scans
  // the run to its end.
  int declined_to = 0;
  for (int c = 0; c < width; ++c) {
    if (shown.known[c] && shown.cells[c] == want[c]) continue;
    if (c >= declined_to) {
      if (const int after = erase_run(frame, g, row, c, want, shown); after > c) {
        c = after - 1;
        continue;
      }
      declined_to = c + 1;
      while (declined_to < width && want[declined_to] == want[c]) ++declined_to;
    }
    const int column = c + 1;
    if (corner_row && column == width) {
      // Written one cell to the left and pushed into place by an inserted blank; where the
      // terminal cannot insert, it keeps what it shows there.
      if (width >= 2 && (dialect.has(Cap::ich1) || dialect.has(Cap::ich))) {
        frame.move_to(row, column - 1);
        frame.put(want[c]);
        frame.move_to(row, column - 1);
        frame.raw(dialect.has(Cap::ich1) ? dialect.str(Cap::ich1) : dialect.param(Cap::ich, 1));
        frame.put(want[c - 1]);
        shown.cells[c - 1] = want[c - 1];
        shown.known[c - 1] = true;
        shown.cells[c] = want[c];
        shown.known[c] = true;
      }
      // Else the record keeps what it knew of the cell, so that a scroll moving the cell up
      // draws it in its new row.
      continue;
    }
    bool rewrote = false;
    if (frame.row() == row && frame.column() && *frame.column() < column &&
        frame.pen().kind == Pen::attribute) {
      std::size_t gap_bytes = 0;
      bool same_pen = true;
      for (int k = *frame.column() - 1; k < c && same_pen; ++k) {
        same_pen = shown.known[k] && want[k].attribute == frame.pen().attribute;
        gap_bytes += dialect.glyphs[want[k].code].length;
      }
      if (same_pen && gap_bytes <= frame.move_bytes(row, column).size()) {
        for (int k = *frame.column() - 1; k < c; ++k) frame.put(want[k]);
        rewrote = true;
      }
    }
    if (!rewrote) frame.move_to(row, column);
    frame.put(want[c]);
    shown.cells[c] = want[c];
    shown.known[c] = true;
  }
  if (shown.tail_dirty) {
    if (g.term_columns > g.grid_columns) {
      frame.move_to(row, g.grid_columns + 1);
      frame.erase_to_line_end();
    }
    shown.tail_dirty = false;
  }
}

// Whether the row's change is its cells from `p` on shifted by `k` (right when k > 0).
bool is_shift(std::span<const Cell> want, const RowShown& shown, int width, int p, int k) {
  if (k > 0) {
    for (int j = p + k; j < width; ++j)
      if (want[j] != shown.cells[j - k]) return false;
  } else {
    for (int j = p; j < width + k; ++j)
      if (want[j] != shown.cells[j - k]) return false;
  }
  return true;
}

constexpr int max_shift = 16;

// A row of its own for trying one way of drawing it.
struct RowCopy {
  explicit RowCopy(const RowShown& row)
      : cells(row.cells.begin(), row.cells.end()),
        known(row.known.begin(), row.known.end()),
        shown{cells, known, row.tail_dirty} {}
  RowCopy(const RowCopy&) = delete;  // `shown` views the copy's own vectors
  RowCopy& operator=(const RowCopy&) = delete;

  void copy_to(RowShown& row) const {
    std::copy(cells.begin(), cells.end(), row.cells.begin());
    std::copy(known.begin(), known.end(), row.known.begin());
    row.tail_dirty = shown.tail_dirty;
  }

  std::vector<Cell> cells;
  std::vector<char> known;
  RowShown shown;
};

// Moves the row's cells by inserting (k > 0) or deleting (k < 0) characters at column
// p + 1; the cells that come in are unknown until drawn. False when the terminal cannot.
bool shift_cells(Composer& frame, int row, int p, int k, int width, RowShown& shown) {
  const Dialect& dialect = frame.dialect();
  const std::optional<std::string> bytes =
      k > 0 ? dialect.repeated(Cap::ich1, Cap::ich, k) : dialect.repeated(Cap::dch1, Cap::dch, -k);
  if (!bytes) return false;
  frame.move_to(row, p + 1);
  frame.raw(*bytes);
  if (k > 0) {
    for (int j = width - 1; j >= p + k; --j) shown.cells[j] = shown.cells[j - k];
    for (int j = p; j < p + k; ++j) shown.known[j] = false;
  } else {
    for (int j = p; j < width + k; ++j) shown.cells[j] = shown.cells[j - k];
    for (int j = width + k; j < width; ++j) shown.known[j] = false;
  }
  return true;
}

}  // namespace

void draw_row(Composer& frame, const Geometry& g, int row, std::span<const Cell> want,
              RowShown& shown) {
  const int width = g.drawable_columns;
  const int p = first_difference(want, shown, width);
  // A shift moves the terminal's whole line: only where it ends with the grid.
  // One differing cell costs less drawn in place than any shift, which writes a sequence and
  // at least the cell it brings in (a character typed at the end of a line).
  const auto second_difference = [&] {
    for (int c = p + 1; c < width; ++c)
      if (!shown.known[c] || shown.cells[c] != want[c]) return true;
    return false;
  };
  const bool shiftable =
      p >= 0 && g.term_columns == g.grid_columns &&
      std::all_of(shown.known.begin(), shown.known.end(), [](bool k) { return k; }) &&
      second_difference();
  // The shortest shift each way that explains the change, if any.
  std::array<int, 2> shifts{};
  std::size_t shift_count = 0;
  if (shiftable) {
    for (int sign : {1, -1}) {
      for (int n = 1; n <= max_shift && p + n < width; ++n) {
        if (!is_shift(want, shown, width, p, sign * n)) continue;
        shifts[shift_count++] = sign * n;
        break;
      }
    }
  }
  // Most changes are no shift: drawn in place.
  if (shift_count == 0) {
    draw_row_cells(frame, g, row, want, shown);
    return;
  }
  // Each way is composed apart from the bytes before it, on a copy of the row, and the
  // shortest one kept.
  std::string before = std::move(frame.out);
  frame.out.clear();
  Composer best = frame;
  auto best_row = std::make_unique<RowCopy>(shown);
  draw_row_cells(best, g, row, want, best_row->shown);
  for (std::size_t i = 0; i < shift_count; ++i) {
    Composer trial = frame;
    auto trial_row = std::make_unique<RowCopy>(shown);
    if (!shift_cells(trial, row, p, shifts[i], width, trial_row->shown)) continue;
    draw_row_cells(trial, g, row, want, trial_row->shown);
    if (trial.out.size() < best.out.size())
      best = std::move(trial), best_row = std::move(trial_row);
  }
  frame = std::move(best);
  best_row->copy_to(shown);
  before += frame.out;
  frame.out = std::move(before);
}

}  // namespace sqf
