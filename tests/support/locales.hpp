#pragma once
// Locales of other character sets for a test run, built by the test itself: localedef writes
// them into a folder of the test's own, which LOCPATH then names, so no root is needed.

#include <filesystem>
#include <string>
#include <string_view>

namespace sqf::test {

// Builds en_US in the character map `charmap` (IBM437, ISO-8859-1, ...) into `folder` and
// returns the locale's name for LANG or LC_ALL (with LOCPATH=folder). Throws when it cannot:
// without the locales package (its charmaps and locale sources) with the one line that
// names it.
std::string build_locale(const std::filesystem::path& folder, std::string_view charmap);

}  // namespace sqf::test
