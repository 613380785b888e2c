// The screen model: the key line, the cursor view, the restore, stepping back, teletype
// output, cell bytes and the change tracking the presenter reads.
#include "screen/screen.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/screen_checks.hpp"

namespace sqf {
namespace {

using namespace screen_checks;

TEST(KeyLine, LabelsInEightColumnFields) {
  Screen s = tall_screen();
  s.set_colour(15);
  s.toggle_key_line();
  s.set_colour(7);
  s.print_text("abc");
  s.clear_screen();
  std::string labels;
  for (int n = 1; n <= 10; ++n) {
    std::string number = std::to_string(n);
    labels += number + std::string(8 - number.size(), ' ');
  }
  EXPECT_EQ(row_text(s, 43), labels);
  EXPECT_TRUE(row_attributes_are(s, 43, 0x07));
  EXPECT_EQ(row_text(s, 42), blank_row());  // the full row wrapped or scrolled nothing
  expect_cursor(s, 1, 1);
}

TEST(KeyLine, ToggleRedrawsAndTheCursorStays) {
  Screen s = tall_screen();
  s.locate(20, 7);
  s.toggle_key_line();
  EXPECT_TRUE(s.key_line_flag());
  EXPECT_EQ(row_text(s, 43).substr(0, 9), "1       2");
  expect_cursor(s, 20, 7);
  s.set_colour(8);
  s.toggle_key_line();
  EXPECT_FALSE(s.key_line_flag());
  EXPECT_EQ(row_text(s, 43), blank_row());
  EXPECT_TRUE(row_attributes_are(s, 43, 0x08));
  expect_cursor(s, 20, 7);
}

TEST(CursorView, ModesAndTheVisibleFlag) {
  Screen s = tall_screen();
  EXPECT_FALSE(s.cursor_view().shown);
  s.show_input_cursor(false);
  EXPECT_EQ(s.cursor_view(), (CursorView{true, false, 1, 1}));
  s.write_char('a');  // line input's primitives leave the mode alone
  s.newline();
  s.step_back();
  s.move_cursor(2, 1);
  EXPECT_TRUE(s.cursor_view().shown);
  s.show_input_cursor(true);
  EXPECT_EQ(s.cursor_view(), (CursorView{true, true, 2, 1}));
  s.print_text("b");  // any other operation hands the cursor back to the flag (off)
  EXPECT_FALSE(s.cursor_view().shown);
  s.set_cursor_shape(1);
  EXPECT_TRUE(s.cursor_view().shown);
  s.hide_cursor();
  EXPECT_FALSE(s.cursor_view().shown);
  s.follow_cursor_flag();
  EXPECT_TRUE(s.cursor_view().shown);
}

TEST(CursorView, PendingWrapShowsOnTheLastColumn) {
  Screen s = tall_screen();
  s.print_text(std::string(80, 'x'));
  EXPECT_EQ(s.cursor_column(), 81);
  EXPECT_EQ(s.cursor_view().column, 80);
  EXPECT_EQ(s.cursor_view().row, 1);
}

TEST(Restore, BackToTheStartupSizeAndShape) {
  Screen s;
  s.set_size_check([](int, int) { return true; });
  s.set_screen_size(80, 43);
  s.set_cursor_shape(0, 3, 5);
  s.set_colour(24);
  s.print_line("text");
  s.set_print_viewport(14, 43);
  s.toggle_key_line();
  s.restore_screen();

  EXPECT_EQ(s.rows(), 25);
  ASSERT_EQ(s.cells().size(), 80u * 25u);
  for (int r = 1; r <= 25; ++r) {
    EXPECT_EQ(row_text(s, r), blank_row()) << r;
    EXPECT_TRUE(row_attributes_are(s, r, 0x07)) << r;
  }
  EXPECT_EQ(s.foreground(), 7);
  EXPECT_EQ(s.background(), 0);
  EXPECT_EQ(s.attribute(), 0x07);
  EXPECT_EQ(s.viewport_top(), 1);
  EXPECT_EQ(s.viewport_bottom(), 24);
  EXPECT_FALSE(s.key_line_flag());
  EXPECT_EQ(s.normal_cursor(), (CursorShape{7, 7}));
  EXPECT_EQ(s.cursor_view(), (CursorView{true, false, 1, 1}));  // shown whatever the flag
}

TEST(Restore, SameSizeKeepsContentAndCursor) {
  Screen s;
  s.set_cursor_shape(0, 1, 2);
  s.set_print_viewport(10, 20);
  s.set_colour(15);
  s.print_text("closing");
  s.restore_screen();
  EXPECT_EQ(row_text(s, 10).substr(0, 7), "closing");
  EXPECT_EQ(s.cell(10, 1).attribute, 0x0F);
  expect_cursor(s, 10, 8);
  EXPECT_EQ(s.viewport_top(), 1);
  EXPECT_EQ(s.viewport_bottom(), 24);
  EXPECT_EQ(s.attribute(), 0x07);
  EXPECT_EQ(s.normal_cursor(), (CursorShape{7, 7}));
  EXPECT_TRUE(s.cursor_view().shown);
}

TEST(Restore, ReturnsToATallStartupSizeWithoutAsking) {
  Screen s(80, 43);
  s.set_size_check([](int, int) { return false; });
  s.set_screen_size(80, 25);
  s.restore_screen();
  EXPECT_EQ(s.rows(), 43);
  EXPECT_EQ(s.cells().size(), 80u * 43u);
  EXPECT_EQ(s.viewport_bottom(), 42);
}

TEST(StepBack, OneCellBackInReadingOrder) {
  struct Case {
    int row, column, to_row, to_column;
  };
  for (auto c : {Case{5, 1, 4, 80}, Case{5, 81, 5, 80}, Case{5, 10, 5, 9}, Case{1, 1, 1, 1}}) {
    Screen s = tall_screen();
    s.set_print_viewport(10, 20);  // ignored by the step
    s.move_cursor(c.row, c.column);
    s.step_back();
    expect_cursor(s, c.to_row, c.to_column);
  }
}

TEST(Teletype, ControlBytesMoveOthersAreGlyphs) {
  Screen s = tall_screen();
  s.locate(5, 1);
  s.teletype(
      "ab\ncd\r\n\x07"
      "e\x08\x1b");
  EXPECT_EQ(row_text(s, 5).substr(0, 3), "ab ");
  EXPECT_EQ(row_text(s, 6).substr(0, 5), "  cd ");  // LF keeps the column
  EXPECT_EQ(row_text(s, 7).substr(0, 4), "e\x08\x1b ");
  EXPECT_EQ(s.take_bells(), 1);
  EXPECT_EQ(s.take_bells(), 0);
  expect_cursor(s, 7, 4);
}

TEST(Teletype, LineFeedScrollsAtTheViewportBottomAndGlyphsWrap) {
  Screen s = tall_screen();
  s.locate(41, 1);
  s.teletype("top");
  s.locate(42, 78);
  s.teletype("xyz!");
  EXPECT_EQ(row_text(s, 41).substr(77), "xyz");
  EXPECT_EQ(s.cell(42, 1).code, '!');
  s.teletype("\n");
  EXPECT_EQ(s.cell(41, 1).code, '!');
  expect_cursor(s, 42, 2);
  EXPECT_EQ(row_text(s, 43), blank_row());
}

TEST(CellBytes, EvenCharacterOddAttributeClippedAtTheEnd) {
  Screen s = tall_screen();
  s.locate(7, 3);
  s.show_input_cursor(false);
  Snapshot before = snapshot(s);
  const std::uint8_t bytes[] = {'A', 0x1E, 'B', 0x2F};
  s.store_cell_bytes(160, bytes);              // row 2, column 1
  s.store_cell_bytes(1, std::span(bytes, 2));  // odd: attribute of (1,1), character of (1,2)
  s.store_cell_bytes(80 * 43 * 2 - 1, bytes);  // only the last attribute fits
  s.store_cell_bytes(80 * 43 * 2, bytes);
  s.store_cell_bytes(static_cast<std::size_t>(-1), bytes);
  EXPECT_EQ(s.cell(2, 1), (Cell{'A', 0x1E}));
  EXPECT_EQ(s.cell(2, 2), (Cell{'B', 0x2F}));
  EXPECT_EQ(s.cell(1, 1), (Cell{' ', 'A'}));
  EXPECT_EQ(s.cell(1, 2), (Cell{0x1E, 0x07}));
  EXPECT_EQ(s.cell(43, 80), (Cell{' ', 'A'}));
  EXPECT_EQ(s.cell(43, 79), (Cell{' ', 0x07}));

  Snapshot after = snapshot(s);
  after.cells = before.cells;
  EXPECT_EQ(after, before);  // nothing but cells changed
}

TEST(Touched, FirstScreenOperationOnly) {
  Screen s;
  const std::uint8_t bytes[] = {'A'};
  s.store_cell_bytes(0, bytes);
  EXPECT_FALSE(s.touched());
  s.set_screen_size(80, 25);  // even a size change that does nothing is an operation
  EXPECT_TRUE(s.touched());
}

}  // namespace
}  // namespace sqf

// What a presenter is told has changed since it last took the changes: one typed cell is
// reported as such (it is echoed without looking at any row); any more, and the rows say it.
TEST(Changes, OneTypedCellIsReportedAloneAndStaysMarkedOnceMoreChange) {
  sqf::Screen s(80, 25);
  s.set_print_viewport(1, 10);
  s.clear_changes();
  EXPECT_EQ(s.only_changed_cell(), std::nullopt);
  for (int r = 1; r <= 25; ++r) EXPECT_FALSE(s.row_changed(r)) << r;

  s.locate(25, 5);  // the free key line, below the viewport
  s.write_char('x');
  EXPECT_EQ(s.only_changed_cell(), std::optional<std::size_t>{24 * 80 + 4});
  EXPECT_TRUE(s.row_changed(25));
  EXPECT_FALSE(s.row_changed(1));

  // A scroll of the viewport changes more: the typed cell's row is still marked.
  s.locate(10, 1);
  s.newline();
  EXPECT_EQ(s.only_changed_cell(), std::nullopt);
  EXPECT_TRUE(s.row_changed(25));
  for (int r = 1; r <= 10; ++r) EXPECT_TRUE(s.row_changed(r)) << r;
  EXPECT_FALSE(s.row_changed(11));

  s.clear_changes();
  s.locate(3, 1);
  s.write_char('a');
  s.write_char('b');
  EXPECT_EQ(s.only_changed_cell(), std::nullopt);
  EXPECT_TRUE(s.row_changed(3));
  s.clear_changes();
  EXPECT_FALSE(s.row_changed(3));
}
