#include "terminfo/entry.hpp"

#include <algorithm>
#include <string>

#include "terminfo/parameters.hpp"
#include "terminfo/terminfo.hpp"

namespace sqf {

namespace {

// A capability whose expansion is too long for the values the presenter passes (rows,
// columns, colours up to 24 bits) counts as absent, so that its fallback is used.
void drop_overlong(TerminalDescription& d) {
  for (std::string& s : d.strings) {
    // Every string of a sound entry is short and sets no width: no expansion is needed.
    if (expansion_bounded(s)) continue;
    for (const int v : {0, 9999, 0xFFFFFF})
      if (!expand_within_limit(s, {v, v})) s.clear();
  }
}

}  // namespace

TerminalEntry read_entry(const char* term, const char* colorterm) {
  const std::string name = term == nullptr ? "" : term;
  TerminalEntry found;
  TerminalDescription& d = found.description;
  {
    // An empty name would make setupterm read TERM itself.
    CurrentTerminfo entry(name.empty() ? nullptr : name.c_str());
    if (entry.hardcopy()) {
      // A printing terminal: no fallback, the form is refused.
      d.term = name;
      d.hardcopy = true;
    } else if (name.empty() || !entry.loaded()) {
      d = conservative_ansi(name);
    } else {
      d.term = name;
      for (const auto& [cap, name_in_entry] : capabilities)
        d.set(cap, CurrentTerminfo::string_capability(std::string(name_in_entry)));
      for (const auto& [key_name, key] : key_capabilities()) {
        std::string bytes = CurrentTerminfo::string_capability(key_name);
        if (!bytes.empty()) found.keys.push_back({std::move(bytes), key});
      }
      d.auto_margins = CurrentTerminfo::flag_capability("am");
      d.newline_glitch = CurrentTerminfo::flag_capability("xenl");
      d.background_erase = CurrentTerminfo::flag_capability("bce");
      d.hardcopy = CurrentTerminfo::flag_capability("hc");
      d.xterm_extensions = CurrentTerminfo::flag_capability("XT");
      d.colours = std::max(0, CurrentTerminfo::number_capability("colors"));
      d.direct_colour = CurrentTerminfo::flag_capability("RGB") && d.colours >= (1 << 24);
      d.true_colour = CurrentTerminfo::flag_capability("Tc");
      d.acsc = CurrentTerminfo::string_capability("acsc");
      drop_overlong(d);
    }
  }
  // COLORTERM speaks for the emulator in front of us, but only of colours the entry has.
  if (d.colours >= 8 && colorterm_says_true_colour(colorterm)) d.true_colour = true;
  return found;
}

bool names_putty(std::string_view term) {
  return term.find("putty") != std::string_view::npos;
}

bool names_alacritty(std::string_view term) {
  return term.find("alacritty") != std::string_view::npos;
}

bool xterm_family(const TerminalDescription& description) {
  return description.xterm_extensions || description.term.starts_with("xterm");
}

}  // namespace sqf
