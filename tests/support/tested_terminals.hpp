#pragma once
// The terminfo entries the program is tested with, for every test that goes through them
// (the README names the same ones).

#include <array>
#include <ostream>
#include <string_view>

namespace sqf::test {

struct TestedTerminal {
  const char* term;
  int colours;  // as its entry says (0: none)
  // The character set the program writes there by default, as an iconv name for the test's
  // terminal; null for UTF-8.
  const char* charset = nullptr;
  friend void PrintTo(const TestedTerminal& t, std::ostream* out) { *out << t.term; }
};

inline constexpr std::array<TestedTerminal, 11> tested_terminals = {{
    {"xterm", 8},
    {"xterm-256color", 256},
    {"rxvt-unicode", 88},
    {"linux", 8},
    {"screen", 8},
    {"tmux-256color", 256},
    {"vt220", 0},
    {"putty", 8},
    {"konsole", 8},
    {"st-256color", 256},
    {"ansi", 8, "IBM437"},
}};

// The tested entry of that name; a name outside the list fails to compile.
consteval TestedTerminal tested_terminal(std::string_view term) {
  for (const TestedTerminal& t : tested_terminals)
    if (term == t.term) return t;
  throw "not a tested terminal";
}

}  // namespace sqf::test
