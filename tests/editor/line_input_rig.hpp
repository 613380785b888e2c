#pragma once
// What the line editor's tests share: the keys by name, a rig of an 80 x 43 screen with a key
// script and standard output on it, and a table of scripts with the lines they give.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "editor/line_input.hpp"
#include "screen/screen.hpp"
#include "support/recording_stdout.hpp"
#include "support/script_keys.hpp"

namespace sqf::line_input_test {

constexpr Key left{KeyName::left};
constexpr Key right{KeyName::right};
constexpr Key up{KeyName::up};
constexpr Key down{KeyName::down};
constexpr Key home{KeyName::home};
constexpr Key end{KeyName::end};
constexpr Key ins{KeyName::insert};
constexpr Key del{KeyName::del};
constexpr Key backspace{KeyName::backspace};
constexpr Key page_up{KeyName::page_up};
constexpr Key ctrl_left{KeyName::left, 0, mod_ctrl};
constexpr Key ctrl_right{KeyName::right, 0, mod_ctrl};
constexpr Key ctrl_end{KeyName::end, 0, mod_ctrl};

constexpr Key ch(std::uint8_t code, std::uint8_t mods = mod_none) {
  return {KeyName::character, code, mods};
}
constexpr Key fn(std::uint8_t n, std::uint8_t mods = mod_none) {
  return {KeyName::function, n, mods};
}
// Keys that have no name of their own, as the decoder gives them.
constexpr Key enter = ch(13);
constexpr Key tab = ch(9);
constexpr Key esc = ch(27);
constexpr Key ctrl_enter = ch(10);
constexpr Key ctrl_t = ch(20);
constexpr Key ctrl_c = ch(3);

using test::Script;
using test::ScriptKeys;

inline Script typed(std::string_view chars) {
  return Script().type(chars);
}

using test::RecordingStdout;

struct BreakExit {};

// A screen of 80 x 43 (viewport rows 1-42), a key script and standard output on the screen.
struct Rig {
  Rig() : keys(screen) {}

  std::string read(const Script& script) {
    keys.load(script);
    return input.read_line();
  }
  std::string row_text(int row, int first = 1, int last = 80) const {
    return text_of(screen, row, first, last);
  }
  std::pair<int, int> cursor() const { return {screen.cursor_row(), screen.cursor_column()}; }
  // What the screen showed at the n-th pause: the cursor, and the text of a row.
  CursorView view_at(std::size_t pause) const { return keys.pauses.at(pause).cursor_view(); }
  std::pair<int, int> shown_at(std::size_t pause) const {
    return {view_at(pause).row, view_at(pause).column};
  }
  std::string row_at(std::size_t pause, int row, int first = 1, int last = 80) const {
    return text_of(keys.pauses.at(pause), row, first, last);
  }
  static std::string text_of(const Screen& screen, int row, int first, int last) {
    std::string text;
    for (int c = first; c <= last; ++c) text += static_cast<char>(screen.cell(row, c).code);
    return text;
  }

  Screen screen{80, 43};
  ScriptKeys keys;
  RecordingStdout out{screen};
  test::CountingDisplay display;
  int breaks = 0;
  std::function<void()> on_break = [this] {
    ++breaks;
    throw BreakExit{};
  };
  LineInput input{screen, keys, display, out, [this] { on_break(); }};
};

inline const std::string label = "Q? ";  // 3 columns: tab stops must not follow the screen

struct ScriptCase {
  const char* name;
  Script script;
  std::string line;
  int bells = 0;
};

// Each script is typed after the label "Q? "; the line it gives and the bells it rings.
inline void expect_scripts(std::span<const ScriptCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.screen.print_text(label);
    EXPECT_EQ(r.read(c.script), c.line);
    EXPECT_EQ(r.out.bells(), c.bells);
  }
}

inline const std::string abc = "abc";

}  // namespace sqf::line_input_test
