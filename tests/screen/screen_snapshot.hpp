/*
 * Copies a screen's cells and state into a plain value, so that two moments can be compared with
 * ==.
 */
#pragma once
// Everything a caller can see of the screen model, to prove that a refusal changed nothing.

#include <vector>

#include "screen/screen.hpp"

namespace sqf::test_support {

// Both functions below fill this by position: a field moved or added here must move in both lists,
// and two swapped ints would still compile.
struct Snapshot {
  int columns, rows;
  std::vector<Cell> cells;
  int cursor_row, cursor_column, viewport_top, viewport_bottom;
  int foreground, background;
  std::uint8_t attribute;
  bool visible_flag, key_line;
  CursorShape normal, insert;
  CursorView view;
  bool touched;
  int startup_columns, startup_rows;
  // Compares every field, the cells one by one, so a new field joins by itself.
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// The same into a snapshot kept from before, its cells' storage reused.
inline void snapshot_into(Snapshot& out, const Screen& s) {
  // Moved out first to keep its buffer: assign allocates only when the cells outgrow it, as from
  // 80 x 25 (2000) to 80 x 43 (3440).
  std::vector<Cell> cells = std::move(out.cells);
  cells.assign(s.cells().begin(), s.cells().end());
  // Replaces every field, so nothing of the earlier snapshot remains.
  out = {s.columns(),         s.rows(),          std::move(cells),        s.cursor_row(),
         s.cursor_column(),   s.viewport_top(),  s.viewport_bottom(),     s.foreground(),
         s.background(),      s.attribute(),     s.cursor_visible_flag(), s.key_line_flag(),
         s.normal_cursor(),   s.insert_cursor(), s.cursor_view(),         s.touched(),
         s.startup_columns(), s.startup_rows()};
}

Snapshot snapshot(const Screen& s) {
  return {s.columns(),
          s.rows(),
          {s.cells().begin(), s.cells().end()},
          s.cursor_row(),
          s.cursor_column(),
          s.viewport_top(),
          s.viewport_bottom(),
          s.foreground(),
          s.background(),
          s.attribute(),
          s.cursor_visible_flag(),
          s.key_line_flag(),
          s.normal_cursor(),
          s.insert_cursor(),
          s.cursor_view(),
          s.touched(),
          s.startup_columns(),
          s.startup_rows()};
}

}  // namespace sqf::test_support
