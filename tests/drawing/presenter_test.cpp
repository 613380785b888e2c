// The presenter's bytes replayed into libvterm must reproduce the screen model.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "charset/cp437.hpp"
#include "drawing/emulated_terminal.hpp"
#include "drawing/presenter.hpp"
#include "errors/errors.hpp"
#include "support/screen_text.hpp"
#include "terminfo/entry.hpp"

namespace sqf {
namespace {

using terminal_test::EmulatedTerminal;
using terminal_test::full_description;

// The hand-made xterm-like description with synchronized output.
TerminalDescription with_sync() {
  TerminalDescription d = full_description();
  d.set(Cap::Sync, "\x1b[?2026%?%p1%{1}%-%tl%eh%;");
  return d;
}

// The emulator shows the model's grid from row `top` (1 on the alternate screen, the anchor
// line inline), columns beyond the grid blank, and the cursor as the model shows it. Inline,
// only the first `rows` rows are drawn.
::testing::AssertionResult shows(const EmulatedTerminal& vt, const Screen& model, int top = 1,
                                 int rows = 0) {
  const std::string why = terminal_test::mismatch(vt, model, top, rows);
  if (why.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << why;
}

// A presenter drawing into an emulator, with every write kept.
struct Rig {
  Rig(int columns, int rows, const TerminalDescription& d = full_description())
      : vt(d, columns, rows), presenter(d, {columns, rows, false}, [this](std::string_view bytes) {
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
  EmulatedTerminal vt;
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

using test::tall_screen_with_text;

// ---------------------------------------------------------------------------------------
// Drawing

class PresenterDraws : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(PresenterDraws, ModelThroughTheSwitchesScrollsAndImages) {
  const auto [columns, rows] = GetParam();
  Rig rig(columns, rows);
  // Old text on and below the anchor line (row 3), reaching past column 80.
  rig.vt.raw_feed("$ earlier output\r\n$ sqf-app\r\n" + std::string(100, 'z') + "\x1b[3;1H");
  Screen& s = rig.model;

  // Start-up screen shown inline from the anchor line (row 3).
  s.print_line("first line");
  rig.flush();
  EXPECT_EQ(rig.vt.text(1), "$ earlier output");
  EXPECT_EQ(rig.vt.text(3), "first line");

  // 80 x 43 on the alternate screen: an image-like full grid with every code and attribute.
  tall_screen_with_text(s);
  std::vector<std::uint8_t> image(80 * 43 * 2);
  for (std::size_t i = 0; i < image.size(); i += 2) {
    image[i] = static_cast<std::uint8_t>(i / 2 % 256);
    image[i + 1] = static_cast<std::uint8_t>((i / 2 * 37 + 11) % 256);
  }
  s.store_cell_bytes(0, image);
  rig.flush();
  EXPECT_TRUE(rig.vt.alternate());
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
  EXPECT_FALSE(rig.vt.alternate());
  EXPECT_EQ(rig.vt.text(1), "$ earlier output");
  EXPECT_TRUE(shows(rig.vt, s, 3, 3));
  EXPECT_EQ(rig.vt.text(6), "") << "rows below the text stay as they were";

  rig.presenter.hand_back(s);
  EXPECT_EQ(rig.vt.text(3), "closing message");
  EXPECT_EQ(rig.vt.text(4), "second closing line");
  EXPECT_EQ(rig.vt.cursor(), std::make_pair(5, 1));
  EXPECT_TRUE(rig.vt.cursor_visible());
  EXPECT_NE(rig.writes.back().find("\x1b[?7h"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(TerminalSizes, PresenterDraws,
                         ::testing::Values(std::pair{80, 43}, std::pair{100, 50}));

TEST(Presenter, InlineScreenGrowsAtTheTerminalBottomAndHandsBackBelowTheText) {
  Rig rig(80, 24);
  for (int i = 0; i < 22; ++i) rig.vt.raw_feed("old\r\n");  // the prompt sits on row 23
  Screen& s = rig.model;
  s.clear_screen();
  s.print_line("Error executing program!");
  s.print_line("more");
  s.print_text("and");
  s.set_cursor_shape(1, 7);
  rig.flush();
  // Three rows from row 23: the terminal scrolled once to make room.
  EXPECT_TRUE(shows(rig.vt, s, 22, 3));
  EXPECT_EQ(rig.vt.text(21), "old");
  // The prompt goes below "and", so the terminal scrolls once more.
  rig.presenter.hand_back(s);
  EXPECT_EQ(rig.vt.text(21), "Error executing program!");
  EXPECT_EQ(rig.vt.text(23), "and");
  EXPECT_EQ(rig.vt.cursor(), std::make_pair(24, 1));
  EXPECT_EQ(rig.vt.text(24), "");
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

TEST(Presenter, ACornerNeverWrittenIsDrawnOnceAScrollMovesItUp) {
  // Wrapping at once and unable to insert, the terminal keeps its own bottom-right cell; a
  // scroll moves that cell into a row where the model's must show.
  const TerminalDescription d = conservative_ansi("");
  ASSERT_FALSE(d.newline_glitch || d.has(Cap::ich) || d.has(Cap::ich1));
  Rig rig(80, 43, d);
  Screen& s = rig.model;
  tall_screen_with_text(s);
  s.set_colour(7);  // grey on black: not the terminal's default background
  s.clear_screen();
  s.set_print_viewport(14, 43);
  for (int i = 0; i < 30; ++i) s.print_line(std::string(20, static_cast<char>('a' + i)));
  rig.flush();
  ASSERT_TRUE(shows(rig.vt, s));
  s.print_line("one more");
  s.print_line("and another");
  rig.flush();
  EXPECT_TRUE(shows(rig.vt, s));
}

// Where writing the bottom-right cell would scroll and nothing can push a cell there, that
// cell keeps what the terminal showed. A scroll that moves its row up, or a delete that pulls
// it left, must not take the cell for drawn.
TEST(Presenter, TheUnwrittenBottomRightCellIsDrawnOnceItMoves) {
  TerminalDescription deletes_only =
      terminal_test::without(full_description(), "dch-only", {Cap::ich, Cap::rmam, Cap::smam});
  deletes_only.newline_glitch = false;
  std::string filler(74, ' ');
  for (std::size_t i = 0; i < filler.size(); ++i) filler[i] = static_cast<char>('e' + i % 20);
  const std::string row_43 = "abcd" + filler + "YZ";
  const struct {
    const char* name;
    TerminalDescription description;
    bool scroll;  // else the bottom row loses two cells after column 2
  } cases[] = {
      {"built-in, scroll", conservative_ansi(""), true},
      {"dch only, scroll", deletes_only, true},
      {"dch only, delete", deletes_only, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(80, 43, c.description);
    Screen& s = rig.model;
    tall_screen_with_text(s);
    // Rows 30 to 43 of text, in a colour whose background the default one is not.
    for (int row = 30; row <= 43; ++row) {
      std::vector<std::uint8_t> bytes;
      for (std::size_t i = 0; i < row_43.size(); ++i) {
        bytes.push_back(static_cast<std::uint8_t>(row == 43 ? row_43[i] : 'A' + (row + i) % 26));
        bytes.push_back(0x1E);
      }
      s.store_cell_bytes(static_cast<std::size_t>((row - 1) * 80 * 2), bytes);
    }
    rig.flush();
    ASSERT_TRUE(shows(rig.vt, s));
    std::string bytes;
    if (c.scroll) {
      s.set_print_viewport(30, 43);
      s.move_cursor(43, 1);
      s.newline();
      s.newline();
      bytes = rig.flush();
      // A scroll region or deleted lines, and a few cells: not fourteen rows drawn again.
      EXPECT_LT(bytes.size(), 300u) << "not drawn by a scroll";
    } else {
      const std::string after = "ab" + filler + "YZYZ";
      std::vector<std::uint8_t> cells;
      for (char ch : after) cells.push_back(static_cast<std::uint8_t>(ch)), cells.push_back(0x1E);
      s.store_cell_bytes(42 * 80 * 2, cells);
      bytes = rig.flush();
    }
    EXPECT_TRUE(shows(rig.vt, s)) << terminal_test::escaped(bytes);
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

// Typing costs the glyph at the end of a line; in its middle, the entry's insert and the
// glyph, or without one the rest of the row and one cursor move.
TEST(Presenter, EchoCostsFewBytes) {
  for (const bool insert : {true, false}) {
    SCOPED_TRACE(insert ? "ich" : "no ich");
    const TerminalDescription d =
        insert ? full_description()
               : terminal_test::without(full_description(), "no-ich",
                                        {Cap::ich, Cap::ich1, Cap::dch, Cap::dch1, Cap::ech});
    Rig rig(80, 43, d);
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

    // Characters inserted in the middle of it; the first one moves there from the end.
    constexpr std::size_t cursor_move = 8;  // the longest: CSI row ; column H
    for (int i = 0; i < 20; ++i) {
      const std::size_t to_there = i == 0 ? cursor_move : 0;
      const std::size_t at = 10 + static_cast<std::size_t>(i);
      const std::size_t old = line.size();
      line.insert(at, 1, 'x');
      retype_from(s, 14, 13, line, at, old);
      s.move_cursor(14, 13 + static_cast<int>(at) + 1);
      const std::string bytes = rig.flush();
      if (insert)
        EXPECT_LE(bytes.size(), d.expand(Cap::ich, {1}).size() + 1 + to_there) << "insert " << i;
      else
        EXPECT_LE(bytes.size(), line.size() - at + cursor_move + to_there) << "insert " << i;
    }
    EXPECT_TRUE(shows(rig.vt, s));
  }
}

TEST(Presenter, ColoursBellAndCursorShapes) {
  for (const auto& [name, description] : terminal_test::hand_made_descriptions()) {
    SCOPED_TRACE(name);
    Rig rig(80, 43, description);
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
    EXPECT_TRUE(shows(rig.vt, s));
    EXPECT_EQ(rig.vt.bells(), description.has(Cap::bel) ? 2 : 0);
    s.show_input_cursor(false);
    rig.flush();
    EXPECT_TRUE(shows(rig.vt, s));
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

// ---------------------------------------------------------------------------------------
// Character sets

TerminalDescription with_charset(const char* entry, Charset set) {
  TerminalDescription d = read_entry(entry, nullptr).description;
  d.charset = std::move(set);
  return d;
}

// The glyphs of a flush, in order, where every glyph is one byte.
std::string glyph_bytes(const std::string& out) {
  std::string glyphs;
  for (const terminal_test::Token& t : terminal_test::tokenize(out, false))
    if (t.glyph) glyphs += t.bytes;
  return glyphs;
}

TEST(PresenterCharsets, OnACodePage437TerminalEveryCodeIsOneByteAndNoneAControl) {
  Rig rig(80, 43, with_charset("pcansi", Charset::cp437()));
  Screen& s = rig.model;
  tall_screen_with_text(s);
  std::string want;
  for (int code = 1; code < 256; ++code) {
    s.write_char(static_cast<std::uint8_t>(code));
    want += static_cast<char>(cp437_showable(static_cast<std::uint8_t>(code)));
  }
  const std::string bytes = rig.flush();
  EXPECT_NE(glyph_bytes(bytes).find(want), std::string::npos) << terminal_test::escaped(bytes);
  EXPECT_EQ(bytes.find("\x1b[11m"), std::string::npos) << "its smacs shows control glyphs";
  EXPECT_TRUE(shows(rig.vt, s));

  // A typed é is its one byte.
  s.show_input_cursor(false);
  rig.flush();
  s.write_char(0x82);
  EXPECT_EQ(rig.flush(), "\x82");
  EXPECT_TRUE(shows(rig.vt, s));
}

TEST(PresenterCharsets, InAnEightBitSetLinesComeFromTheEntryAndTheRestFromTheSet) {
  const Charset latin1 = Charset::eight_bit("ISO-8859-1").value();
  struct Case {
    const char* entry;
    std::string lines;      // ─│ as the entry draws them
    const char* enable;     // enacs, once
    const char* stand_ins;  // ▀ α
  };
  const Case cases[] = {
      {"xterm", "\x1b(0qx\x1b(B", nullptr, "#?"},
      {"linux", "\x0eqx\x0f", "\x1b)0", "#?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    Rig rig(80, 43, with_charset(c.entry, latin1));
    Screen& s = rig.model;
    tall_screen_with_text(s);
    for (std::uint8_t code : {0x82, 0xC4, 0xB3, 0xDF, 0xE0}) s.write_char(code);
    std::string out = rig.flush();
    EXPECT_NE(out.find("\xe9" + c.lines + c.stand_ins), std::string::npos)
        << terminal_test::escaped(out);
    for (char b : out) EXPECT_FALSE(b & 0x80 && (b & 0x60) == 0) << "a C1 control";
    EXPECT_TRUE(shows(rig.vt, s));
    s.write_char(0xC4);
    s.set_colour(14);
    s.write_char(0xC4);
    out += rig.flush();
    EXPECT_TRUE(shows(rig.vt, s));
    if (c.enable != nullptr) {
      EXPECT_EQ(out.find(c.enable), out.rfind(c.enable));
      EXPECT_LT(out.find(c.enable), out.find(c.lines));
    }
    // A crash in the middle of a run of lines leaves the terminal in its own set.
    const std::string rmacs = read_entry(c.entry, nullptr).description.expand(Cap::rmacs);
    EXPECT_NE(rig.presenter.crash_restore(true).find(rmacs), std::string::npos);
  }
}

TEST(Presenter, ResizeRedrawsTheWholeGridInOneSynchronizedUpdate) {
  Rig rig(80, 43, with_sync());
  Screen& s = rig.model;
  tall_screen_with_text(s);
  s.set_colour(14);
  for (int i = 0; i < 30; ++i) s.print_line("row " + std::to_string(i));
  rig.flush();
  // The terminal grows and loses what it showed.
  rig.vt.raw_feed("\x1b[0m\x1b[2J\x1b[5;5Hjunk");
  rig.vt.resize(100, 50);
  rig.presenter.resize(100, 50);
  const std::string bytes = rig.flush();
  EXPECT_TRUE(bytes.starts_with("\x1b[?2026h"));
  EXPECT_TRUE(bytes.ends_with("\x1b[?2026l"));
  EXPECT_TRUE(shows(rig.vt, s));
}

TEST(Presenter, OneRowChangeNeedsNoSynchronizedOutput) {
  Rig rig(80, 43, with_sync());
  Screen& s = rig.model;
  tall_screen_with_text(s);
  s.print_text("abc");
  rig.flush();
  s.print_text("d");
  EXPECT_EQ(rig.flush().find("\x1b[?2026"), std::string::npos);
}

// The Linux console's strings, as its entry has them: no alternate screen, no cursor shapes
// but its own cursor modes, no keypad mode.
TerminalDescription console_like() {
  TerminalDescription d = terminal_test::without(
      full_description(), "console-like",
      {Cap::smcup, Cap::rmcup, Cap::Ss, Cap::Se, Cap::smkx, Cap::rmkx, Cap::indn});
  d.set(Cap::cnorm, "\x1b[?25h\x1b[?0c");
  d.set(Cap::cvvis, "\x1b[?25h\x1b[?8c");
  d.set(Cap::civis, "\x1b[?25l\x1b[?1c");
  return d;
}

// The end undoes each mode the program set, with the entry's own strings, and nothing else.
TEST(Presenter, EveryEndHandsBackWhatTheProgramChanged) {
  const struct {
    const char* name;
    TerminalDescription description;
    std::vector<std::string> first_flush;  // in this order
    std::vector<std::string> hand_back;    // in this order
  } cases[] = {
      {"full",
       full_description(),
       {"\x1b[?7l", "\x1b[?1h\x1b=", "\x1b[?1049h", "\x1b[2 q", "\x1b[?25h"},
       {"\x1b[m", "\x1b[?1049l", "\x1b[?1l\x1b>", "\x1b[?7h", "\x1b[?25h", "\x1b[2 q"}},
      {"console-like",
       console_like(),
       {"\x1b[?7l", "\x1b[H\x1b[2J", "\x1b[?25h\x1b[?8c"},
       {"\x1b[m", "\x1b[H\x1b[2J", "\x1b[?7h", "\x1b[?25h\x1b[?0c"}},
      {"cup-only", terminal_test::hand_made_descriptions().front().description, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(80, 43, c.description);
    Screen& s = rig.model;
    tall_screen_with_text(s);
    s.print_line("a question");
    s.show_input_cursor(true);
    const std::string first = rig.flush();
    rig.presenter.hand_back(s);
    const std::string last = rig.writes.back();
    std::size_t at = 0;
    for (const std::string& want : c.first_flush) {
      at = first.find(want, at);
      ASSERT_NE(at, std::string::npos)
          << terminal_test::escaped(want) << " in " << terminal_test::escaped(first);
    }
    at = 0;
    for (const std::string& want : c.hand_back) {
      at = last.find(want, at);
      ASSERT_NE(at, std::string::npos)
          << terminal_test::escaped(want) << " in " << terminal_test::escaped(last);
    }
    EXPECT_EQ(rig.vt.fault(), "");
    if (c.description.has(Cap::Ss)) {
      EXPECT_EQ(last.find("\x1b[0 q"), std::string::npos);
    }
    if (!c.description.has(Cap::sgr0)) {
      // Nothing but cursor addressing and text: the fallback of everything.
      const std::string all = first + last;
      for (const terminal_test::Token& t : terminal_test::tokenize(all))
        EXPECT_TRUE(t.glyph || t.bytes.back() == 'H') << terminal_test::escaped(t.bytes);
    }
  }
}

// The cursor keys' mode comes from the entry's smkx and rmkx, told when the take sets the
// keypad's mode and when an end undoes it: never from the bytes of a frame.
TEST(Presenter, TellsTheCursorKeysModeThatTheKeypadsModeSets) {
  TerminalDescription keypad_only = full_description();
  keypad_only.set(Cap::smkx, "\x1b=");
  keypad_only.set(Cap::rmkx, "\x1b>");
  const struct {
    const char* name;
    TerminalDescription description;
    std::vector<bool> told;  // at the take, the stop, the take after it, the hand-back
  } cases[] = {
      {"xterm", read_entry("xterm", nullptr).description, {true, false, true, false}},
      {"keypad without DECCKM", keypad_only, {}},
      {"no keypad mode", read_entry("linux", nullptr).description, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(80, 43, c.description);
    std::vector<bool> told;
    rig.presenter.on_cursor_keys([&](bool application) { told.push_back(application); });
    Screen& s = rig.model;
    tall_screen_with_text(s);
    rig.flush();
    s.print_line("\x1b[?1l written as glyphs");
    rig.flush();
    rig.presenter.suspend(s);
    rig.presenter.resume();
    rig.flush();
    rig.presenter.hand_back(s);
    EXPECT_EQ(told, c.told);
  }
}

// xterm's own cnorm (CSI ? 12 l CSI ? 25 h) turns blinking off: the style the terminal
// reported at start comes after it, so that a blinking bar is left blinking, by the hand-back,
// a stop and the crash restore alike.
TEST(Presenter, TheReportedCursorStyleSurvivesTheEntrysCnorm) {
  const TerminalDescription xterm = read_entry("xterm", nullptr).description;
  ASSERT_NE(xterm.expand(Cap::cnorm).find("\x1b[?12l"), std::string::npos);
  constexpr int blinking_bar = 5;
  for (const char* end : {"hand-back", "stop", "crash"}) {
    SCOPED_TRACE(end);
    Rig rig(80, 43, xterm);
    rig.vt.raw_feed("\x1b[5 q");  // what the user's terminal shows before the run
    rig.presenter.cursor_style_found(blinking_bar);
    Screen& s = rig.model;
    tall_screen_with_text(s);
    s.show_input_cursor(true);
    rig.flush();
    ASSERT_EQ(rig.vt.cursor_shape(), test::CursorLook::block);
    if (std::string_view(end) == "crash")
      rig.vt.raw_feed(rig.presenter.crash_restore(true));
    else if (std::string_view(end) == "stop")
      rig.presenter.suspend(s);
    else
      rig.presenter.hand_back(s);
    EXPECT_EQ(rig.vt.cursor_shape(), test::CursorLook::bar);
    EXPECT_TRUE(rig.vt.screen().cursor_blinks());
    EXPECT_TRUE(rig.vt.cursor_visible());
  }
}

// An entry that cannot hide the cursor is never sent its cnorm, which on some does more than
// show it: superbee's moves the cursor down a row, dg6053-old's clears the screen.
TEST(Presenter, WithoutCivisCnormIsNeverSent) {
  for (const char* cnorm : {"\x1b[B", "\x1b[1J"}) {  // a move down, an erase
    SCOPED_TRACE(terminal_test::escaped(cnorm));
    TerminalDescription d =
        terminal_test::without(full_description(), "no-civis", {Cap::civis, Cap::Ss, Cap::Se});
    d.set(Cap::cnorm, cnorm);
    Rig rig(80, 43, d);
    Screen& s = rig.model;
    tall_screen_with_text(s);
    s.print_text("Name: ");
    for (const bool shown : {true, false, true}) {
      s.show_input_cursor(shown);
      const std::string out = rig.flush();
      EXPECT_EQ(out.find(cnorm), std::string::npos) << terminal_test::escaped(out);
      EXPECT_TRUE(shows(rig.vt, s));
    }
    rig.presenter.hand_back(s);
    for (const std::string& out : rig.writes) EXPECT_EQ(out.find(cnorm), std::string::npos);
  }
}

// Without an alternate screen the form takes the main screen, cleared first; the closing
// screen is drawn from the top-left cell of a cleared screen and the prompt goes below it.
TEST(Presenter, WithoutAlternateScreenTheClosingScreenStartsAtTheTopLeft) {
  Rig rig(80, 43, console_like());
  rig.vt.raw_feed("$ earlier output\r\n$ sqf-app\r\n");
  Screen& s = rig.model;
  tall_screen_with_text(s);
  for (int i = 0; i < 50; ++i) s.print_line("form line " + std::to_string(i));
  rig.flush();
  EXPECT_TRUE(shows(rig.vt, s));

  s.set_screen_size(80, 25);
  s.clear_screen();
  s.print_line("closing message");
  s.print_line("second closing line");
  rig.flush();
  EXPECT_TRUE(shows(rig.vt, s));
  for (int row = 3; row <= 43; ++row) EXPECT_EQ(rig.vt.text(row), "") << row;

  rig.presenter.hand_back(s);
  EXPECT_EQ(rig.vt.text(1), "closing message");
  EXPECT_EQ(rig.vt.cursor(), std::make_pair(3, 1));
  EXPECT_TRUE(rig.vt.cursor_visible());
  EXPECT_EQ(rig.vt.console_cursor_mode(), 0);
  EXPECT_EQ(rig.vt.fault(), "");
}

}  // namespace
}  // namespace sqf
