/*
 * Turns TERM and COLORTERM into a TerminalDescription, from the terminfo entry where one loads and
 * otherwise from a small built-in ANSI set. Expansion then works on the strings stored there, so
 * later callers need no loaded entry.
 */
#include "terminal/description.hpp"

#include <algorithm>

#include "terminal/parameters.hpp"
#include "terminal/terminfo.hpp"

namespace sqf {

std::string TerminalDescription::expand(Cap c, std::initializer_list<int> params) const {
  const std::string& s = string(c);
  if (s.empty()) return {};
  // A string containing % takes the full expansion even without parameters, since an escape such
  // as %% still has to be resolved.
  if (params.size() == 0 && s.find('%') == std::string::npos) return without_padding(s);
  return expand_parameters(s, params);
}

std::string TerminalDescription::refusal() const {
  return "the terminal (TERM=" + term + ") cannot place the cursor";
}

bool colorterm_says_true_colour(const char* colorterm) {
  if (colorterm == nullptr) return false;
  const std::string_view value = colorterm;
  // The match is exact and case-sensitive: "TrueColor" or "1" counts as no.
  return value == "truecolor" || value == "24bit";
}

TerminalDescription conservative_ansi(std::string_view term) {
  TerminalDescription d;
  d.term = term;
  d.built_in = true;
  // %i makes both parameters one-based: row 0, column 4 becomes ESC[1;5H.
  d.set(Cap::cup, "\x1b[%i%p1%d;%p2%dH");
  d.set(Cap::cr, "\r");
  d.set(Cap::ind, "\n");
  d.set(Cap::el, "\x1b[K");
  d.set(Cap::ed, "\x1b[J");
  d.set(Cap::csr, "\x1b[%i%p1%d;%p2%dr");
  d.set(Cap::sgr0, "\x1b[0m");
  d.set(Cap::bold, "\x1b[1m");
  // The number follows the 3 directly, so only 0 to 7 fit: 1 gives 31, but 8 would give 38, which
  // introduces an extended colour.
  d.set(Cap::setaf, "\x1b[3%p1%dm");
  d.set(Cap::setab, "\x1b[4%p1%dm");
  d.set(Cap::bel, "\a");
  d.colours = 8;
  // Autowrap that cannot be switched off and may scroll at the bottom-right cell.
  d.auto_margins = true;
  return d;
}

TerminalDescription read_description(const char* term, const char* colorterm) {
  const std::string name = term == nullptr ? "" : term;
  TerminalDescription d;
  {
    // An empty name would make setupterm read TERM itself.
    TerminfoEntry entry(name.empty() ? nullptr : name.c_str());
    if (name.empty() || !entry.loaded()) {
      d = conservative_ansi(name);
    } else {
      d.term = name;
      for (std::size_t i = 0; i < cap_count; ++i)
        d.strings[i] = TerminfoEntry::string_capability(std::string(cap_names[i]));
      d.auto_margins = TerminfoEntry::flag_capability("am");
      d.newline_glitch = TerminfoEntry::flag_capability("xenl");
      d.background_erase = TerminfoEntry::flag_capability("bce");
      d.hardcopy = TerminfoEntry::flag_capability("hc");
      d.xterm_extensions = TerminfoEntry::flag_capability("XT");
      // A missing number is reported as negative, and becomes 0 colours.
      d.colours = std::max(0, TerminfoEntry::number_capability("colors"));
      // RGB alone is not enough: a 256-colour entry with the flag stays indexed.
      d.direct_colour = TerminfoEntry::flag_capability("RGB") && d.colours >= (1 << 24);
      d.true_colour = TerminfoEntry::flag_capability("Tc");
      d.acsc = TerminfoEntry::string_capability("acsc");
    }
  }
  // COLORTERM speaks for the emulator in front of us, but only of colours the entry has.
  if (d.colours >= 8 && colorterm_says_true_colour(colorterm)) d.true_colour = true;
  return d;
}

}  // namespace sqf
