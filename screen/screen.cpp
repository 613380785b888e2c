/*
 * Keeps a text screen in memory as a grid of character codes and colour attributes, and carries
 * out printing, scrolling, resizing and cursor moves on that grid. Rows and columns count from 1,
 * and the column may stand one past the last: a wrap is then pending, and the line feed waits
 * until the next character is written. Printed text passes through item_fit(), write_char() and
 * line_feed(), which scrolls once the cursor is on the viewport's bottom row. Filling, scrolling
 * and resizing mark the rows they change, and cursor_view() reports how the cursor is to appear.
 */
#include "screen/screen.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "errors/errors.hpp"

namespace sqf {

namespace {

constexpr std::uint8_t blank = 0x20;
constexpr int max_foreground = 31;
constexpr int max_scan_line = 31;
constexpr int key_label_width = 8;

constexpr std::array known_sizes{standard_size, tall_size};

// A foreground of 16 to 31 is 0 to 15 blinking.
std::uint8_t current_attribute(int foreground, int background) {
  // Example: foreground 20 on background 0 gives colour 4 on 0 with blinking set.
  return attribute_of(foreground % 16, background % 8, foreground >= 16);
}

// Leaves the bottom row to the key labels: 25 rows give a viewport of 1 to 24. A one-row screen
// still gets a viewport of one row.
int viewport_bottom_for(int rows) {
  return std::max(1, rows - 1);
}

}  // namespace

// Sizes below 1 become 1, so the grid has at least one cell. The later initialisers read columns_
// and rows_, so the class must declare those two first.
Screen::Screen(int columns, int rows)
    : columns_(std::max(1, columns)),
      rows_(std::max(1, rows)),
      cells_(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_)),
      changed_rows_(static_cast<std::size_t>(rows_), 1),
      viewport_bottom_(viewport_bottom_for(rows_)),
      startup_columns_(columns_),
      startup_rows_(rows_) {}

void Screen::set_size_check(SizeCheck check) {
  size_check_ = std::move(check);
}

// Also ends any input, hidden or forced cursor mode. Calls made during line input, such as
// write_char() and move_cursor(), set touched_ themselves instead, so that the input cursor
// survives them.
void Screen::begin_operation() {
  touched_ = true;
  cursor_mode_ = CursorMode::follow_flag;
}

// The standard size needs no check; another known size is put to size_check_ or, when none is set,
// granted only if the program started in it.
bool Screen::size_granted(int columns, int rows) const {
  const ScreenSize size{columns, rows};
  if (std::ranges::find(known_sizes, size) == known_sizes.end()) return false;
  if (size == standard_size) return true;
  if (size_check_) return size_check_(columns, rows);
  return columns == startup_columns_ && rows == startup_rows_;
}

void Screen::resize_cells(int columns, int rows) {
  columns_ = columns;
  rows_ = rows;
  cells_.assign(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows),
                Cell{blank, default_attribute});
  changed_rows_.assign(static_cast<std::size_t>(rows), 1);
  changes_ = Changes::more;
  viewport_top_ = 1;
  viewport_bottom_ = viewport_bottom_for(rows);
  normal_cursor_ = CursorShape{7, 7};
  cursor_row_ = 1;
  cursor_column_ = 1;
  // Must come last: it fills the bottom row of the new grid, using the new rows_ and columns_.
  draw_key_line();
}

void Screen::set_screen_size(int columns, int rows) {
  // Asking for the present size keeps the contents and skips the check, so a start-up size outside
  // known_sizes is accepted here too.
  if (columns == columns_ && rows == rows_) {
    begin_operation();
    return;
  }
  if (!size_granted(columns, rows))
    raise_error(err::illegal_function_call,
                "screen size " + std::to_string(columns) + "x" + std::to_string(rows));
  begin_operation();
  resize_cells(columns, rows);
}

void Screen::set_cursor_shape(std::optional<int> visible, std::optional<int> start,
                              std::optional<int> stop) {
  // Each argument that passes is kept even when a later one is refused.
  if (visible) {
    if (*visible != 0 && *visible != 1)
      raise_error(err::illegal_function_call, "cursor visible " + std::to_string(*visible));
    touched_ = true;
    cursor_visible_ = *visible == 1;
  }
  if (start) {
    if (*start < 0 || *start > max_scan_line)
      raise_error(err::illegal_function_call, "cursor start " + std::to_string(*start));
    touched_ = true;
    normal_cursor_.start = *start;
  }
  if (stop) {
    if (!start) raise_error(err::illegal_function_call, "cursor stop without start");
    if (*stop < 0 || *stop > max_scan_line)
      raise_error(err::illegal_function_call, "cursor stop " + std::to_string(*stop));
    normal_cursor_.stop = *stop;
  } else if (start) {
    // A start without a stop gives a cursor one scan line high.
    normal_cursor_.stop = *start;
  }
  begin_operation();
}

void Screen::locate(int row, std::optional<int> column) {
  bool in_viewport = row >= viewport_top_ && row <= viewport_bottom_;
  // The bottom row can be reached outside the viewport, but only while the key labels are off.
  bool free_key_line = row == rows_ && !key_line_;
  if (!in_viewport && !free_key_line)
    raise_error(err::illegal_function_call, "locate row " + std::to_string(row));
  if (column && (*column < 1 || *column > columns_))
    raise_error(err::illegal_function_call, "locate column " + std::to_string(*column));
  begin_operation();
  cursor_row_ = row;
  if (column) cursor_column_ = *column;
}

void Screen::set_colour(int foreground) {
  if (foreground < 0 || foreground > max_foreground)
    raise_error(err::illegal_function_call, "colour " + std::to_string(foreground));
  begin_operation();
  foreground_ = foreground;
  attribute_ = current_attribute(foreground_, background_);
}

void Screen::set_print_viewport(int top, int bottom) {
  if (top < 1 || top > bottom || bottom > rows_)
    raise_error(err::illegal_function_call,
                "viewport " + std::to_string(top) + "-" + std::to_string(bottom));
  begin_operation();
  viewport_top_ = top;
  viewport_bottom_ = bottom;
  cursor_row_ = top;
  cursor_column_ = 1;
}

void Screen::clear_screen() {
  begin_operation();
  for (int row = viewport_top_; row <= viewport_bottom_; ++row) fill_row(row, attribute_);
  // Clears the bottom row as well, even when it lies outside the viewport, and puts the labels
  // back if they are on.
  draw_key_line();
  cursor_row_ = viewport_top_;
  cursor_column_ = 1;
}

void Screen::print_text(std::string_view text) {
  begin_operation();
  item_fit(text.size());
  for (char c : text) write_char(static_cast<std::uint8_t>(c));
}

void Screen::print_line(std::string_view text) {
  print_text(text);
  newline();
}

void Screen::toggle_key_line() {
  begin_operation();
  key_line_ = !key_line_;
  draw_key_line();
}

[[gnu::hot]] void Screen::show_input_cursor(bool insert) {
  touched_ = true;
  cursor_mode_ = insert ? CursorMode::input_insert : CursorMode::input_normal;
}

[[gnu::hot]] void Screen::hide_cursor() {
  touched_ = true;
  cursor_mode_ = CursorMode::hidden;
}

void Screen::follow_cursor_flag() {
  begin_operation();
}

void Screen::restore_screen() {
  touched_ = true;
  // The way back is always granted: the display showed this size when the program started.
  if (columns_ != startup_columns_ || rows_ != startup_rows_)
    resize_cells(startup_columns_, startup_rows_);
  // Colours are reset before the key line is drawn, because draw_key_line() blanks the bottom row
  // in attribute_.
  foreground_ = 7;
  background_ = 0;
  attribute_ = current_attribute(foreground_, background_);
  viewport_top_ = 1;
  viewport_bottom_ = viewport_bottom_for(rows_);
  if (key_line_) {
    key_line_ = false;
    draw_key_line();
  }
  normal_cursor_ = startup_cursor_;
  cursor_mode_ = CursorMode::shown;
}

[[gnu::hot]] void Screen::write_char(std::uint8_t code) {
  touched_ = true;
  // Wrapping before the write, not after it, lets the last cell of the viewport be filled without
  // scrolling.
  if (pending_wrap()) newline();
  at(cursor_row_, cursor_column_) = Cell{code, attribute_};
  ++cursor_column_;
}

void Screen::newline() {
  touched_ = true;
  cursor_column_ = 1;
  line_feed();
}

// Moves without erasing. A pending wrap steps back onto the last column, column 1 goes to the end
// of the row above, and the top left corner stays put.
[[gnu::hot]] void Screen::step_back() {
  touched_ = true;
  if (pending_wrap()) {
    cursor_column_ = columns_;
  } else if (cursor_column_ > 1) {
    --cursor_column_;
  } else if (cursor_row_ > 1) {
    --cursor_row_;
    cursor_column_ = columns_;
  }
}

// Clamps where locate() refuses, and ignores the viewport. Column columns_ + 1 is allowed, so a
// pending wrap can be set again.
[[gnu::hot]] void Screen::move_cursor(int row, int column) {
  touched_ = true;
  cursor_row_ = std::clamp(row, 1, rows_);
  cursor_column_ = std::clamp(column, 1, columns_ + 1);
}

// Unlike print_text(), obeys carriage return, line feed and bell, and breaks text at the right
// edge without moving it whole to a new line. A line feed alone keeps the column.
void Screen::teletype(std::string_view bytes) {
  for (char c : bytes) {
    auto code = static_cast<std::uint8_t>(c);
    switch (code) {
      case '\r':
        cursor_column_ = 1;
        break;
      case '\n':
        line_feed();
        break;
      case '\a':
        ring_bell();
        break;
      default:
        if (pending_wrap()) newline();
        at(cursor_row_, cursor_column_) = Cell{code, attribute_};
        ++cursor_column_;
    }
  }
}

// Addresses the grid as bytes, two to a cell: even ones are codes, odd ones attributes. With 80
// columns, address 162 is the code of cell 81, the second cell of the second row. Bytes past the
// end are dropped.
void Screen::store_cell_bytes(std::size_t address, std::span<const std::uint8_t> bytes) {
  std::size_t size = cells_.size() * 2;
  if (address >= size) return;
  std::size_t count = std::min(bytes.size(), size - address);
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t a = address + i;
    Cell& cell = cells_[a / 2];
    (a % 2 == 0 ? cell.code : cell.attribute) = bytes[i];
    mark_row(a / 2 / static_cast<std::size_t>(columns_));
  }
}

[[gnu::hot]] CursorView Screen::cursor_view() const {
  bool shown = cursor_mode_ == CursorMode::input_normal ||
               cursor_mode_ == CursorMode::input_insert || cursor_mode_ == CursorMode::shown ||
               (cursor_mode_ == CursorMode::follow_flag && cursor_visible_);
  return CursorView{shown, cursor_mode_ == CursorMode::input_insert, cursor_row_,
                    std::min(cursor_column_, columns_)};
}

// The row the cursor moves down to; the bottom screen row counts as the viewport's bottom
// row, so printing never leaves the viewport downwards.
void Screen::line_feed() {
  if (cursor_row_ == rows_) cursor_row_ = viewport_bottom_;
  if (cursor_row_ == viewport_bottom_) {
    scroll_viewport();
  } else {
    ++cursor_row_;
  }
}

void Screen::scroll_viewport() {
  auto width = static_cast<std::ptrdiff_t>(columns_);
  auto first = cells_.begin() + (viewport_top_ - 1) * width;
  auto end = cells_.begin() + viewport_bottom_ * width;
  // The ranges overlap, which a forward move allows since the target starts first. In a one-row
  // viewport nothing moves and the row is only blanked.
  std::move(first + width, end, first);
  std::fill(changed_rows_.begin() + viewport_top_ - 1, changed_rows_.begin() + viewport_bottom_, 1);
  more_changes();
  fill_row(viewport_bottom_, attribute_);
}

void Screen::fill_row(int row, std::uint8_t attribute) {
  auto width = static_cast<std::ptrdiff_t>(columns_);
  auto first = cells_.begin() + (row - 1) * width;
  std::fill(first, first + width, Cell{blank, attribute});
  mark_row(static_cast<std::size_t>(row - 1));
}

void Screen::item_fit(std::size_t length) {
  // With 80 columns and the cursor at 71, 10 characters fit and 11 start a new line. At column 1
  // an overlong text stays and wraps as it is written.
  int left = pending_wrap() ? 0 : columns_ - (cursor_column_ - 1);
  if (length > static_cast<std::size_t>(left) && cursor_column_ != 1) newline();
}

// The bottom row, blank or with the labels of the function keys; the cursor stays put.
void Screen::draw_key_line() {
  // Blanking comes first, so switching the labels off erases them.
  fill_row(rows_, attribute_);
  if (!key_line_) return;
  // 80 columns hold ten labels, at columns 1, 9 and so on to 73.
  for (int n = 1; n <= columns_ / key_label_width; ++n) {
    std::string label = std::to_string(n);
    int column = (n - 1) * key_label_width + 1;
    for (std::size_t i = 0; i < label.size() && column + static_cast<int>(i) <= columns_; ++i)
      at(rows_, column + static_cast<int>(i)) =
          Cell{static_cast<std::uint8_t>(label[i]), attribute_};
  }
}

}  // namespace sqf
