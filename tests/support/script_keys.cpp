/*
 * Scripts are built as steps, each a key with a mark saying whether it counts as typed ahead.
 * ScriptKeys copies them and walks an index through them, which taking and discarding keys both
 * advance. A pause with no key after it is carried over to the next key added.
 */
#include "support/script_keys.hpp"

namespace sqf::test {

Script& Script::press(Key key, int times) {
  for (int i = 0; i < times; ++i) {
    steps.push_back({key, pause_next});
    pause_next = false;
  }
  return *this;
}

Script& Script::type(std::string_view chars, KeyName name) {
  for (char c : chars) press(Key{name, static_cast<std::uint8_t>(c)});
  return *this;
}

Script& Script::pause() {
  pause_next = true;
  return *this;
}

Script keystrokes(std::string_view bytes) {
  Script script;
  for (char c : bytes) script.pause().type(std::string_view(&c, 1));
  return script;
}

ScriptKeys::ScriptKeys(const Script& script) {
  load(script);
}

ScriptKeys::ScriptKeys(const Screen& screen) : screen_(&screen) {}

void ScriptKeys::load(const Script& script) {
  for (ScriptStep step : script.steps) {
    step.pause = step.pause || pause_next_;
    pause_next_ = false;
    steps_.push_back(step);
  }
  pause_next_ = pause_next_ || script.pause_next;
}

bool ScriptKeys::key_waiting() {
  return next_ < steps_.size() && !steps_[next_].pause;
}

std::optional<Key> ScriptKeys::wait_key() {
  if (on_wait) on_wait(next_);
  // Taken before the key is handed out, and also when the script has run out, so the final screen
  // is kept too.
  if (screen_ != nullptr && !key_waiting()) pauses.push_back(*screen_);
  if (next_ == steps_.size()) return std::nullopt;
  last_ = steps_[next_++].key;
  return last_;
}

void ScriptKeys::discard_typeahead() {
  ++discards;
  while (key_waiting()) {
    ++next_;
    ++discarded;
  }
}

}  // namespace sqf::test
