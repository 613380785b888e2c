#pragma once
// One terminfo entry, made current through ncurses' terminfo library (term.h alone: curses.h
// would define macros such as timeout() over our names).

#include <term.h>
#include <unistd.h>
// term.h names every capability as a macro; this one is also one of our key names.
#undef back_tab

#include <string>

namespace sqf {

// Loads `term` as the current terminfo entry for the lifetime of the object and puts the
// one that was current back afterwards, so that reading keys changes nothing else.
class CurrentTerminfo {
 public:
  explicit CurrentTerminfo(const char* term) : before_(cur_term) {
    int status = 0;
    // No descriptor: only the entry is wanted, and the library then reads no terminal
    // settings or size of its own (the console reads them once).
    const bool ok = setupterm(term, -1, &status) == 0;
    loaded_ = ok && status == 1;
    // A hardcopy entry is refused with an error value of its own; 0 (no such entry) and -1
    // (no database) are the other failures.
    hardcopy_ = !ok && status == 1;
    // The library refuses a generic entry as it refuses a name it does not have.
    generic_ = !ok && status == 0 && term != nullptr && in_database(term);
  }
  ~CurrentTerminfo() {
    TERMINAL* mine = set_curterm(before_);
    if (mine != nullptr && mine != before_) del_curterm(mine);
  }
  CurrentTerminfo(const CurrentTerminfo&) = delete;
  CurrentTerminfo& operator=(const CurrentTerminfo&) = delete;

  bool loaded() const { return loaded_; }
  bool hardcopy() const { return hardcopy_; }
  bool generic() const { return generic_; }
  // Whether the terminfo database holds an entry of that name, looked for where the library
  // looks: $TERMINFO, ~/.terminfo, $TERMINFO_DIRS, the system's folders; each in the folder
  // of the name's first letter or of its hexadecimal code.
  static bool in_database(const char* term);
  // The capability's string, empty when the entry lacks it.
  static std::string string_capability(const std::string& name) {
    const char* value = tigetstr(name.c_str());
    if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
    return value;
  }
  // The flag, false when the entry lacks it (or has it as another type).
  static bool flag_capability(const std::string& name) { return tigetflag(name.c_str()) > 0; }
  // The number, -1 when the entry lacks it.
  static int number_capability(const std::string& name) {
    const int value = tigetnum(name.c_str());
    return value < 0 ? -1 : value;
  }

 private:
  TERMINAL* before_;
  bool loaded_ = false;
  bool hardcopy_ = false;
  bool generic_ = false;
};

}  // namespace sqf
