#pragma once
// read_line: one line typed and edited in place on the text screen.

#include <functional>
#include <string>

#include "console/key_source.hpp"
#include "console/screen.hpp"

namespace sqf {

class LineInput {
 public:
  static constexpr std::size_t max_length = 255;
  static constexpr std::size_t group_size = 16;

  // `on_break` ends the program (the break exit); it must not return.
  LineInput(Screen& screen, KeySource& keys, StandardOutput& out, std::function<void()> on_break)
      : screen_(screen), keys_(keys), out_(out), on_break_(std::move(on_break)) {}

  // Reads one line. Raises error 62 when non-console input ends before a CR.
  std::string read_line();

 private:
  Screen& screen_;
  KeySource& keys_;
  StandardOutput& out_;
  std::function<void()> on_break_;
};

}  // namespace sqf
