#pragma once
// xterm's window-size request, CSI 8 ; rows ; columns t, found in what a program wrote.

#include <cctype>
#include <cstddef>
#include <string_view>

namespace sqf::test {

// Whether the output holds a window-size request of any size (a cursor move to row 8 also
// starts with CSI 8;, so the whole form is matched).
inline bool asks_window_size(std::string_view output) {
  constexpr std::string_view start = "\x1b[8;";
  for (std::size_t at = output.find(start); at != std::string_view::npos;
       at = output.find(start, at + 1)) {
    std::size_t i = at + start.size();
    const auto digits = [&] {
      const std::size_t first = i;
      while (i < output.size() && std::isdigit(static_cast<unsigned char>(output[i]))) ++i;
      return i > first;
    };
    if (digits() && i < output.size() && output[i++] == ';' && digits() && i < output.size() &&
        output[i] == 't')
      return true;
  }
  return false;
}

}  // namespace sqf::test
