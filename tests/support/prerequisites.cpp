/*
 * Looks on disk for the terminfo entries and charmaps that tests depend on and words the line for
 * a missing one. The terminfo search uses the environment meant for the tested program, not the
 * test's own, and stops at the first folder with a readable entry. The charmap check returns its
 * message directly, so an empty string means success.
 */
#include "support/prerequisites.hpp"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace sqf::test {
namespace {

constexpr std::string_view install_all = "scripts/install-packages test installs it";

// The first match wins, and an unset variable looks the same as an empty one.
std::string value_of(const std::vector<std::string>& environment, std::string_view name) {
  const std::string prefix = std::string(name) + "=";
  for (const std::string& e : environment)
    if (e.starts_with(prefix)) return e.substr(prefix.size());
  return "";
}

// The entry's file in a terminfo folder: under its first letter, or that letter's hex code
// (the layout of systems whose file names ignore case).
bool folder_has(const std::filesystem::path& folder, std::string_view term) {
  // Room for two digits and the final null: 'x' gives "78". The cast to unsigned char keeps bytes
  // above 0x7f from growing into more digits by sign extension.
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(term.front()));
  return ::access((folder / std::string(1, term.front()) / term).c_str(), R_OK) == 0 ||
         ::access((folder / hex / term).c_str(), R_OK) == 0;
}

}  // namespace

std::string missing_entry_line(std::string_view term) {
  return "no terminfo entry " + std::string(term) + ": install the package ncurses-term (" +
         std::string(install_all) + ")";
}

bool has_terminfo_entry(std::string_view term, const std::vector<std::string>& environment) {
  // folder_has takes the first letter with front(), which needs a non-empty name.
  if (term.empty()) return false;
  constexpr std::string_view system_folders[] = {"/etc/terminfo", "/lib/terminfo",
                                                 "/usr/share/terminfo", "/usr/lib/terminfo"};
  std::vector<std::string> folders;
  if (const std::string own = value_of(environment, "TERMINFO"); !own.empty())
    folders.push_back(own);
  if (const std::string home = value_of(environment, "HOME"); !home.empty())
    folders.push_back(home + "/.terminfo");
  const std::string dirs = value_of(environment, "TERMINFO_DIRS");
  // Empty parts add no folder: "/a::/b" gives /a and /b.
  for (std::size_t start = 0; start < dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    if (end > start) folders.push_back(dirs.substr(start, end - start));
    start = end + 1;
  }
  for (std::string_view f : system_folders) folders.emplace_back(f);
  for (const std::string& f : folders)
    if (folder_has(f, term)) return true;
  return false;
}

std::string missing_charmap_line(std::string_view charmap) {
  const std::filesystem::path i18n = "/usr/share/i18n";
  const std::filesystem::path map = i18n / "charmaps" / charmap;
  // The charmap may be installed plain or gzipped, and either will do.
  const bool has_map =
      std::filesystem::exists(map) || std::filesystem::exists(map.string() + ".gz");
  if (has_map && std::filesystem::exists(i18n / "locales" / "en_US")) return "";
  return "no charmap " + std::string(charmap) + " for localedef: install the package locales (" +
         std::string(install_all) + ")";
}

}  // namespace sqf::test
