#pragma once
// The screen model as the tests read it and set it up.

#include <string>

#include "screen/screen.hpp"

namespace sqf::test {

// The codes of a row's cells, every column.
inline std::string row_text(const Screen& s, int row) {
  std::string text;
  for (int c = 1; c <= s.columns(); ++c) text += static_cast<char>(s.cell(row, c).code);
  return text;
}

// The same as the screen shows it: blanks at the right end do not show.
inline std::string trimmed_row_text(const Screen& s, int row) {
  const std::string text = row_text(s, row);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// The form's tall screen as the start-up leaves it: 80 x 43, cleared, the cursor shown.
inline void tall_screen_with_text(Screen& s) {
  s.set_screen_size(80, 43);
  s.set_cursor_shape(1, 7);
  s.clear_screen();
}

}  // namespace sqf::test
