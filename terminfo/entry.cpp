#include "terminfo/entry.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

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

// Where the library looks when $TERMINFO_DIRS names none (ncurses' default list on Debian
// and most systems).
constexpr std::string_view system_folders[] = {"/etc/terminfo", "/lib/terminfo",
                                               "/usr/share/terminfo", "/usr/lib/terminfo"};

// A file that starts with the magic number of a compiled entry (0432, or 01036 for 32-bit
// numbers), little-endian.
bool compiled_entry(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char magic[2] = {};
  const bool read_two = ::read(fd, magic, 2) == 2;
  ::close(fd);
  const int number = magic[0] | (magic[1] << 8);
  return read_two && (number == 0432 || number == 01036);
}

bool holds_entry(const std::string& folder, const std::string& term) {
  if (folder.empty()) return false;
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(term[0]));
  for (const std::string& sub : {std::string(1, term[0]), std::string(hex)})
    if (compiled_entry(folder + '/' + sub + '/' + term)) return true;
  return false;
}

}  // namespace

bool CurrentTerminfo::in_database(const char* term) {
  const std::string name = term;
  if (name.empty() || name.find('/') != std::string::npos) return false;
  const auto system = [&] {
    return std::any_of(std::begin(system_folders), std::end(system_folders),
                       [&](std::string_view f) { return holds_entry(std::string(f), name); });
  };
  if (const char* own = std::getenv("TERMINFO"); own != nullptr && holds_entry(own, name))
    return true;
  if (const char* home = std::getenv("HOME");
      home != nullptr && holds_entry(std::string(home) + "/.terminfo", name))
    return true;
  if (const char* dirs = std::getenv("TERMINFO_DIRS"); dirs != nullptr) {
    const std::string list = dirs;
    for (std::size_t start = 0; start <= list.size();) {
      const std::size_t end = std::min(list.find(':', start), list.size());
      if (holds_entry(list.substr(start, end - start), name)) return true;
      start = end + 1;
    }
  }
  return system();
}

TerminalEntry read_entry(const char* term, const char* colorterm) {
  const std::string name = term == nullptr ? "" : term;
  TerminalEntry found;
  TerminalDescription& d = found.description;
  {
    // An empty name would make setupterm read TERM itself.
    CurrentTerminfo entry(name.empty() ? nullptr : name.c_str());
    if (entry.hardcopy() || entry.generic()) {
      // A printing terminal or a line type: no fallback, the form is refused.
      d.term = name;
      d.hardcopy = entry.hardcopy();
      d.generic = entry.generic();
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
      d.identify = CurrentTerminfo::string_capability("u9");
      drop_overlong(d);
    }
  }
  // COLORTERM speaks for the emulator in front of us, but only of colours the entry has.
  // Its 24-bit colours are SGR sequences: only for a terminal that speaks ANSI.
  if (d.colours >= 8 && d.speaks_ansi() && colorterm_says_true_colour(colorterm))
    d.true_colour = true;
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
