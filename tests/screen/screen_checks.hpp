#pragma once
// What the screen model's tests share: rows read back, the form's tall screen, refusals.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "errors/errors.hpp"
#include "screen/screen.hpp"
#include "screen/screen_snapshot.hpp"
#include "support/raised.hpp"
#include "support/screen_text.hpp"

namespace sqf::screen_checks {

using test_support::Snapshot;
using test_support::snapshot;

using test::row_text;

inline std::string blank_row(int columns = 80) {
  return std::string(static_cast<std::size_t>(columns), ' ');
}

inline bool row_attributes_are(const Screen& s, int row, std::uint8_t attribute) {
  for (int c = 1; c <= s.columns(); ++c)
    if (s.cell(row, c).attribute != attribute) return false;
  return true;
}

// The form's screen: 80 x 43 on a display that can show it.
inline Screen tall_screen() {
  Screen s;
  s.set_size_check([](int, int) { return true; });
  s.set_screen_size(80, 43);
  return s;
}

inline void expect_error_5(const std::function<void()>& op) {
  EXPECT_EQ(test::raised(op), err::illegal_function_call) << "(0: not refused)";
}

inline void expect_cursor(const Screen& s, int row, int column) {
  EXPECT_EQ(s.cursor_row(), row);
  EXPECT_EQ(s.cursor_column(), column);
}

}  // namespace sqf::screen_checks
