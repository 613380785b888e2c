/*
 * Formats the sequences whose numbers vary; rows go out before columns, so resize_window(80, 25)
 * gives CSI 8;25;80t, the reverse of the parameters.
 */
#include "drawing/escapes.hpp"

namespace sqf::esc {

std::string resize_window(int columns, int rows) {
  return std::string(csi) + "8;" + std::to_string(rows) + ';' + std::to_string(columns) + 't';
}

std::string rgb_colour(bool foreground, int red, int green, int blue) {
  return std::string(csi) + (foreground ? "38;2;" : "48;2;") + std::to_string(red) + ';' +
         std::to_string(green) + ';' + std::to_string(blue) + 'm';
}

}  // namespace sqf::esc
