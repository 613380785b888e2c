#pragma once
// Where keystrokes come from: the terminal, standard input, or a test script.

#include <optional>

#include "keys/keys.hpp"

namespace sqf {

// The key queue as line input and the end pause see it.
class KeySource {
 public:
  virtual ~KeySource() = default;
  // Whether a key can be taken without waiting.
  virtual bool key_waiting() = 0;
  // Waits for the next key; whoever waits shows the screen first (see screen/display.hpp).
  // nullopt: the input has ended (standard input that is not the console).
  virtual std::optional<Key> wait_key() = 0;
  // Drops every key typed ahead.
  virtual void discard_typeahead() = 0;
};

}  // namespace sqf
