#include "editor/line_input.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>

#include "errors/errors.hpp"

namespace sqf {

namespace {

enum class Effect : std::uint8_t {
  ordinary,  // joins the character group
  accept,
  left,
  right,
  home,
  end,
  previous_word,
  next_word,
  erase_to_end,
  erase_line,
  nothing,  // places the group, nothing else
  brk,
  backspace,
  del,
  tab,
  switch_mode,
  key_line,
  bell,
  drop,  // dropped silently: not even the group is placed
};

// What a key does to the typing mode before it acts.
enum class Mode : std::uint8_t { off, kept, toggled };

constexpr std::uint8_t blank = 0x20;
constexpr std::uint8_t dropped_code = 253;  // the keyboard's 253 never reaches the line
constexpr std::uint8_t ctrl_backspace_code = 127;
constexpr std::size_t tab_width = 8;
constexpr int function_keys = 12;

}  // namespace

struct LineInput::Action {
  Effect effect;
  Mode mode;
  std::uint8_t code = 0;  // the character of an ordinary key
};

namespace {

struct Row {
  Effect effect;
  Mode mode;
};

constexpr Row ordinary{Effect::ordinary, Mode::kept};
constexpr Row bell_row{Effect::bell, Mode::kept};
constexpr Row drop_row{Effect::drop, Mode::kept};

// The control codes 0-31 typed at the keyboard (Ctrl-letter and the like). Ctrl-2 gives 0.
constexpr std::array<Row, 32> control_codes{{
    bell_row,                              // 0  Ctrl-2
    ordinary,                              // 1  Ctrl-A
    {Effect::previous_word, Mode::off},    // 2  Ctrl-B
    {Effect::brk, Mode::kept},             // 3  Ctrl-C
    ordinary,                              // 4  Ctrl-D
    {Effect::erase_to_end, Mode::off},     // 5  Ctrl-E
    {Effect::next_word, Mode::off},        // 6  Ctrl-F
    bell_row,                              // 7  Ctrl-G
    {Effect::backspace, Mode::kept},       // 8  Ctrl-H
    {Effect::tab, Mode::kept},             // 9  Ctrl-I
    {Effect::nothing, Mode::off},          // 10 Ctrl-J
    {Effect::home, Mode::off},             // 11 Ctrl-K
    bell_row,                              // 12 Ctrl-L
    {Effect::accept, Mode::off},           // 13 Ctrl-M
    {Effect::end, Mode::off},              // 14 Ctrl-N
    ordinary,                              // 15 Ctrl-O
    ordinary,                              // 16 Ctrl-P
    ordinary,                              // 17 Ctrl-Q
    {Effect::switch_mode, Mode::toggled},  // 18 Ctrl-R
    ordinary,                              // 19 Ctrl-S
    {Effect::key_line, Mode::kept},        // 20 Ctrl-T
    {Effect::erase_line, Mode::off},       // 21 Ctrl-U
    ordinary,                              // 22 Ctrl-V
    ordinary,                              // 23 Ctrl-W
    ordinary,                              // 24 Ctrl-X
    ordinary,                              // 25 Ctrl-Y
    bell_row,                              // 26 Ctrl-Z: the file's end mark, never stored
    {Effect::erase_line, Mode::off},       // 27 Esc
    {Effect::right, Mode::off},            // 28 Ctrl-Backslash
    {Effect::left, Mode::off},             // 29 Ctrl-]
    bell_row,                              // 30 Ctrl-6
    bell_row,                              // 31 Ctrl-minus
}};

struct NamedRow {
  KeyName name;
  std::uint8_t mods;
  Row row;
};

// The keys that give no character. Shift with a grey key acts as the key alone; any
// combination not listed is dropped silently.
constexpr std::array named_keys{
    NamedRow{KeyName::left, mod_none, {Effect::left, Mode::off}},
    NamedRow{KeyName::left, mod_shift, {Effect::left, Mode::off}},
    NamedRow{KeyName::left, mod_ctrl, {Effect::previous_word, Mode::off}},
    NamedRow{KeyName::right, mod_none, {Effect::right, Mode::off}},
    NamedRow{KeyName::right, mod_shift, {Effect::right, Mode::off}},
    NamedRow{KeyName::right, mod_ctrl, {Effect::next_word, Mode::off}},
    NamedRow{KeyName::home, mod_none, {Effect::home, Mode::off}},
    NamedRow{KeyName::home, mod_shift, {Effect::home, Mode::off}},
    NamedRow{KeyName::home, mod_ctrl, bell_row},
    NamedRow{KeyName::end, mod_none, {Effect::end, Mode::off}},
    NamedRow{KeyName::end, mod_shift, {Effect::end, Mode::off}},
    NamedRow{KeyName::end, mod_ctrl, {Effect::erase_to_end, Mode::off}},
    NamedRow{KeyName::backspace, mod_none, {Effect::backspace, Mode::kept}},
    NamedRow{KeyName::backspace, mod_shift, {Effect::backspace, Mode::kept}},
    NamedRow{KeyName::backspace, mod_ctrl, ordinary},  // gives 127
    NamedRow{KeyName::del, mod_none, {Effect::del, Mode::kept}},
    NamedRow{KeyName::del, mod_shift, {Effect::del, Mode::kept}},
    NamedRow{KeyName::back_tab, mod_none, bell_row},
    NamedRow{KeyName::back_tab, mod_shift, bell_row},
    NamedRow{KeyName::insert, mod_none, {Effect::switch_mode, Mode::toggled}},
    NamedRow{KeyName::insert, mod_shift, {Effect::switch_mode, Mode::toggled}},
    NamedRow{KeyName::up, mod_none, bell_row},
    NamedRow{KeyName::up, mod_shift, bell_row},
    NamedRow{KeyName::down, mod_none, bell_row},
    NamedRow{KeyName::down, mod_shift, bell_row},
    NamedRow{KeyName::page_up, mod_none, bell_row},
    NamedRow{KeyName::page_up, mod_shift, bell_row},
    NamedRow{KeyName::page_up, mod_ctrl, bell_row},
    NamedRow{KeyName::page_down, mod_none, bell_row},
    NamedRow{KeyName::page_down, mod_shift, bell_row},
    NamedRow{KeyName::page_down, mod_ctrl, bell_row},
    NamedRow{KeyName::unmappable, mod_none, bell_row},
    NamedRow{KeyName::unmappable, mod_shift, bell_row},
    NamedRow{KeyName::bell, mod_none, bell_row},
};

// F1-F12: alone they carry no text; with one of Shift, Ctrl or Alt they ring.
constexpr std::array<NamedRow, 4> function_rows{{
    {KeyName::function, mod_none, {Effect::nothing, Mode::kept}},
    {KeyName::function, mod_shift, bell_row},
    {KeyName::function, mod_ctrl, bell_row},
    {KeyName::function, mod_alt, bell_row},
}};

bool is_word_character(std::uint8_t code) {
  return (code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z') ||
         (code >= 'a' && code <= 'z');
}

// Alt with a letter, a digit, minus or equals has a key code of its own, answered by the
// bell; Alt with any other character gives nothing.
Row alt_character(std::uint8_t code) {
  return is_word_character(code) || code == '-' || code == '=' ? bell_row : drop_row;
}

std::optional<Row> find_row(std::span<const NamedRow> rows, KeyName name, std::uint8_t mods) {
  auto found = std::ranges::find_if(
      rows, [&](const NamedRow& r) { return r.name == name && r.mods == mods; });
  if (found == rows.end()) return std::nullopt;
  return found->row;
}

// A typed character: control codes by their table, the rest ordinary but 253.
[[gnu::hot]] LineInput::Action typed_character(std::uint8_t code) {
  if (code < control_codes.size())
    return {control_codes[code].effect, control_codes[code].mode, code};
  if (code == dropped_code) return {Effect::drop, Mode::kept};
  return {Effect::ordinary, Mode::kept, code};
}

// A byte of non-console input: every code from 32 up is an ordinary character (a 0 byte
// arrives as 254, see key_of_stream_byte).
LineInput::Action input_byte(std::uint8_t code) {
  if (code < control_codes.size()) return typed_character(code);
  return {Effect::ordinary, Mode::kept, code};
}

[[gnu::hot]] LineInput::Action action_for(const Key& key) {
  auto from_row = [](std::optional<Row> row, std::uint8_t code = 0) {
    Row r = row.value_or(drop_row);
    return LineInput::Action{r.effect, r.mode, code};
  };
  switch (key.name) {
    case KeyName::character:
      if (key.mods & mod_alt) return from_row(alt_character(key.code));
      // Ctrl with a control code is that code (Ctrl-2 gives 0); with anything else nothing.
      if ((key.mods & mod_ctrl) && key.code >= control_codes.size()) return from_row(drop_row);
      return typed_character(key.code);
    case KeyName::literal:
      return input_byte(key.code);
    case KeyName::function:
      if (key.code < 1 || key.code > function_keys) return from_row(drop_row);
      return from_row(find_row(function_rows, key.name, key.mods));
    case KeyName::backspace:
      return from_row(find_row(named_keys, key.name, key.mods), ctrl_backspace_code);
    default:
      return from_row(find_row(named_keys, key.name, key.mods));
  }
}

}  // namespace

[[gnu::hot]] std::string LineInput::read_line() {
  begin();
  for (;;) {
    // Nothing typed ahead: the keys so far are placed and the screen shown before the wait.
    const bool will_wait = !keys_.key_waiting();
    if (will_wait) settle();
    screen_.show_input_cursor(insert_);
    if (will_wait) display_.show();
    std::optional<Key> key = keys_.wait_key();
    screen_.hide_cursor();
    if (!key) input_ended();
    had_key_ = true;
    // An LF right after the CR that ended the last answer is a CR LF line end.
    if (key->name == KeyName::character && key->code == '\n' && key->mods == 0 && line_started_)
      lf_in_line_ = true;
    line_started_ = true;
    if (act(action_for(*key))) return std::move(edit_line_);
  }
}

void LineInput::begin() {
  edit_line_.clear();
  edit_line_.reserve(max_length);
  cursor_index_ = 0;
  insert_ = false;
  group_.clear();
  refused_ = false;
  lf_in_line_ = false;
  line_started_ = false;
  // A row filled to the right edge: the line starts at column 1 of the next row.
  if (screen_.pending_wrap()) {
    put(blank);
    screen_.step_back();
  }
  start_row_ = screen_.cursor_row();
  start_column_ = screen_.cursor_column();
  screen_.hide_cursor();
}

[[gnu::hot]] bool LineInput::act(const Action& action) {
  if (action.effect == Effect::drop) return false;
  if (action.effect == Effect::ordinary) {
    take_character(action.code);
    return false;
  }
  settle();
  if (action.mode == Mode::off) insert_ = false;
  if (action.mode == Mode::toggled) insert_ = !insert_;
  const std::size_t length = edit_line_.size();
  std::size_t& index = cursor_index_;
  switch (action.effect) {
    case Effect::accept:
      accept();
      return true;
    case Effect::brk:
      break_exit();
    case Effect::left:
      if (index > 0) show_at(--index);
      break;
    case Effect::right:
      if (index < length) {
        show_at(++index);
      } else {
        place(" ");
      }
      break;
    case Effect::home:
      show_at(index = 0);
      break;
    case Effect::end:
      show_at(index = length);
      break;
    case Effect::previous_word:
      while (index > 0 && !is_word_character(edit_line_[index - 1])) --index;
      while (index > 0 && is_word_character(edit_line_[index - 1])) --index;
      show_at(index);
      break;
    case Effect::next_word:
      while (index < length && is_word_character(edit_line_[index])) ++index;
      while (index < length && !is_word_character(edit_line_[index])) ++index;
      show_at(index);
      break;
    case Effect::erase_to_end:
      cut(index);
      break;
    case Effect::erase_line:
      index = 0;
      cut(0);
      break;
    case Effect::backspace:
      if (index > 0) {
        remove(--index);
      } else if (length > 0) {
        remove(0);
      }
      break;
    case Effect::del:
      if (index < length) remove(index);
      break;
    case Effect::tab:
      place(std::string(tab_width - index % tab_width, static_cast<char>(blank)));
      break;
    case Effect::key_line:
      screen_.toggle_key_line();
      break;
    case Effect::bell:
      bell();
      break;
    case Effect::switch_mode:
    case Effect::nothing:
    case Effect::ordinary:
    case Effect::drop:
      break;
  }
  return false;
}

[[gnu::hot]] void LineInput::take_character(std::uint8_t code) {
  if (group_.size() == group_size) place_group();
  group_ += static_cast<char>(code);
}

[[gnu::hot]] void LineInput::place_group() {
  if (group_.empty()) return;
  // Typed characters are placed one by one in effect: a group cut by the limit keeps its
  // front, as each character typed alone would.
  place(group_, Fit::what_fits);
  group_.clear();
}

// The characters typed ahead so far are on the line; those the limit refused ring once for
// the whole run of them, however many groups it took.
void LineInput::settle() {
  place_group();
  if (std::exchange(refused_, false)) bell();
}

// Puts characters at the cursor as the typing mode says. Past the length limit either none
// of them with a bell (one key's blanks), or those that fit, the bell left to settle().
[[gnu::hot]] void LineInput::place(std::string_view chars, Fit fit) {
  const std::size_t old_length = edit_line_.size();
  // The line never exceeds the limit, so the room is never negative.
  const std::size_t room = max_length - (insert_ ? old_length : cursor_index_);
  if (chars.size() > room) {
    if (fit == Fit::whole) {
      bell();
      return;
    }
    refused_ = true;
    if (room == 0) return;
    chars = chars.substr(0, room);
  }
  const std::size_t n = chars.size();
  const std::size_t first = cursor_index_;
  if (first == old_length) {
    // Typing at the end, the common case: within the capacity reserved at the line's start.
    for (const char c : chars) edit_line_.push_back(c);
  } else if (insert_) {
    edit_line_.insert(first, chars);
  } else {
    edit_line_.replace(first, std::min(n, old_length - first), chars);
  }
  cursor_index_ += n;
  redraw(first, old_length);
}

void LineInput::remove(std::size_t index) {
  const std::size_t old_length = edit_line_.size();
  edit_line_.erase(index, 1);
  redraw(index, old_length);
}

void LineInput::cut(std::size_t index) {
  const std::size_t old_length = edit_line_.size();
  edit_line_.resize(index);
  redraw(index, old_length);
}

// Writes the line from its first changed character on, blanks the cells it no longer
// covers, and steps back to the cursor index.
[[gnu::hot]] void LineInput::redraw(std::size_t first_changed, std::size_t old_length) {
  const std::size_t length = edit_line_.size();
  const std::size_t drawn_end = std::max(length, old_length);
  const CellPosition first = cell_of(first_changed);
  screen_.move_cursor(first.row, first.column);
  for (std::size_t i = first_changed; i < drawn_end; ++i)
    put(i < length ? static_cast<std::uint8_t>(edit_line_[i]) : blank);
  for (std::size_t i = cursor_index_; i < drawn_end; ++i) screen_.step_back();
  // The cursor never shows past the right edge: at the end of a full row it goes to the
  // start of the next one, scrolling the viewport if that row is below it.
  if (cursor_index_ == length && screen_.pending_wrap()) {
    put(blank);
    screen_.step_back();
  }
}

// Places the cursor on the cell of an index without writing; the end of a line that fills
// its last row is the pending wrap of that row.
void LineInput::move_to(std::size_t index) {
  const CellPosition cell = cell_of(index);
  if (index > 0 && index == edit_line_.size() && cell.column == 1) {
    screen_.move_cursor(cell_of(index - 1).row, screen_.columns() + 1);
  } else {
    screen_.move_cursor(cell.row, cell.column);
  }
}

// A cursor move: as move_to, but the end of the line shows at the start of the next row.
void LineInput::show_at(std::size_t index) {
  move_to(index);
  if (screen_.pending_wrap()) {
    put(blank);
    screen_.step_back();
  }
}

// Character writing that keeps the start cell on the shown line when the viewport scrolls.
[[gnu::hot]] void LineInput::put(std::uint8_t code) {
  const int row = screen_.cursor_row();
  const bool wraps = screen_.pending_wrap();
  screen_.write_char(code);
  if (wraps) follow_scroll(row);
}

void LineInput::line_end() {
  const int row = screen_.cursor_row();
  screen_.newline();
  follow_scroll(row);
}

// After a newline from `row`: a cursor that did not go down means the viewport scrolled,
// and the shown line went up with it if it lay inside.
void LineInput::follow_scroll(int row) {
  const bool scrolled = screen_.cursor_row() <= row;
  if (scrolled && start_row_ >= screen_.viewport_top() && start_row_ <= screen_.viewport_bottom())
    --start_row_;
}

void LineInput::bell() {
  out_.write_stdout("\a");
}

[[gnu::hot]] LineInput::CellPosition LineInput::cell_of(std::size_t index) const {
  const auto columns = static_cast<std::size_t>(screen_.columns());
  const std::size_t offset = static_cast<std::size_t>(start_column_ - 1) + index;
  return {start_row_ + static_cast<int>(offset / columns), static_cast<int>(offset % columns) + 1};
}

void LineInput::accept() {
  const int row = screen_.cursor_row();
  const int column = screen_.cursor_column();
  move_to(edit_line_.size());
  // The line end is taken from the row the cursor stood on, not from the line's last row.
  screen_.move_cursor(row, column);
  screen_.follow_cursor_flag();
  line_end();
}

void LineInput::break_exit() {
  move_to(edit_line_.size());
  keys_.discard_typeahead();
  screen_.follow_cursor_flag();
  out_.write_stdout("Ctrl-C!");
  on_break_();
  throw std::logic_error("the break exit returned to line input");
}

void LineInput::input_ended() {
  settle();
  move_to(edit_line_.size());
  screen_.follow_cursor_flag();
  // Says what the input held: nothing, part of an answer (LF line ends are the likely cause
  // where an LF is in it: say what ends an answer), or whole answers only.
  if (!had_key_) raise_error(err::input_past_end, "standard input held no input at all");
  if (lf_in_line_)
    raise_error(err::input_past_end,
                "standard input ended inside an answer, before the CR that ends it (LF alone "
                "ends none)");
  if (!edit_line_.empty())
    raise_error(err::input_past_end,
                "standard input ended inside an answer, before the CR that ends it");
  raise_error(err::input_past_end, "standard input ended after the CR of the last answer given");
}

}  // namespace sqf
