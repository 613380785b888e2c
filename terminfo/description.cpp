#include "terminfo/description.hpp"

#include "terminfo/parameters.hpp"

namespace sqf {

std::string TerminalDescription::expand(Cap c, std::initializer_list<int> params) const {
  const std::string& s = string(c);
  if (s.empty()) return {};
  // Strings that take no parameters are sent as written, as curses does (tek4107's sgr0
  // holds ESC % ! 1, its own command): only their padding goes.
  if (params.size() == 0) return without_padding(s);
  return expand_parameters(s, params);
}

std::string TerminalDescription::refusal() const {
  return "the terminal (TERM=" + term + ") cannot place the cursor";
}

bool colorterm_says_true_colour(const char* colorterm) {
  if (colorterm == nullptr) return false;
  const std::string_view value = colorterm;
  return value == "truecolor" || value == "24bit";
}

TerminalDescription conservative_ansi(std::string_view term) {
  TerminalDescription d;
  d.term = term;
  d.built_in = true;
  d.set(Cap::cup, "\x1b[%i%p1%d;%p2%dH");
  d.set(Cap::cr, "\r");
  d.set(Cap::ind, "\n");
  d.set(Cap::el, "\x1b[K");
  d.set(Cap::ed, "\x1b[J");
  d.set(Cap::csr, "\x1b[%i%p1%d;%p2%dr");
  d.set(Cap::sgr0, "\x1b[0m");
  d.set(Cap::bold, "\x1b[1m");
  d.set(Cap::setaf, "\x1b[3%p1%dm");
  d.set(Cap::setab, "\x1b[4%p1%dm");
  d.set(Cap::bel, "\a");
  d.colours = 8;
  // Autowrap that cannot be switched off and may scroll at the bottom-right cell.
  d.auto_margins = true;
  return d;
}

}  // namespace sqf
