#pragma once
// Drawing one row of a surface the cheapest way the terminal allows.

#include <span>

#include "drawing/composer.hpp"
#include "screen/screen.hpp"

namespace sqf {

// One row of a surface as the terminal shows it: a view of the surface's own cells, which
// drawing the row brings up to date.
struct RowShown {
  std::span<Cell> cells;
  std::span<char> known;    // false: the terminal's cell is not known to match `cells`
  bool tail_dirty = false;  // the cells beyond the grid need erasing
};

// Draws one row the cheapest way: cell by cell, or by shifting its tail when the terminal's
// line ends with the grid (so nothing is pushed into or pulled from columns beyond it).
void draw_row(Composer& frame, const Geometry& g, int row, std::span<const Cell> want,
              RowShown& shown);

}  // namespace sqf
