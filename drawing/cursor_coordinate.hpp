#pragma once
// A row or column of the terminal's cursor as the presenter knows it, or unknown.

#include <optional>

namespace sqf {

// Not std::optional<int>: for `from && *from == to` GCC's optimiser may compare an empty
// optional's value before its flag (the result is the same), and memcheck then reports a
// jump on an uninitialised value. Here the value is always initialised, 0 while unknown, so
// a run under valgrind reports real faults only.
class CursorCoordinate {
 public:
  // Implicit, as std::optional's: `= 1`, `= std::nullopt` and `= {row, column}` read the same.
  constexpr CursorCoordinate() = default;
  constexpr CursorCoordinate(std::nullopt_t) {}
  constexpr CursorCoordinate(int value) : value_(value), known_(true) {}

  constexpr explicit operator bool() const { return known_; }
  constexpr int operator*() const { return value_; }
  constexpr void reset() { *this = {}; }

  friend constexpr bool operator==(CursorCoordinate a, int b) { return a.known_ && a.value_ == b; }

 private:
  int value_ = 0;
  bool known_ = false;
};

}  // namespace sqf
