#pragma once
// How the tests expect the PC's text colours on a terminal: written out here rather than
// taken from screen/, since the tests check the program's own mapping.

#include <array>

namespace sqf::test {

// The terminal's palette index of each of the eight base colours: the PC counts blue 1
// before red 4 (and cyan 3 before brown 6), the terminal red 1 before blue 4.
inline constexpr std::array<int, 8> terminal_index{0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace sqf::test
