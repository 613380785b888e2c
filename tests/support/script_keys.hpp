#pragma once
// A key source that hands out scripted keys: line input and the form run on the screen model
// without a terminal.

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "io/standard_output.hpp"
#include "keys/key_source.hpp"
#include "keys/keys.hpp"
#include "screen/display.hpp"
#include "screen/screen.hpp"

namespace sqf::test {

struct ScriptStep {
  Key key;
  bool pause = false;  // no key is waiting until this one is typed
};

// Keystrokes in typing order. All of them are typed ahead unless a pause comes before.
struct Script {
  std::vector<ScriptStep> steps;
  bool pause_next = false;

  Script& press(Key key, int times = 1);
  Script& type(std::string_view chars, KeyName name = KeyName::character);
  Script& pause();
};

// Bytes typed one at a time as characters, none of them ahead of the wait that takes it.
Script keystrokes(std::string_view bytes);

class ScriptKeys : public KeySource {
 public:
  explicit ScriptKeys(const Script& script);
  // Also keeps the screen as it stands at every wait with no key typed ahead.
  explicit ScriptKeys(const Screen& screen);

  // Appends a script; a pause at the end of the previous one holds back its first key.
  void load(const Script& script);

  bool key_waiting() override;
  std::optional<Key> wait_key() override;
  // Drops the keys typed ahead: those before the next pause.
  void discard_typeahead() override;

  std::size_t taken() const { return next_; }
  bool exhausted() const { return next_ == steps_.size(); }
  const Key& last() const { return last_; }  // the key handed out last

  // Called at every wait, before its key is taken, with the number of keys taken so far.
  std::function<void(std::size_t taken)> on_wait;
  std::vector<Screen> pauses;  // with a screen: the screen at every wait with no key typed ahead
  std::size_t discarded = 0;   // keys dropped as typeahead
  int discards = 0;            // calls to drop them

 private:
  const Screen* screen_ = nullptr;
  std::vector<ScriptStep> steps_;
  std::size_t next_ = 0;
  bool pause_next_ = false;
  Key last_{};
};

// A display that counts how often it was asked to show the screen, and does `on_show`.
struct CountingDisplay : Display {
  void show() override {
    ++shown;
    if (on_show) on_show();
  }
  int shown = 0;
  std::function<void()> on_show;
};

}  // namespace sqf::test
