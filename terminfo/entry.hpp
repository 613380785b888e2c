#pragma once
// The terminfo entry that TERM names, read in one pass: the description the presenter
// composes from and the strings of the keys the key decoder knows.

#include <string_view>
#include <vector>

#include "keys/keys.hpp"
#include "terminfo/description.hpp"

namespace sqf {

struct TerminalEntry {
  TerminalDescription description;
  std::vector<KeyString> keys;  // none for the built-in description
};

// Reads TERM's entry through libtinfo (never printing, never exiting), with COLORTERM;
// the built-in description when there is no usable entry.
TerminalEntry read_entry(const char* term, const char* colorterm);

// Whether TERM names one of PuTTY's entries ("putty", "putty-256color", "screen.putty" ...).
bool names_putty(std::string_view term);
// Whether TERM names alacritty, which sends LF for the keypad's Enter in both keypad modes.
bool names_alacritty(std::string_view term);
// Whether the entry is of the xterm family (XT, or a name starting with "xterm"): only those
// are sent a control string (the Linux console takes ESC P for a palette change).
bool xterm_family(const TerminalDescription& description);

}  // namespace sqf
