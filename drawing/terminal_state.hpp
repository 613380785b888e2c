#pragma once
// What the program knows of the terminal's cursor and pen between the bytes it writes.

#include <cstdint>

#include "drawing/cursor_coordinate.hpp"

namespace sqf {

struct CursorAt {
  CursorCoordinate row = 1;  // unknown on a fresh alternate screen
  CursorCoordinate column;   // unknown at the anchor and after unpredictable moves
};

enum class Pen : std::uint8_t { unknown, terminal_default, attribute };

struct PenState {
  Pen kind = Pen::unknown;
  std::uint8_t attribute = 0;
};

}  // namespace sqf
