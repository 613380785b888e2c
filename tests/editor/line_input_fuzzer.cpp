// Any byte stream as keystrokes into read_line on the screen model. After every key taken
// and at every return the editor must hold a line of at most 255 codes without a 0 or a 1Ah
// (the application file's end mark), show it from its start cell with the cursor on the
// cell of the cursor index, and end only by Enter, break or the end of the input. A
// violation aborts.
//
// Input: byte 0 the label length (0-80; 80 leaves a pending wrap), byte 1 the setup (bits
// 0-1 the viewport, bits 2-3 the key source, bits 4-7 the start row), then the keys:
// - terminal bytes through the key decoder; FEh runs out its Esc timer, FFh does that and
//   holds the next key back (no key typed ahead). Neither occurs in UTF-8.
// - standard input bytes, one key each, all typed ahead.
// - key kinds: a byte below 80h is that typed character, FFh holds the next key back, any
//   other byte from 80h picks a kind of key (named keys, F-keys, Alt and Ctrl characters,
//   input bytes) with its code or modifiers in the following byte. This reaches keys no
//   terminal sequence gives, such as Ctrl-Break.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editor/line_input.hpp"
#include "errors/errors.hpp"
#include "keys/keys.hpp"
#include "support/recording_stdout.hpp"
#include "support/script_keys.hpp"
#include "terminal/key_sources.hpp"

namespace {

using namespace sqf;

constexpr std::uint8_t timeout_byte = 0xfe;
constexpr std::uint8_t pause_byte = 0xff;
// Codes no line may hold: 0, and Ctrl-Z, the application file's end mark.
constexpr std::string_view never_stored{"\0\x1a", 2};

constexpr std::array named{
    KeyName::up,         KeyName::down,      KeyName::left,      KeyName::right,
    KeyName::home,       KeyName::end,       KeyName::insert,    KeyName::del,
    KeyName::page_up,    KeyName::page_down, KeyName::backspace, KeyName::back_tab,
    KeyName::unmappable, KeyName::bell,
};

using Step = test::ScriptStep;

std::vector<Step> key_kinds(const std::uint8_t* data, std::size_t size) {
  std::vector<Step> steps;
  bool pause = false;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t b = data[i];
    if (b == pause_byte) {
      pause = true;
      continue;
    }
    Key key{KeyName::character, b};
    if (b >= 0x80) {
      const std::uint8_t arg = i + 1 < size ? data[++i] : 0;
      const unsigned kind = b & 0x7fu;
      if (kind == 0) {
        key = {KeyName::character, arg};
      } else if (kind == 1) {
        key = {KeyName::literal, arg};
      } else if (kind == 2) {
        key = {KeyName::character, arg, (b & 0x10) ? mod_alt : mod_ctrl};
      } else if (kind == 3) {
        key = {KeyName::function, static_cast<std::uint8_t>(arg % 14),
               static_cast<std::uint8_t>(arg >> 5)};
      } else {
        key = {named[(kind - 4) % named.size()], 0, static_cast<std::uint8_t>(arg & 7)};
      }
    }
    steps.push_back({key, pause});
    pause = false;
  }
  return steps;
}

std::vector<Step> terminal_bytes(const std::uint8_t* data, std::size_t size) {
  static const KeyDecoder fresh;
  KeyDecoder decoder = fresh;
  std::vector<Key> keys;
  std::vector<Step> steps;
  bool pause = false;
  auto take = [&] {
    for (const Key& key : keys) {
      steps.push_back({key, pause});
      pause = false;
    }
    keys.clear();
  };
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] >= timeout_byte) {
      decoder.timeout(keys);
      take();
      pause = pause || data[i] == pause_byte;
      continue;
    }
    decoder.feed(data[i], keys);
    take();
  }
  decoder.timeout(keys);
  take();
  return steps;
}

std::vector<Step> input_bytes(const std::uint8_t* data, std::size_t size) {
  std::vector<Step> steps;
  for (std::size_t i = 0; i < size; ++i) steps.push_back({key_of_stream_byte(data[i]), false});
  return steps;
}

// A typed control code, Ctrl or not, without Alt.
bool is_code(const Key& k, std::uint8_t code) {
  const bool typed = k.name == KeyName::character || k.name == KeyName::literal;
  return typed && k.code == code && (k.mods & mod_alt) == 0;
}

bool is_accept(const Key& k) {
  return is_code(k, 13);
}

bool is_break(const Key& k) {
  return is_code(k, 3);
}

void check(bool ok) {
  if (!ok) std::abort();
}

struct BreakExit {};

// The editor's invariants, checked each time it waits for a key.
class EditorWatch {
 public:
  EditorWatch(const Screen& screen, const test::ScriptKeys& keys, bool full_checks)
      : screen_(screen), keys_(keys), full_(full_checks) {}

  void watch(const LineInput* input) {
    input_ = input;
    longest_ = 0;
    key_line_drawn_ = false;
  }
  // At every wait, before its key is taken.
  void on_wait() {
    note_last_key();
    check_editor();
  }

  // The cells from the start cell show the line, then blanks as far as it ever reached.
  // After the line end a line that fills the viewport may have lost its first row above it.
  void check_shown(std::string_view line, int start_row, int start_column,
                   bool after_line_end = false) {
    note_last_key();
    // The key line is drawn over whatever the viewport shows on the bottom row.
    const bool key_line_in_viewport = screen_.viewport_bottom() == screen_.rows();
    if (!full_ || (key_line_drawn_ && key_line_in_viewport)) return;
    const std::size_t columns = static_cast<std::size_t>(screen_.columns());
    for (std::size_t i = 0; i < std::max(line.size(), longest_); ++i) {
      const std::size_t offset = static_cast<std::size_t>(start_column - 1) + i;
      const int row = start_row + static_cast<int>(offset / columns);
      const int column = static_cast<int>(offset % columns) + 1;
      if (after_line_end && row < screen_.viewport_top()) continue;
      check(row >= screen_.viewport_top() && row <= screen_.viewport_bottom());
      const std::uint8_t want = i < line.size() ? static_cast<std::uint8_t>(line[i]) : ' ';
      check(screen_.cell(row, column).code == want);
    }
  }

 private:
  // Ctrl-T handed out draws the key line: typed with Ctrl too, as every control code.
  void note_last_key() {
    if (is_code(keys_.last(), 20)) key_line_drawn_ = true;
  }

  void check_editor() {
    const std::string_view line = input_->edit_line();
    check(line.size() <= LineInput::max_length);
    check(line.find_first_of(never_stored) == std::string_view::npos);
    check(input_->cursor_index() <= line.size());
    check(input_->character_group().size() <= LineInput::group_size);
    check(input_->character_group().find_first_of(never_stored) == std::string_view::npos);
    const CursorView view = screen_.cursor_view();
    check(view.shown && view.insert == input_->insert_mode());
    longest_ = std::max(longest_, line.size());
    if (!full_) return;
    // The cursor stands on the cell of the cursor index, never past the right edge.
    const std::size_t columns = static_cast<std::size_t>(screen_.columns());
    const std::size_t offset =
        static_cast<std::size_t>(input_->start_column() - 1) + input_->cursor_index();
    check(!screen_.pending_wrap());
    check(screen_.cursor_row() == input_->start_row() + static_cast<int>(offset / columns));
    check(screen_.cursor_column() == static_cast<int>(offset % columns) + 1);
    check_shown(line, input_->start_row(), input_->start_column());
  }

  const Screen& screen_;
  const test::ScriptKeys& keys_;
  bool full_;
  const LineInput* input_ = nullptr;
  std::size_t longest_ = 0;
  bool key_line_drawn_ = false;
};

struct Setup {
  int top;
  int bottom;
  bool full_checks;  // the viewport holds the longest line (5 rows) and leaves the key line
};

// 1-42 as after the size change, 14-43 as for the sysop section, a 5-row band, and a
// viewport too small for a long line (only the line itself is checked there).
constexpr std::array<Setup, 4> setups{
    {{1, 42, true}, {14, 43, true}, {20, 24, true}, {30, 31, false}}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int label = data[0] % 81;
  const Setup setup = setups[data[1] & 3];
  const int source = (data[1] >> 2) & 3;
  const int height = setup.bottom - setup.top + 1;
  // In the small viewport the last value starts on the bottom screen row below it, which
  // locate allows while the key line is off.
  const int row_choice = data[1] >> 4;
  const int start_row =
      !setup.full_checks && row_choice == 15 ? 43 : setup.top + row_choice * (height - 1) / 15;
  std::vector<Step> steps = source == 1   ? input_bytes(data + 2, size - 2)
                            : source == 2 ? key_kinds(data + 2, size - 2)
                                          : terminal_bytes(data + 2, size - 2);

  Screen screen(80, 43);
  screen.set_print_viewport(setup.top, setup.bottom);
  screen.locate(start_row, 1);
  screen.print_text(std::string(static_cast<std::size_t>(label), 'L'));

  test::ScriptKeys keys(test::Script{std::move(steps)});
  EditorWatch watch(screen, keys, setup.full_checks);
  keys.on_wait = [&](std::size_t) { watch.on_wait(); };
  test::RecordingStdout out(screen);
  test::CountingDisplay display;
  LineInput input(screen, keys, display, out, [] { throw BreakExit{}; });

  while (true) {
    watch.watch(&input);
    try {
      const std::string line = input.read_line();
      check(is_accept(keys.last()));
      check(line.size() <= LineInput::max_length &&
            line.find_first_of(never_stored) == std::string::npos);
      watch.check_shown(line, input.start_row(), input.start_column(), true);
      check(screen.cursor_column() == 1);
    } catch (const BreakExit&) {
      check(is_break(keys.last()) && keys.discards == 1);
      check(out.written.ends_with("Ctrl-C!"));
      return 0;
    } catch (const RuntimeError& error) {
      check(error.number() == err::input_past_end && keys.exhausted());
      return 0;
    }
  }
}
