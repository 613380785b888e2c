/*
 * Looks up the key map's capabilities in a terminfo entry, pairing each string found with its key,
 * and recognises PuTTY by a substring of the name.
 */
#include "terminal/terminfo_keys.hpp"

#include <string_view>

#include "terminal/terminfo.hpp"

namespace sqf {

std::vector<KeyString> terminfo_key_strings(const char* term) {
  std::vector<KeyString> found;
  // Given a null name, setupterm would read TERM itself.
  if (term == nullptr || *term == '\0') return found;
  TerminfoEntry entry(term);
  if (!entry.loaded()) return found;
  for (const auto& [name, key] : key_capabilities()) {
    std::string bytes = TerminfoEntry::string_capability(name);
    if (!bytes.empty()) found.push_back({std::move(bytes), key});
  }
  return found;
}

bool names_putty(const char* term) {
  return term != nullptr && std::string_view(term).find("putty") != std::string_view::npos;
}

}  // namespace sqf
