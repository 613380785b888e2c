// The presenter's bytes replayed into libvterm must reproduce the screen model.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "errors/errors.hpp"
#include "screen/cp437.hpp"
#include "support/vterm_screen.hpp"
#include "terminal/escapes.hpp"
#include "terminal/presenter.hpp"

namespace sqf {
namespace {

// ---------------------------------------------------------------------------------------
// A terminal emulator to replay the presenter's bytes into

char32_t decode_utf8(std::string_view s) {
  const auto b = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(s[i]));
  };
  if (s.empty()) return 0;
  if (b(0) < 0x80) return b(0);
  if (b(0) < 0xE0) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  if (b(0) < 0xF0) return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
}

using Emulator = test::VtermScreen;

constexpr std::array<int, 8> terminal_index{0, 4, 2, 6, 1, 5, 3, 7};
constexpr std::array<std::array<std::uint8_t, 3>, 16> vga{{{0, 0, 0},
                                                           {0, 0, 170},
                                                           {0, 170, 0},
                                                           {0, 170, 170},
                                                           {170, 0, 0},
                                                           {170, 0, 170},
                                                           {170, 85, 0},
                                                           {170, 170, 170},
                                                           {85, 85, 85},
                                                           {85, 85, 255},
                                                           {85, 255, 85},
                                                           {85, 255, 255},
                                                           {255, 85, 85},
                                                           {255, 85, 255},
                                                           {255, 255, 85},
                                                           {255, 255, 255}}};

::testing::AssertionResult colour_is(const test::Colour& got, int colour, bool foreground,
                                     ColourMode mode) {
  if (mode == ColourMode::truecolor) {
    const auto& want = vga[static_cast<std::size_t>(colour)];
    if (got == test::Colour::rgb(want[0], want[1], want[2])) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not rgb of colour " << colour;
  }
  const int want =
      (foreground && colour >= 8 ? 8 : 0) + terminal_index[static_cast<std::size_t>(colour & 7)];
  if (got == test::Colour::palette(want)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "want index " << want << " for colour " << colour << ", got "
         << (got.kind == test::Colour::Kind::indexed ? got.index : -1);
}

// The emulator shows the model's grid from row `top` (1 on the alternate screen, the anchor
// line inline), columns beyond the grid blank, and the cursor as the model shows it. Inline,
// only the first `rows` rows are drawn.
::testing::AssertionResult shows(const Emulator& vt, const Screen& model, int top = 1,
                                 ColourMode mode = ColourMode::indexed, int rows = 0) {
  if (rows == 0) rows = model.rows();
  for (int r = 1; r <= rows && top + r - 1 <= vt.rows(); ++r) {
    for (int c = 1; c <= model.columns(); ++c) {
      const Cell want = model.cell(r, c);
      const test::TermCell got = vt.cell(top + r - 1, c);
      const char32_t glyph = decode_utf8(cp437_utf8(want.code));
      const char32_t ch = got.code;
      if (ch != glyph || !colour_is(got.fg, want.attribute & 15, true, mode) ||
          !colour_is(got.bg, (want.attribute >> 4) & 7, false, mode) ||
          got.blink != ((want.attribute & 0x80) != 0))
        return ::testing::AssertionFailure()
               << "cell (" << r << "," << c << ") code " << int(want.code) << " attr "
               << int(want.attribute) << ": terminal has U+" << std::hex << uint32_t(ch) << std::dec
               << " fg " << colour_is(got.fg, want.attribute & 15, true, mode).message() << " bg "
               << colour_is(got.bg, (want.attribute >> 4) & 7, false, mode).message();
    }
    for (int c = model.columns() + 1; c <= vt.columns(); ++c) {
      const test::TermCell got = vt.cell(top + r - 1, c);
      if (got.code != U' ' || got.bg != test::Colour{})
        return ::testing::AssertionFailure() << "beyond the grid at (" << r << "," << c << ")";
    }
  }
  const CursorView view = model.cursor_view();
  if (vt.cursor_visible() != view.shown)
    return ::testing::AssertionFailure() << "cursor visible " << vt.cursor_visible();
  if (view.shown) {
    const test::Position want{top + view.row - 1, view.column};
    if (vt.cursor() != want)
      return ::testing::AssertionFailure() << "cursor at " << vt.cursor() << " not " << want;
    const auto shape = view.insert ? test::CursorShape::block : test::CursorShape::underline;
    if (vt.cursor_shape() != shape) return ::testing::AssertionFailure() << "cursor shape";
  }
  return ::testing::AssertionSuccess();
}

// A presenter drawing into an emulator, with every write kept.
struct Rig {
  Rig(int columns, int rows, ColourMode mode = ColourMode::indexed)
      : vt(columns, rows), presenter({columns, rows, mode, false}, [this](std::string_view bytes) {
          writes.emplace_back(bytes);
          vt.feed(bytes);
        }) {
    model.set_size_check([](int, int) { return true; });
  }
  // Bytes of the flush (empty when nothing was written).
  std::string flush() {
    const std::size_t before = writes.size();
    presenter.flush(model);
    EXPECT_LE(writes.size(), before + 1) << "one write per flush";
    return writes.size() > before ? writes.back() : std::string();
  }
  Emulator vt;
  Screen model;
  std::vector<std::string> writes;
  Presenter presenter;
};

// Typing as line input does it: the text from `index` written again, the cursor back.
void retype_from(Screen& s, int row, int column, const std::string& line, std::size_t from,
                 std::size_t old_length) {
  const int start = (row - 1) * s.columns() + column - 1 + static_cast<int>(from);
  s.move_cursor(start / s.columns() + 1, start % s.columns() + 1);
  for (std::size_t i = from; i < line.size(); ++i) s.write_char(static_cast<std::uint8_t>(line[i]));
  for (std::size_t i = line.size(); i < old_length; ++i) s.write_char(' ');
  const int cursor = start;
  s.move_cursor(cursor / s.columns() + 1, cursor % s.columns() + 1);
}

void tall_screen_with_text(Screen& s) {
  s.set_screen_size(80, 43);
  s.set_cursor_shape(1, 7);
  s.clear_screen();
}

// ---------------------------------------------------------------------------------------
// Drawing

class PresenterDraws : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(PresenterDraws, ModelThroughTheSwitchesScrollsAndImages) {
  const auto [columns, rows] = GetParam();
  Rig rig(columns, rows);
  // Old text on and below the anchor line (row 3), reaching past column 80.
  rig.vt.feed("$ earlier output\r\n$ sqf-app\r\n" + std::string(100, 'z') + "\x1b[3;1H");
  Screen& s = rig.model;

  // Start-up screen shown inline from the anchor line (row 3).
  s.print_line("first line");
  rig.flush();
  EXPECT_EQ(rig.vt.row_text(1), "$ earlier output");
  EXPECT_EQ(rig.vt.row_text(3), "first line");

  // 80 x 43 on the alternate screen: an image-like full grid with every code and attribute.
  tall_screen_with_text(s);
  std::vector<std::uint8_t> image(80 * 43 * 2);
  for (std::size_t i = 0; i < image.size(); i += 2) {
    image[i] = static_cast<std::uint8_t>(i / 2 % 256);
    image[i + 1] = static_cast<std::uint8_t>((i / 2 * 37 + 11) % 256);
  }
  s.store_cell_bytes(0, image);
  rig.flush();
  EXPECT_TRUE(rig.vt.on_alternate_screen());
  EXPECT_TRUE(shows(rig.vt, s));

  // Text printed into a narrowed viewport until it scrolls several times.
  s.set_colour(7);
  s.set_print_viewport(14, 43);
  s.clear_screen();
  for (int i = 0; i < 40; ++i) {
    s.set_colour(i % 2 == 0 ? 15 : 8);
    s.print_line("line " + std::to_string(i) + std::string(static_cast<std::size_t>(i), 'x'));
    if (i % 7 == 0) rig.flush();
  }
  rig.flush();
  EXPECT_TRUE(shows(rig.vt, s));

  // Back to 25 rows: the main screen again, with the program's closing text at the anchor.
  s.set_screen_size(80, 25);
  s.clear_screen();
  s.print_line("closing message");
  s.print_line("second closing line");
  rig.flush();
  EXPECT_FALSE(rig.vt.on_alternate_screen());
  EXPECT_EQ(rig.vt.row_text(1), "$ earlier output");
  EXPECT_TRUE(shows(rig.vt, s, 3, ColourMode::indexed, 3));
  EXPECT_EQ(rig.vt.row_text(6), "") << "rows below the text stay as they were";

  rig.presenter.hand_back(s);
  EXPECT_EQ(rig.vt.row_text(3), "closing message");
  EXPECT_EQ(rig.vt.row_text(4), "second closing line");
  EXPECT_EQ(rig.vt.cursor(), (test::Position{5, 1}));
  EXPECT_TRUE(rig.vt.cursor_visible());
  EXPECT_NE(rig.writes.back().find(esc::autowrap_on), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(TerminalSizes, PresenterDraws,
                         ::testing::Values(std::pair{80, 43}, std::pair{100, 50}));

TEST(Presenter, InlineScreenGrowsAtTheTerminalBottomAndHandsBackBelowTheText) {
  Rig rig(80, 24);
  for (int i = 0; i < 22; ++i) rig.vt.feed("old\r\n");  // the prompt sits on row 23
  Screen& s = rig.model;
  s.clear_screen();
  s.print_line("Error executing program!");
  s.print_line("more");
  s.print_text("and");
  s.set_cursor_shape(1, 7);
  rig.flush();
  // Three rows from row 23: the terminal scrolled once to make room.
  EXPECT_TRUE(shows(rig.vt, s, 22, ColourMode::indexed, 3));
  EXPECT_EQ(rig.vt.row_text(21), "old");
  // The prompt goes below "and", so the terminal scrolls once more.
  rig.presenter.hand_back(s);
  EXPECT_EQ(rig.vt.row_text(21), "Error executing program!");
  EXPECT_EQ(rig.vt.row_text(23), "and");
  EXPECT_EQ(rig.vt.cursor(), (test::Position{24, 1}));
  EXPECT_EQ(rig.vt.row_text(24), "");
}

TEST(Presenter, EditsInTheMiddleOfAnAnswerOnNarrowAndWideTerminals) {
  for (const int columns : {80, 100}) {
    SCOPED_TRACE(columns);
    Rig rig(columns, 43);
    Screen& s = rig.model;
    tall_screen_with_text(s);
    s.locate(14, 1);
    s.print_text("Label: ");
    // A two-row answer, then inserts and deletes near its start, as line input redraws.
    std::string line(100, 'a');
    for (std::size_t i = 0; i < line.size(); ++i) line[i] = static_cast<char>('a' + i % 26);
    retype_from(s, 14, 8, line, 0, 0);
    s.show_input_cursor(true);
    rig.flush();
    ASSERT_TRUE(shows(rig.vt, s));
    for (int step = 0; step < 6; ++step) {
      const std::size_t at = 5 + static_cast<std::size_t>(step) * 3;
      const std::size_t old = line.size();
      if (step % 2 == 0)
        line.insert(at, 1, static_cast<char>(0xB0 + step));
      else
        line.erase(at, 2);
      retype_from(s, 14, 8, line, at, old);
      rig.flush();
      ASSERT_TRUE(shows(rig.vt, s)) << "step " << step;
    }
  }
}

// The cells that an insert or delete of characters brings in are blank on the terminal:
// they must be drawn even where they equal what stood there before the shift.
TEST(Presenter, CellsShiftedInAreDrawnEvenWhenTheyMatchTheOldOnes) {
  std::string filler(74, ' ');
  for (std::size_t i = 0; i < filler.size(); ++i) filler[i] = static_cast<char>('e' + i % 20);
  const struct {
    std::string before, after, shift;
  } cases[] = {
      {"ab"
       "cd" +
           filler + "YZ",
       "ab"
       "Zd"
       "cd" +
           filler,
       "\x1b[2@"},
      {"ab"
       "cd" +
           filler + "YZ",
       "ab" + filler +
           "YZ"
           "YZ",
       "\x1b[2P"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shift);
    Rig rig(80, 43);
    Screen& s = rig.model;
    tall_screen_with_text(s);
    const auto write_row = [&](const std::string& text) {
      s.move_cursor(20, 1);
      for (char ch : text) s.write_char(static_cast<std::uint8_t>(ch));
    };
    write_row(c.before);
    rig.flush();
    write_row(c.after);
    const std::string bytes = rig.flush();
    EXPECT_NE(bytes.find(c.shift), std::string::npos) << "not drawn by a shift";
    EXPECT_TRUE(shows(rig.vt, s));
  }
}

TEST(Presenter, ViewportScrollMovesTheRowsOnTheTerminal) {
  for (const int columns : {80, 100}) {
    SCOPED_TRACE(columns);
    Rig rig(columns, 43);
    Screen& s = rig.model;
    tall_screen_with_text(s);
    s.set_print_viewport(14, 43);
    s.set_colour(3);
    for (int i = 0; i < 30; ++i)
      s.print_line(std::string(static_cast<std::size_t>(20 + i), static_cast<char>('a' + i)));
    rig.flush();
    ASSERT_TRUE(shows(rig.vt, s));
    s.print_line("one more");
    s.print_line("and another");
    // A scroll and two new rows (160 cells), not thirty rows drawn again (2400 cells).
    EXPECT_LT(rig.flush().size(), 300u);
    EXPECT_TRUE(shows(rig.vt, s));
  }
}

TEST(Presenter, CursorAfterTheLastColumn) {
  for (const int columns : {80, 100}) {
    Rig rig(columns, 43);
    Screen& s = rig.model;
    tall_screen_with_text(s);
    s.print_text(std::string(80, '-'));  // a pending wrap: the cursor shows on column 80
    s.show_input_cursor(false);
    rig.flush();
    ASSERT_TRUE(shows(rig.vt, s));
    s.move_cursor(1, 77);
    s.write_char('+');
    rig.flush();
    EXPECT_TRUE(shows(rig.vt, s)) << columns;
  }
}

TEST(Presenter, NothingChangedWritesNothing) {
  Rig rig(80, 43);
  Screen& s = rig.model;
  tall_screen_with_text(s);
  s.print_text("Name: ");
  rig.flush();
  EXPECT_EQ(rig.flush(), "");
  // Hiding and showing the cursor around a keystroke ends where it was.
  s.hide_cursor();
  s.show_input_cursor(false);
  s.set_cursor_shape(1, 7);
  EXPECT_EQ(rig.flush(), "");
}

TEST(Presenter, EchoCostsFewBytes) {
  Rig rig(80, 43);
  Screen& s = rig.model;
  tall_screen_with_text(s);
  s.locate(14, 1);
  s.print_text("Board name: ");
  s.show_input_cursor(false);
  rig.flush();

  // Characters typed at the end of the line: just the glyph each.
  std::string line;
  std::size_t typed_bytes = 0;
  for (int i = 0; i < 40; ++i) {
    line += static_cast<char>('A' + i % 26);
    retype_from(s, 14, 13, line, line.size() - 1, line.size() - 1);
    s.move_cursor(14, 13 + static_cast<int>(line.size()));
    typed_bytes += rig.flush().size();
  }
  EXPECT_LE(static_cast<double>(typed_bytes) / 40, 1.1);
  EXPECT_TRUE(shows(rig.vt, s));

  // Characters inserted in the middle of it.
  std::size_t inserted_bytes = 0;
  for (int i = 0; i < 20; ++i) {
    const std::size_t at = 10 + static_cast<std::size_t>(i);
    const std::size_t old = line.size();
    line.insert(at, 1, 'x');
    retype_from(s, 14, 13, line, at, old);
    s.move_cursor(14, 13 + static_cast<int>(at) + 1);
    const std::string bytes = rig.flush();
    EXPECT_LE(bytes.size(), 12u) << "insert " << i;
    inserted_bytes += bytes.size();
  }
  EXPECT_LE(static_cast<double>(inserted_bytes) / 20, 12.0);
  EXPECT_TRUE(shows(rig.vt, s));
}

TEST(Presenter, ColoursBellAndCursorShapes) {
  for (const ColourMode mode : {ColourMode::indexed, ColourMode::truecolor}) {
    Rig rig(80, 43, mode);
    Screen& s = rig.model;
    tall_screen_with_text(s);
    for (int fg = 0; fg < 32; ++fg) {
      s.set_colour(fg);
      s.print_text("#");
    }
    s.ring_bell();
    s.ring_bell();
    s.show_input_cursor(true);
    rig.flush();
    EXPECT_TRUE(shows(rig.vt, s, 1, mode));
    EXPECT_EQ(rig.vt.bells(), 2);
    s.show_input_cursor(false);
    rig.flush();
    EXPECT_TRUE(shows(rig.vt, s, 1, mode));
  }
}

TEST(Presenter, ControlCodesAreGlyphsNeverControls) {
  Rig rig(80, 43);
  Screen& s = rig.model;
  tall_screen_with_text(s);
  for (int code = 0; code < 32; ++code) s.write_char(static_cast<std::uint8_t>(code));
  s.write_char(127);
  const std::string bytes = rig.flush();
  // The only control bytes are those of escape sequences and cursor moves; the emulator
  // shows a glyph for every code.
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) {
      EXPECT_TRUE(byte == 0x1b || byte == '\r' || byte == '\n' || byte == '\b') << int(byte);
    }
  }
  EXPECT_TRUE(shows(rig.vt, s));
}

TEST(Presenter, ResizeRedrawsTheWholeGrid) {
  Rig rig(80, 43);
  Screen& s = rig.model;
  tall_screen_with_text(s);
  s.set_colour(14);
  for (int i = 0; i < 30; ++i) s.print_line("row " + std::to_string(i));
  rig.flush();
  // The terminal grows and loses what it showed.
  rig.vt.feed("\x1b[0m\x1b[2J\x1b[5;5Hjunk");
  rig.vt.resize(100, 50);
  rig.presenter.resize(100, 50);
  const std::string bytes = rig.flush();
  EXPECT_NE(bytes.find(esc::sync_begin), std::string::npos);
  EXPECT_TRUE(shows(rig.vt, s));
}

TEST(Presenter, OneRowChangeNeedsNoSynchronizedOutput) {
  Rig rig(80, 43);
  Screen& s = rig.model;
  tall_screen_with_text(s);
  s.print_text("abc");
  rig.flush();
  s.print_text("d");
  EXPECT_EQ(rig.flush().find(esc::sync_begin), std::string::npos);
}

}  // namespace
}  // namespace sqf
