#pragma once
// The key strings of the terminfo entry that TERM names.

#include <vector>

#include "keys/keys.hpp"

namespace sqf {

// The entry's strings for the keys of the key map; none for an unknown entry or no
// database. Never prints.
std::vector<KeyString> terminfo_key_strings(const char* term);

// Whether TERM names one of PuTTY's entries ("putty", "putty-256color", "screen.putty" ...).
bool names_putty(const char* term);

}  // namespace sqf
