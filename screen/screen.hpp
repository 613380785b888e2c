#pragma once
// The text screen model: the one truth of what the screen shows. It does no I/O; a
// presenter (terminal/) shows it, and the image loader writes its cells directly.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace sqf {

// A cell's attribute byte: bits 0-3 the foreground colour (0-15), bits 4-6 the background
// (0-7), bit 7 blink.
inline constexpr std::uint8_t default_attribute = 0x07;  // light grey on black
constexpr int foreground_of(std::uint8_t attribute) {
  return attribute & 0x0F;
}
constexpr int background_of(std::uint8_t attribute) {
  return (attribute >> 4) & 0x07;
}
constexpr bool blink_of(std::uint8_t attribute) {
  return (attribute & 0x80) != 0;
}
constexpr std::uint8_t attribute_of(int foreground, int background, bool blink) {
  return static_cast<std::uint8_t>((blink ? 0x80 : 0) | (background & 0x07) << 4 |
                                   (foreground & 0x0F));
}

// The PC numbers its eight base colours blue 1, green 2, red 4; ANSI colours and the
// terminal's palette number them red 1, green 2, blue 4. The table maps either way round.
inline constexpr std::array<int, 8> ansi_colour_order{0, 4, 2, 6, 1, 5, 3, 7};

struct Cell {
  std::uint8_t code = 0x20;                    // code page 437 character
  std::uint8_t attribute = default_attribute;  // see above
  friend bool operator==(const Cell&, const Cell&) = default;
};

// A cursor shape in scan lines, counted from the top of the cell.
struct CursorShape {
  int start = 7;
  int stop = 7;
  friend bool operator==(const CursorShape&, const CursorShape&) = default;
};

// What the terminal should show of the cursor at this moment.
struct CursorView {
  bool shown = false;
  bool insert = false;  // insert cursor shape (else the normal shape)
  int row = 1;
  int column = 1;  // clamped to the last column while a wrap is pending
  friend bool operator==(const CursorView&, const CursorView&) = default;
};

// A size of the text screen, in character cells.
struct ScreenSize {
  int columns;
  int rows;
  friend bool operator==(const ScreenSize&, const ScreenSize&) = default;
};
// The only sizes the display is ever switched to: the standard size is granted on every
// display (and is the start-up screen's), the tall one where the display can show it.
inline constexpr ScreenSize standard_size{80, 25};
inline constexpr ScreenSize tall_size{80, 43};

// Answers whether the display can show a size; the presenter may try to make it so.
using SizeCheck = std::function<bool(int columns, int rows)>;

class Screen {
 public:
  // The start-up screen: its size as found at start, blank, cursor at (1, 1) and hidden.
  explicit Screen(int columns = standard_size.columns, int rows = standard_size.rows);

  // Which sizes besides the start-up size the display can show. Without a check only
  // the start-up size is granted; 80 x 25 is always accepted.
  void set_size_check(SizeCheck check);

  // The operations the form calls. A refusal raises error 5 and changes nothing.
  void set_screen_size(int columns, int rows);
  void set_cursor_shape(std::optional<int> visible, std::optional<int> start = std::nullopt,
                        std::optional<int> stop = std::nullopt);
  void locate(int row, std::optional<int> column = std::nullopt);
  void set_colour(int foreground);
  void set_print_viewport(int top, int bottom);
  void clear_screen();
  void print_text(std::string_view text);
  void print_line(std::string_view text);
  void toggle_key_line();
  void show_input_cursor(bool insert);
  void hide_cursor();
  // Back to the start-up size, colours, viewport and cursor shape, cursor shown.
  void restore_screen();
  // Shows the cursor as the cursor-visible flag says (the state after any operation).
  void follow_cursor_flag();

  // Character writing, as printing and line input use it: a pending wrap makes a newline
  // first, then the code is written in the current attribute and the column steps on.
  void write_char(std::uint8_t code);
  // Column 1 of the next row, scrolling the print viewport at its bottom row.
  void newline();
  // One cell back in reading order; ignores the viewport.
  void step_back();
  // Puts the cursor at a cell (line input returning to a cell it drew). No refusal: a
  // position off the screen is clamped to it, the pending wrap column included.
  void move_cursor(int row, int column);

  // Bytes written to standard output while it is the console, shown as a teletype shows
  // them: CR and LF move the cursor, BEL rings, every other byte is a glyph.
  void teletype(std::string_view bytes);
  // Bells rung since the last take; the presenter sounds them at its next flush.
  void ring_bell() { ++bells_; }
  int take_bells() {
    int n = bells_;
    bells_ = 0;
    return n;
  }

  // Writes bytes into the cell buffer from a byte address (even: character, odd:
  // attribute). Bytes past the last cell are not stored. Touches nothing else.
  void store_cell_bytes(std::size_t address, std::span<const std::uint8_t> bytes);

  // Whether a cell of the row may have changed since the last clear_changes() (a change of
  // size marks every row): what a presenter has to look at when it draws the changes.
  bool row_changed(int row) const {
    const auto index = static_cast<std::size_t>(row - 1);
    return changed_rows_[index] != 0 || (changes_ == Changes::one_cell &&
                                         one_cell_ / static_cast<std::size_t>(columns_) == index);
  }
  // The index of the one cell that may have changed since the last clear_changes(), when
  // the only writes since were to that cell: a typed character, which a presenter can echo
  // without looking at any row. nullopt when more may have changed, or nothing did.
  std::optional<std::size_t> only_changed_cell() const {
    if (changes_ != Changes::one_cell) return std::nullopt;
    return one_cell_;
  }
  void clear_changes() {
    // One cell's change is kept in one_cell_ alone.
    if (changes_ == Changes::more) std::fill(changed_rows_.begin(), changed_rows_.end(), 0);
    changes_ = Changes::none;
  }
  int bells_waiting() const { return bells_; }

  // State.
  int columns() const { return columns_; }
  int rows() const { return rows_; }
  const Cell& cell(int row, int column) const {
    return cells_[static_cast<std::size_t>((row - 1) * columns_ + (column - 1))];
  }
  std::span<const Cell> cells() const { return cells_; }
  int cursor_row() const { return cursor_row_; }
  int cursor_column() const { return cursor_column_; }  // columns + 1: pending wrap
  bool pending_wrap() const { return cursor_column_ > columns_; }
  int viewport_top() const { return viewport_top_; }
  int viewport_bottom() const { return viewport_bottom_; }
  int foreground() const { return foreground_; }
  int background() const { return background_; }
  std::uint8_t attribute() const { return attribute_; }
  bool cursor_visible_flag() const { return cursor_visible_; }
  CursorShape normal_cursor() const { return normal_cursor_; }
  CursorShape insert_cursor() const { return {4, normal_cursor_.stop}; }
  bool key_line_flag() const { return key_line_; }
  CursorView cursor_view() const;
  // Whether any screen operation has been made since the start.
  bool touched() const { return touched_; }
  int startup_columns() const { return startup_columns_; }
  int startup_rows() const { return startup_rows_; }

 private:
  // Who decides whether the cursor shows: the visible flag, line input, or the end of the
  // program (restore_screen shows it whatever the flag says).
  enum class CursorMode { follow_flag, input_normal, input_insert, hidden, shown };

  void resize_cells(int columns, int rows);
  bool size_granted(int columns, int rows) const;
  void scroll_viewport();
  void fill_row(int row, std::uint8_t attribute);
  void item_fit(std::size_t length);
  void line_feed();
  void draw_key_line();
  // Marks the start of an operation that hands the cursor back to the visible flag.
  void begin_operation();
  Cell& at(int row, int column) {
    const auto index = static_cast<std::size_t>((row - 1) * columns_ + (column - 1));
    if (changes_ == Changes::none) {
      // The flags are left alone for a typed character: row_changed() looks at one_cell_.
      changes_ = Changes::one_cell;
      one_cell_ = index;
    } else if (changes_ != Changes::one_cell || one_cell_ != index) {
      mark_row(static_cast<std::size_t>(row - 1));
    }
    return cells_[index];
  }
  // Marks a row changed by any write other than at(): more than one cell, perhaps.
  void mark_row(std::size_t index) {
    more_changes();
    changed_rows_[index] = 1;
  }
  // From here on the flags say it all: the one cell's row is flagged too.
  void more_changes() {
    if (changes_ == Changes::one_cell)
      changed_rows_[one_cell_ / static_cast<std::size_t>(columns_)] = 1;
    changes_ = Changes::more;
  }
  enum class Changes : std::uint8_t { none, one_cell, more };

  int columns_;
  int rows_;
  std::vector<Cell> cells_;
  std::vector<std::uint8_t> changed_rows_;  // one flag a row, see row_changed()
  Changes changes_ = Changes::more;         // how much the flags cover, see only_changed_cell()
  std::size_t one_cell_ = 0;
  int cursor_row_ = 1;
  int cursor_column_ = 1;
  int viewport_top_ = 1;
  int viewport_bottom_;
  int foreground_ = 7;
  int background_ = 0;
  std::uint8_t attribute_ = 0x07;
  bool cursor_visible_ = false;
  CursorShape normal_cursor_{7, 7};
  CursorMode cursor_mode_ = CursorMode::follow_flag;
  bool key_line_ = false;
  bool touched_ = false;
  int bells_ = 0;
  SizeCheck size_check_;
  int startup_columns_;
  int startup_rows_;
  CursorShape startup_cursor_{7, 7};
};

}  // namespace sqf
