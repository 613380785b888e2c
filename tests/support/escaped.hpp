#pragma once
// Bytes as a test's message shows them: Esc as \E, other controls and bytes from 7Fh as \xNN.

#include <cstdio>
#include <string>
#include <string_view>

namespace sqf::test {

inline std::string escaped(std::string_view bytes) {
  std::string text;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0x1b) {
      text += "\\E";
    } else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      text += hex;
    } else {
      text += ch;
    }
  }
  return text;
}

}  // namespace sqf::test
