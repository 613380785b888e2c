/*
 * Builds CSI sequences as strings, with their numbers in decimal.
 */
#include "terminal/escapes.hpp"

namespace sqf::esc {
std::string counted(int n, char final) {
  std::string s(csi);
  // A count of 1 is the default and stays unwritten: 5 with 'A' gives ESC [5A, 1 gives ESC [A.
  if (n != 1) s += std::to_string(n);
  s += final;
  return s;
}

std::string resize_window(int columns, int rows) {
  return std::string(csi) + std::to_string(window_resize) + ';' + std::to_string(rows) + ';' +
         std::to_string(columns) + window_op;
}

std::string margins(int top, int bottom) {
  return std::string(csi) + std::to_string(top) + ';' + std::to_string(bottom) + scroll_margins;
}

}  // namespace sqf::esc
