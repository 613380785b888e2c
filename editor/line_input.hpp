#pragma once
// read_line: one line typed and edited in place on the text screen.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "io/standard_output.hpp"
#include "keys/key_source.hpp"
#include "screen/display.hpp"
#include "screen/screen.hpp"

namespace sqf {

class LineInput {
 public:
  static constexpr std::size_t max_length = 255;
  static constexpr std::size_t group_size = 16;
  struct Action;  // what a key does, from the key map

  // `display` shows the screen before a wait; `on_break` ends the program (the break exit);
  // it must not return.
  LineInput(Screen& screen, KeySource& keys, Display& display, StandardOutput& out,
            std::function<void()> on_break)
      : screen_(screen),
        keys_(keys),
        display_(display),
        out_(out),
        on_break_(std::move(on_break)) {}

  // Reads one line. Raises error 62 when non-console input ends before a CR.
  std::string read_line();

  // The editor as it stands during a call, for whoever watches it from a key source.
  std::string_view edit_line() const { return edit_line_; }
  std::size_t cursor_index() const { return cursor_index_; }
  bool insert_mode() const { return insert_; }
  std::string_view character_group() const { return group_; }
  int start_row() const { return start_row_; }
  int start_column() const { return start_column_; }

 private:
  struct CellPosition {
    int row;
    int column;
  };

  void begin();
  bool act(const Action& action);  // true when the line is accepted
  void take_character(std::uint8_t code);
  void place_group();
  void settle();
  enum class Fit { whole, what_fits };
  void place(std::string_view chars, Fit fit = Fit::whole);
  void redraw(std::size_t first_changed, std::size_t old_length);
  void remove(std::size_t index);
  void cut(std::size_t index);
  void move_to(std::size_t index);
  void show_at(std::size_t index);
  void put(std::uint8_t code);
  void line_end();
  void follow_scroll(int row);
  void bell();
  CellPosition cell_of(std::size_t index) const;

  void accept();
  [[noreturn]] void break_exit();
  [[noreturn]] void input_ended();

  Screen& screen_;
  KeySource& keys_;
  Display& display_;
  StandardOutput& out_;
  std::function<void()> on_break_;

  std::string edit_line_;         // what will be returned
  std::size_t cursor_index_ = 0;  // where the next character goes, 0 to the length
  bool insert_ = false;           // typing mode: insert, else overwrite
  std::string group_;             // ordinary characters typed but not yet placed
  bool refused_ = false;          // characters typed ahead were refused: a bell is owed
  bool had_key_ = false;          // a key has come since the start: the input was not empty
  bool line_started_ = false;     // a key has come since the line began
  bool lf_in_line_ = false;       // an LF came from standard input inside the line
  int start_row_ = 1;             // the cell of index 0; moves up when the viewport scrolls
  int start_column_ = 1;
};

}  // namespace sqf
