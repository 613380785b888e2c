// Drives the screen model through any sequence of operations with any arguments and checks,
// after each one, that it stayed in shape and that a refusal changed nothing.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "errors/errors.hpp"
#include "screen/screen.hpp"
#include "screen/screen_snapshot.hpp"

namespace {

using sqf::Screen;

using sqf::test_support::Snapshot;
using sqf::test_support::snapshot;

void check(bool ok) {
  if (!ok) std::abort();
}

void check_shape(const Screen& s) {
  check(s.cells().size() == static_cast<std::size_t>(s.columns()) * s.rows());
  check(s.cursor_row() >= 1 && s.cursor_row() <= s.rows());
  check(s.cursor_column() >= 1 && s.cursor_column() <= s.columns() + 1);
  check(s.viewport_top() >= 1 && s.viewport_top() <= s.viewport_bottom() &&
        s.viewport_bottom() <= s.rows());
  check(s.foreground() >= 0 && s.foreground() <= 31);
  int blink = s.foreground() >= 16 ? 0x80 : 0;
  check(s.attribute() == (s.background() % 8) * 16 + s.foreground() % 16 + blink);
  auto shape = s.normal_cursor();
  check(shape.start >= 0 && shape.start <= 31 && shape.stop >= 0 && shape.stop <= 31);
  auto view = s.cursor_view();
  check(view.row == s.cursor_row() && view.column >= 1 && view.column <= s.columns());
}

// Every row whose cells differ from those before the operation is marked changed (a
// presenter draws only the marked rows); a change of size marks them all.
void check_changes_marked(const Screen& s, const std::vector<sqf::Cell>& before) {
  if (before.size() != s.cells().size()) {
    for (int r = 1; r <= s.rows(); ++r) check(s.row_changed(r));
    return;
  }
  const auto width = static_cast<std::size_t>(s.columns());
  const sqf::Cell* now = s.cells().data();
  const sqf::Cell* then = before.data();
  for (int r = 1; r <= s.rows(); ++r) {
    const std::size_t begin = static_cast<std::size_t>(r - 1) * width;
    if (!std::equal(now + begin, now + begin + width, then + begin)) check(s.row_changed(r));
  }
}

// A cell reported as the only one changed since the changes were taken is the only one that
// differs from the cells as they were then (the presenter echoes it and looks at nothing else).
void check_only_cell(const Screen& s, const std::vector<sqf::Cell>& at_clear) {
  const std::optional<std::size_t> only = s.only_changed_cell();
  if (!only) return;
  check(at_clear.size() == s.cells().size());
  if (at_clear.size() != s.cells().size()) return;
  check(*only < at_clear.size());
  const sqf::Cell* now = s.cells().data();
  check(std::equal(now, now + *only, at_clear.data()));
  check(std::equal(now + *only + 1, now + at_clear.size(), at_clear.data() + *only + 1));
}

// Reads the input as a stream of operation codes and arguments; past the end it gives 0s.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return pos_ >= size_; }
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  // Small signed numbers reach every boundary of rows, columns, colours and scan lines.
  int number() { return static_cast<std::int8_t>(byte()); }
  std::optional<int> maybe_number() {
    if (byte() % 2 == 0) return std::nullopt;
    return number();
  }
  std::string text() {
    std::size_t length = byte();
    std::string out;
    while (out.size() < length && !done()) out += static_cast<char>(byte());
    return out;
  }
  std::size_t address() {
    std::size_t a = 0;
    int width = byte() % 4 == 0 ? 8 : 2;  // now and then an address far past the screen
    for (int i = 0; i < width; ++i) a = (a << 8) | byte();
    return a;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

struct Size {
  int columns, rows;
};
constexpr std::array<Size, 5> startup_sizes{{{80, 25}, {80, 43}, {1, 1}, {9, 3}, {100, 30}}};
constexpr std::array<Size, 6> asked_sizes{
    {{80, 25}, {80, 43}, {80, 50}, {132, 43}, {0, 0}, {-80, 25}}};

constexpr int operation_count = 23;
constexpr int cursor_shape_operation = 2;  // its refusal may keep what passed before it

void run(Screen& s, Input& in, int operation) {
  switch (operation) {
    case 0: {
      auto size = asked_sizes[in.byte() % asked_sizes.size()];
      s.set_screen_size(size.columns, size.rows);
      break;
    }
    case 1: {
      int columns = in.number();
      s.set_screen_size(columns, in.number());
      break;
    }
    case cursor_shape_operation: {
      auto visible = in.maybe_number();
      auto start = in.maybe_number();
      auto stop = in.maybe_number();
      s.set_cursor_shape(visible, start, stop);
      break;
    }
    case 3:
      s.locate(in.number());
      break;
    case 4: {
      int row = in.number();
      s.locate(row, in.number());
      break;
    }
    case 5:
      s.set_colour(in.number());
      break;
    case 6: {
      int top = in.number();
      s.set_print_viewport(top, in.number());
      break;
    }
    case 7:
      s.clear_screen();
      break;
    case 8:
      s.print_text(in.text());
      break;
    case 9:
      s.print_line(in.text());
      break;
    case 10:
      s.toggle_key_line();  // twice: the key line drawn again as it stands
      s.toggle_key_line();
      break;
    case 11:
      s.toggle_key_line();
      break;
    case 12:
      s.show_input_cursor(in.byte() % 2 == 1);
      break;
    case 13:
      s.hide_cursor();
      break;
    case 14:
      s.restore_screen();
      break;
    case 15:
      s.follow_cursor_flag();
      break;
    case 16:
      s.write_char(in.byte());
      break;
    case 17:
      s.newline();
      break;
    case 18:
      s.step_back();
      break;
    case 19: {
      int row = in.number();
      s.move_cursor(row, in.number());
      break;
    }
    case 20:
      s.teletype(in.text());
      break;
    case 21: {
      std::size_t address = in.address();
      std::string bytes = in.text();
      s.store_cell_bytes(
          address, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
      break;
    }
    default:
      s.take_bells();
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  std::uint8_t setup = in.byte();
  auto startup = startup_sizes[setup % startup_sizes.size()];
  bool tall_display = (setup / 8) % 2 == 0;
  Screen s(startup.columns, startup.rows);
  if ((setup / 16) % 2 == 0)
    s.set_size_check([tall_display](int columns, int rows) {
      return tall_display && columns == 80 && rows == 43;
    });
  check_shape(s);

  std::vector<sqf::Cell> cells_at_clear;
  Snapshot before{};  // storage kept from step to step
  // Bounded, so that every input stays cheap (each step checks every cell).
  for (int steps = 0; !in.done() && steps < 48; ++steps) {
    sqf::test_support::snapshot_into(before, s);
    // Now and then the changes are taken, as a presenter's flush takes them.
    if (steps % 3 == 0) {
      s.clear_changes();
      cells_at_clear.assign(s.cells().begin(), s.cells().end());
    }
    const std::vector<sqf::Cell>& cells_before = before.cells;
    int operation = in.byte() % operation_count;
    try {
      run(s, in, operation);
    } catch (const sqf::RuntimeError& e) {
      check(e.number() == sqf::err::illegal_function_call);
      Snapshot after = snapshot(s);
      if (after.visible_flag != before.visible_flag || after.normal != before.normal ||
          after.touched != before.touched) {
        // Only the cursor shape call may keep what passed before its refusal.
        check(operation == cursor_shape_operation);
        before.visible_flag = after.visible_flag;
        before.normal = after.normal;
        before.insert = after.insert;
        before.view = after.view;
        before.touched = after.touched;
      }
      check(after == before);
    }
    check_shape(s);
    check_changes_marked(s, cells_before);
    // Marks last until the changes are taken: what changed since then is still marked.
    check_changes_marked(s, cells_at_clear);
    check_only_cell(s, cells_at_clear);
  }
  return 0;
}
