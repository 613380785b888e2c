#pragma once
// Keys and their decoding from the bytes a terminal sends.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sqf {

enum class KeyName : std::uint8_t {
  character,   // `code` holds a CP437 code typed at the keyboard (control codes included)
  literal,     // `code` is a byte read from standard input that is not the console
  unmappable,  // a typed character that code page 437 lacks (answered with the bell)
  bell,        // a byte of non-console input that only sounds the bell (254)
  up,
  down,
  left,
  right,
  home,
  end,
  insert,
  del,
  page_up,
  page_down,
  backspace,
  tab,
  back_tab,  // Shift-Tab
  enter,
  escape,
  function,  // F1-F12, `code` holds the number
  brk,       // Ctrl-Break
};

enum KeyMod : std::uint8_t { mod_none = 0, mod_shift = 1, mod_alt = 2, mod_ctrl = 4 };

struct Key {
  KeyName name = KeyName::character;
  std::uint8_t code = 0;
  std::uint8_t mods = mod_none;
  friend bool operator==(const Key&, const Key&) = default;
};

// A short readable name for test messages: "Ctrl-Left", "Char 0x41", "F5".
std::string describe(const Key& key);

// Push parser from terminal bytes to keys; no I/O and no clock of its own. The caller
// feeds each byte as it arrives and calls timeout() when no byte followed a partial
// sequence within `esc_timeout_ms`.
class KeyDecoder {
 public:
  static constexpr int esc_timeout_ms = 25;

  // The built-in table: the sequences of the common terminals, complete on its own.
  KeyDecoder();
  // Adds the key capabilities of the terminfo entry `term`; sequences the built-in
  // table knows keep their meaning. Does nothing for an unknown entry or no database.
  void add_terminfo(const char* term);
  // Adds one sequence unless it is already known (or is a prefix or extension of one).
  void add_sequence(std::string_view bytes, Key key);

  // Feeds one byte; complete keys are appended to `out`.
  void feed(std::uint8_t byte, std::vector<Key>& out);
  // The timer ran out: a partial sequence becomes what it is on its own (a lone Esc, an
  // Alt key) or is dropped.
  void timeout(std::vector<Key>& out);
  // A partial sequence waits for more bytes (the caller should arm the timer).
  bool pending() const { return !partial_.empty(); }

 private:
  struct Entry {
    std::string bytes;
    Key key;
  };
  std::vector<Entry> table_;
  std::string partial_;
};

}  // namespace sqf
