// The screen model: sizes, printing and scrolling, the viewport, colours, refusals, the
// cursor's shape and place.
#include "screen/screen.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/screen_checks.hpp"

namespace sqf {
namespace {

using namespace screen_checks;

// The default viewport ends one row above the bottom, at 24 of 25, which leaves the last row to
// the key line.
TEST(ScreenSize, StartsAsFoundWithDefaults) {
  Screen s(80, 25);
  EXPECT_EQ(s.cells().size(), 80u * 25u);
  EXPECT_EQ(s.viewport_top(), 1);
  EXPECT_EQ(s.viewport_bottom(), 24);
  EXPECT_EQ(s.attribute(), 0x07);
  EXPECT_FALSE(s.cursor_visible_flag());
  EXPECT_FALSE(s.cursor_view().shown);
  EXPECT_EQ(s.insert_cursor(), (CursorShape{4, 7}));
  EXPECT_FALSE(s.touched());
}

// Asking for the size already in use is no reset: text, viewport, cursor and shape all survive.
// The printing beforehand has already marked the screen touched, so even that field compares
// equal.
TEST(ScreenSize, SameSizeChangesNothing) {
  Screen s;
  s.print_line("prompt");
  s.set_print_viewport(3, 20);
  s.print_text("abc");
  s.set_cursor_shape(1, 2, 5);
  auto before = snapshot(s);
  s.set_screen_size(80, 25);
  EXPECT_EQ(snapshot(s), before);
}

// Everything set before the size change differs from its default, so each check below can tell a
// reset value from a kept one.
TEST(ScreenSize, ChangeClearsAndResetsButKeepsColoursAndFlags) {
  Screen s;
  std::vector<std::pair<int, int>> asked;
  // Each question to the check is recorded, so the test also proves that it is asked just once,
  // with the size wanted.
  s.set_size_check([&](int columns, int rows) {
    asked.emplace_back(columns, rows);
    return true;
  });
  s.print_line("prompt");
  s.set_colour(8);
  s.set_cursor_shape(1, 3, 5);
  s.set_print_viewport(5, 10);
  s.toggle_key_line();
  s.set_screen_size(80, 43);

  EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{80, 43}}));
  ASSERT_EQ(s.cells().size(), 80u * 43u);
  // The cleared rows take the default 0x07 although the current colour is 8; only the key line
  // below them is drawn in the current colour.
  for (int r = 1; r <= 42; ++r) {
    EXPECT_EQ(row_text(s, r), blank_row()) << r;
    EXPECT_TRUE(row_attributes_are(s, r, 0x07)) << r;
  }
  // The key line is redrawn in the current colour, from the unchanged key-line flag.
  EXPECT_EQ(row_text(s, 43).substr(0, 10), "1       2 ");
  EXPECT_TRUE(row_attributes_are(s, 43, 0x08));
  EXPECT_EQ(s.viewport_top(), 1);
  EXPECT_EQ(s.viewport_bottom(), 42);
  // The shape 3 to 5 goes back to 7 to 7, while the visible flag set by the same call is kept.
  EXPECT_EQ(s.normal_cursor(), (CursorShape{7, 7}));
  EXPECT_EQ(s.insert_cursor(), (CursorShape{4, 7}));
  expect_cursor(s, 1, 1);
  EXPECT_EQ(s.foreground(), 8);
  EXPECT_TRUE(s.cursor_visible_flag());
  EXPECT_TRUE(s.key_line_flag());
}

// A check that says yes does not widen the choice of sizes: 132 x 43, 80 x 50 and 40 x 25 are
// refused in spite of it. For 80 x 43 both a missing check and a check that says no lead to a
// refusal.
TEST(ScreenSize, RefusedSizesChangeNothing) {
  struct Case {
    const char* name;
    std::function<bool(int, int)> check;  // empty: no check installed
    int columns, rows;
  };
  const std::vector<Case> cases{
      {"43 rows without a check", {}, 80, 43},
      {"43 rows on a 25-row display", [](int, int) { return false; }, 80, 43},
      {"132 columns even if the display could", [](int, int) { return true; }, 132, 43},
      {"40 columns", [](int, int) { return true; }, 40, 25},
      {"50 rows", [](int, int) { return true; }, 80, 50},
      {"zero size", [](int, int) { return true; }, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    if (c.check) s.set_size_check(c.check);
    s.print_text("kept");
    auto before = snapshot(s);
    expect_error_5([&] { s.set_screen_size(c.columns, c.rows); });
    EXPECT_EQ(snapshot(s), before);
  }
}

// The installed check would refuse any size, so this passes only if 80 x 25 is granted whatever it
// answers.
TEST(ScreenSize, BackTo25RowsAlwaysGranted) {
  Screen s(80, 43);
  s.set_size_check([](int, int) { return false; });
  s.set_screen_size(80, 25);
  EXPECT_EQ(s.rows(), 25);
  EXPECT_EQ(s.viewport_bottom(), 24);
}

TEST(Printing, FortyTwoLinesScrollTheViewportOnce) {
  Screen s = tall_screen();
  for (int i = 0; i < 42; ++i) s.print_line("x");
  for (int r = 1; r <= 41; ++r) EXPECT_EQ(row_text(s, r), "x" + blank_row(79)) << r;
  EXPECT_EQ(row_text(s, 42), blank_row());
  EXPECT_EQ(row_text(s, 43), blank_row());
  expect_cursor(s, 42, 1);
}

// Filling the last column leaves the cursor at column 81, a pending wrap, instead of moving it
// down. The next newline or character then uses that one move: an empty print_line ends at row 21,
// not 22.
TEST(Printing, FullRowThenNextItemHasNoEmptyRowBetween) {
  struct Case {
    const char* name;
    std::function<void(Screen&)> next;
    int row, column;            // cursor afterwards
    std::uint8_t code_at_21_1;  // what the next row starts with
  };
  const std::vector<Case> cases{
      {"print_line of nothing", [](Screen& s) { s.print_line(""); }, 21, 1, ' '},
      {"print_text of a letter", [](Screen& s) { s.print_text("B"); }, 21, 2, 'B'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s = tall_screen();
    s.locate(20, 1);
    // Printing one character at a time makes every one an item of its own, so the 80th must also
    // fit without starting a new row.
    for (int i = 0; i < 80; ++i) s.print_text("\xC4");
    expect_cursor(s, 20, 81);
    c.next(s);
    EXPECT_EQ(row_text(s, 20), std::string(80, '\xC4'));
    EXPECT_EQ(s.cell(21, 1).code, c.code_at_21_1);
    expect_cursor(s, c.row, c.column);
  }
}

// The pending wrap holds back the scroll too. Eighty dashes fill row 42 and nothing moves; only
// the "z" pushes them up to row 41, and "above" with them to row 40.
TEST(Printing, FullBottomRowOfViewportScrollsOnlyWhenMoreComes) {
  Screen s = tall_screen();
  s.locate(41, 1);
  s.print_text("above");
  s.locate(42, 1);
  s.print_text(std::string(80, '-'));
  EXPECT_EQ(row_text(s, 41).substr(0, 5), "above");
  EXPECT_EQ(row_text(s, 42), std::string(80, '-'));
  expect_cursor(s, 42, 81);
  s.print_text("z");
  EXPECT_EQ(row_text(s, 41), std::string(80, '-'));
  EXPECT_EQ(row_text(s, 42), "z" + blank_row(79));
  EXPECT_EQ(row_text(s, 43), blank_row());
  expect_cursor(s, 42, 2);
}

// An item stays on the row if its last column, start + length - 1, is at most 80: 71 + 10 - 1 = 80
// stays, 75 + 10 - 1 = 84 goes to a new row first. An item starting in column 1 never moves first,
// so 100 characters fill row 10 and put 20 on row 11, ending at column 21.
TEST(Printing, ItemFitRule) {
  struct Case {
    int start_column;
    std::size_t length;
    int first_row, first_column;  // where the text starts, from row 10
    int end_row, end_column;      // cursor afterwards
  };
  const std::vector<Case> cases{
      {75, 10, 11, 1, 11, 11},   // does not fit: new row first
      {71, 10, 10, 71, 10, 81},  // fits exactly: pending wrap, no newline yet
      {1, 100, 10, 1, 11, 21},   // longer than a row: from column 1, continues
      {2, 100, 11, 1, 12, 21},   // longer than a row, not at column 1: new row first
      {80, 1, 10, 80, 10, 81},   // the last column still takes one character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("column " + std::to_string(c.start_column) + ", " + std::to_string(c.length));
    Screen s = tall_screen();
    s.locate(10, c.start_column);
    s.print_text(std::string(c.length, 'q'));
    EXPECT_EQ(s.cell(c.first_row, c.first_column).code, 'q');
    // An item that moved to a new row must leave nothing behind, so no part of it was printed on
    // row 10 first.
    if (c.first_row != 10) {
      EXPECT_EQ(row_text(s, 10), blank_row());
    }
    // The cell before the first one must still be blank, which proves the text starts here and not
    // further left.
    if (c.first_column > 1) {
      EXPECT_EQ(s.cell(c.first_row, c.first_column - 1).code, ' ');
    }
    expect_cursor(s, c.end_row, c.end_column);
  }
}

// By the same fit rule an empty item at column 81 ends at 81 + 0 - 1 = 80, so it fits and must not
// use up the pending wrap.
TEST(Printing, EmptyTextFitsEvenInPendingWrap) {
  Screen s = tall_screen();
  s.print_text(std::string(80, 'a'));
  s.print_text("");
  expect_cursor(s, 1, 81);
}

// The 100 characters take 80 cells of row 5 and 20 of row 6; the newline then goes to row 7.
TEST(Printing, LongLineSpansRowsThenNewline) {
  Screen s = tall_screen();
  std::string text(100, 'L');
  s.locate(5, 1);
  s.print_line(text);
  EXPECT_EQ(row_text(s, 5), std::string(80, 'L'));
  EXPECT_EQ(row_text(s, 6), std::string(20, 'L') + blank_row(60));
  EXPECT_EQ(row_text(s, 7), blank_row());
  expect_cursor(s, 7, 1);
}

// Row 43 lies below the viewport, which ends at 42. A newline there scrolls rows 1 to 42, taking
// "last" up to row 41, and brings the cursor back inside to row 42; the text on row 43 stays.
TEST(Printing, NewlineOnTheBottomRowOutsideTheViewportScrollsTheViewport) {
  Screen s = tall_screen();
  s.locate(42, 1);
  s.print_text("last");
  s.locate(43, 1);  // the key line is free while its flag is off
  s.print_line("key");
  EXPECT_EQ(row_text(s, 43).substr(0, 3), "key");
  EXPECT_EQ(row_text(s, 41).substr(0, 4), "last");
  EXPECT_EQ(row_text(s, 42), blank_row());
  expect_cursor(s, 42, 1);
}

// With top and bottom both 5 there is no row to move up, so scrolling just blanks row 5, in the
// current attribute 0x0F. The text on rows 4 and 6 shows that the neighbours are left alone.
TEST(Printing, OneRowViewportClearsItsRowToScroll) {
  Screen s = tall_screen();
  s.locate(4, 1);
  s.print_text("four");
  s.locate(6, 1);
  s.print_text("six");
  s.set_print_viewport(5, 5);
  s.set_colour(15);
  s.print_line("five");
  EXPECT_EQ(row_text(s, 5), blank_row());
  EXPECT_TRUE(row_attributes_are(s, 5, 0x0F));
  EXPECT_EQ(row_text(s, 4).substr(0, 4), "four");
  EXPECT_EQ(row_text(s, 6).substr(0, 3), "six");
  expect_cursor(s, 5, 1);
}

TEST(Printing, CharactersTakeTheCurrentAttribute) {
  Screen s = tall_screen();
  s.set_colour(15);
  s.print_text("A");
  s.set_colour(7);
  s.print_text("b");
  EXPECT_EQ(s.cell(1, 1), (Cell{'A', 0x0F}));
  EXPECT_EQ(s.cell(1, 2), (Cell{'b', 0x07}));
}

// Setting a viewport moves the cursor to its top left corner but changes no cell; the later clear
// is what empties rows 14 to 43. Twenty lines do not scroll the 42-row viewport, so "rowN" stands
// on row N.
TEST(Viewport, NarrowedViewportClearKeepsTheTitle) {
  Screen s = tall_screen();
  for (int i = 1; i <= 20; ++i) s.print_line("row" + std::to_string(i));
  s.set_print_viewport(14, 43);
  expect_cursor(s, 14, 1);
  EXPECT_EQ(row_text(s, 14).substr(0, 5), "row14");  // no cell changes yet
  s.clear_screen();
  for (int r = 1; r <= 13; ++r)
    EXPECT_EQ(row_text(s, r),
              "row" + std::to_string(r) + blank_row(80 - 3 - std::to_string(r).size()));
  for (int r = 14; r <= 43; ++r) EXPECT_EQ(row_text(s, r), blank_row()) << r;
  expect_cursor(s, 14, 1);
}

// The viewport has 30 rows, 14 to 43, so the newline after the 30th line scrolls it once. That
// drops y0, puts y1 on row 14 and y29 on row 42, and leaves row 43 blank for the cursor.
TEST(Viewport, ScrollingNeverMovesRowsOutsideIt) {
  Screen s = tall_screen();
  s.print_line("title");
  s.set_print_viewport(14, 43);
  s.clear_screen();
  for (int i = 0; i < 30; ++i) s.print_line(std::string("y").append(std::to_string(i)));
  EXPECT_EQ(row_text(s, 1).substr(0, 5), "title");
  EXPECT_EQ(row_text(s, 14).substr(0, 2), "y1");
  EXPECT_EQ(row_text(s, 42).substr(0, 3), "y29");
  EXPECT_EQ(row_text(s, 43), blank_row());
  expect_cursor(s, 43, 1);
}

// The low four bits are the foreground modulo 16, and foregrounds from 16 up also set bit 0x80: 17
// gives 1 + 0x80 = 0x81, and 31 gives 15 + 0x80 = 0x8F.
TEST(Colour, AttributeFromForeground) {
  struct Case {
    int foreground;
    std::uint8_t attribute;
  };
  for (auto c : {Case{15, 0x0F}, Case{7, 0x07}, Case{8, 0x08}, Case{0, 0x00}, Case{17, 0x81},
                 Case{31, 0x8F}, Case{16, 0x80}}) {
    Screen s;
    s.set_colour(c.foreground);
    EXPECT_EQ(s.attribute(), c.attribute) << c.foreground;
    EXPECT_EQ(s.foreground(), c.foreground);
  }
}

TEST(Colour, ClearUsesTheCurrentAttributeAndKeepsOldCells) {
  Screen s = tall_screen();
  s.print_text("old");
  s.set_colour(8);
  EXPECT_EQ(s.cell(1, 1).attribute, 0x07);  // cells on the screen keep theirs
  s.clear_screen();
  // Row 43 is below the default viewport, which ends at 42, yet with the key line off this clear
  // gives it the new attribute as well.
  for (int r = 1; r <= 43; ++r) EXPECT_TRUE(row_attributes_are(s, r, 0x08)) << r;
  EXPECT_EQ(row_text(s, 1), blank_row());
}

// Every refusal is error 5 and leaves the whole model as it was.
TEST(Refusals, ChangeNothing) {
  struct Case {
    const char* name;
    std::function<void(Screen&)> setup;
    std::function<void(Screen&)> op;
  };
  auto none = [](Screen&) {};
  auto viewport_10_30 = [](Screen& s) { s.set_print_viewport(10, 30); };
  // Row 43 can be located while the key line is off, so it is the flag that makes the refusal
  // here.
  auto key_line_on = [](Screen& s) { s.toggle_key_line(); };
  // The cursor shape cases listed here fail on the first argument given, so nothing has been
  // applied before the refusal. Calls that fail on a later argument keep the earlier ones and have
  // a test of their own.
  const std::vector<Case> cases{
      {"colour 32", none, [](Screen& s) { s.set_colour(32); }},
      {"colour -1", none, [](Screen& s) { s.set_colour(-1); }},
      {"locate row 0", none, [](Screen& s) { s.locate(0); }},
      {"locate above viewport", viewport_10_30, [](Screen& s) { s.locate(9); }},
      {"locate below viewport", viewport_10_30, [](Screen& s) { s.locate(31); }},
      {"locate key line while shown", key_line_on, [](Screen& s) { s.locate(43); }},
      {"locate row past the screen", none, [](Screen& s) { s.locate(44); }},
      {"locate column 0", none, [](Screen& s) { s.locate(5, 0); }},
      {"locate column 81", none, [](Screen& s) { s.locate(5, 81); }},
      {"viewport top 0", none, [](Screen& s) { s.set_print_viewport(0, 10); }},
      {"viewport top above bottom", none, [](Screen& s) { s.set_print_viewport(11, 10); }},
      {"viewport bottom past screen", none, [](Screen& s) { s.set_print_viewport(1, 44); }},
      {"cursor visible 2", none, [](Screen& s) { s.set_cursor_shape(2); }},
      {"cursor visible -1", none, [](Screen& s) { s.set_cursor_shape(-1, 3); }},
      {"cursor stop without start", none,
       [](Screen& s) { s.set_cursor_shape(std::nullopt, std::nullopt, 3); }},
      {"cursor start 32", none, [](Screen& s) { s.set_cursor_shape(std::nullopt, 32); }},
      {"cursor start -1", none, [](Screen& s) { s.set_cursor_shape(std::nullopt, -1); }},
      {"size 80 x 50", none, [](Screen& s) { s.set_screen_size(80, 50); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s = tall_screen();
    // The state is moved away from the defaults before the refused call; otherwise a refusal that
    // wrongly reset something could go unnoticed.
    s.set_cursor_shape(1, 2, 6);
    s.set_colour(15);
    s.print_text("some text");
    c.setup(s);
    s.print_text("here");
    s.show_input_cursor(true);  // a refusal does not even hand the cursor back to the flag
    auto before = snapshot(s);
    expect_error_5([&] { c.op(s); });
    EXPECT_EQ(snapshot(s), before);
  }
}

// A refused call does not count as a screen operation, so it must not mark a fresh screen as
// touched.
TEST(Refusals, NothingRefusedMeansStillUntouched) {
  Screen s;
  expect_error_5([&] { s.set_colour(40); });
  EXPECT_FALSE(s.touched());
}

// A start given without a stop makes a one-line cursor: 7 alone gives 7 to 7. The insert cursor is
// never set directly; it keeps its start of 4 and takes the normal cursor's stop.
TEST(CursorShape, AcceptedArguments) {
  struct Case {
    std::optional<int> visible, start, stop;
    bool flag;
    CursorShape normal;
  };
  const std::vector<Case> cases{
      {1, 7, std::nullopt, true, {7, 7}},             // the form's call
      {0, 3, 9, false, {3, 9}},                       // both lines
      {std::nullopt, 0, 31, false, {0, 31}},          // visible omitted keeps the flag
      {1, std::nullopt, std::nullopt, true, {2, 6}},  // shape omitted keeps the shape
  };
  for (const auto& c : cases) {
    Screen s;
    s.set_cursor_shape(0, 2, 6);
    s.set_cursor_shape(c.visible, c.start, c.stop);
    EXPECT_EQ(s.cursor_visible_flag(), c.flag);
    EXPECT_EQ(s.normal_cursor(), c.normal);
    EXPECT_EQ(s.insert_cursor(), (CursorShape{4, c.normal.stop}));
  }
}

// The arguments take effect in the order visible, start, stop, and a refusal undoes none of those
// before it. With 1, 3, 32 the flag goes on and the start becomes 3, but the stop stays 6 instead
// of following the start. With 1, -1, 5 the start fails first, so the valid stop is not applied.
TEST(CursorShape, RefusalKeepsTheArgumentsThatPassedBeforeIt) {
  struct Case {
    std::optional<int> visible, start, stop;
    bool flag;  // from a screen whose flag is off and whose shape is 2..6
    CursorShape normal;
  };
  const std::vector<Case> cases{
      {1, 40, std::nullopt, true, {2, 6}},
      {1, -1, 5, true, {2, 6}},
      {1, 3, 32, true, {3, 6}},
      {1, 3, -1, true, {3, 6}},
      {1, std::nullopt, 4, true, {2, 6}},  // stop without start
  };
  for (const auto& c : cases) {
    Screen s;
    s.set_cursor_shape(0, 2, 6);
    expect_error_5([&] { s.set_cursor_shape(c.visible, c.start, c.stop); });
    EXPECT_EQ(s.cursor_visible_flag(), c.flag);
    EXPECT_EQ(s.normal_cursor(), c.normal);
    EXPECT_EQ(s.insert_cursor(), (CursorShape{4, c.normal.stop}));
  }
}

TEST(Locate, RowAndColumnRules) {
  Screen s = tall_screen();
  s.print_text("abc");
  s.locate(14);
  expect_cursor(s, 14, 4);  // column omitted: kept
  s.locate(30, 80);
  expect_cursor(s, 30, 80);
  s.locate(43, 2);  // the bottom row, outside the viewport, while the key line is blank
  expect_cursor(s, 43, 2);
}

// Column 81 cannot be asked for, but a row-only locate carries it along. The wrap then happens
// from the new row: "n" lands at row 15, column 1, and row 14 stays blank.
TEST(Locate, RowOnlyKeepsAPendingWrap) {
  Screen s = tall_screen();
  s.locate(3, 1);
  s.print_text(std::string(80, 'w'));
  expect_cursor(s, 3, 81);
  s.locate(14);
  expect_cursor(s, 14, 81);
  s.print_text("n");
  EXPECT_EQ(s.cell(15, 1).code, 'n');
  EXPECT_EQ(row_text(s, 14), blank_row());
}

}  // namespace
}  // namespace sqf
