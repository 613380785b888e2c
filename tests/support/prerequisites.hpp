#pragma once
// What some tests need beyond the build: the terminfo entries that only Debian's
// ncurses-term has (putty, konsole, st-256color, ...) and the charmaps of the locales
// package. A test whose prerequisite is missing fails with one line that names the package
// (scripts/install-packages test installs them all).

#include <string>
#include <string_view>
#include <vector>

namespace sqf::test {

// The line a test fails with when the terminfo database lacks the entry `term`.
std::string missing_entry_line(std::string_view term);

// Whether a program started with `environment` (NAME=VALUE strings: TERMINFO, TERMINFO_DIRS
// and HOME are read as the terminfo library reads them) finds an entry for `term`.
bool has_terminfo_entry(std::string_view term, const std::vector<std::string>& environment);

// Empty when the locales package's charmap `charmap` and its en_US source are there; else
// the line to fail with.
std::string missing_charmap_line(std::string_view charmap);

}  // namespace sqf::test
