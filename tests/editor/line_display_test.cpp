/*
 * Checks what the line editor leaves on the screen while an answer is typed, edited and wrapped. A
 * test prints a label through the rig's screen, then reads one line from a scripted run of keys.
 * Each pause in a script is a wait for a key, and shown_at and row_at look back, by an index from
 * 0, at the cursor and rows shown at that wait. row_text and cursor give the state after the read.
 * Rows and columns count from 1.
 */
#include "editor/line_input.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "editor/line_input_rig.hpp"
#include "errors/errors.hpp"
#include "support/recording_stdout.hpp"
#include "support/script_keys.hpp"
#include "terminal/key_sources.hpp"

namespace sqf {
namespace {

using namespace line_input_test;

TEST(LineInput, EchoUsesTheCurrentColourAndShowsControlCodesAsGlyphs) {
  Rig r;
  r.screen.set_colour(15);
  r.screen.print_text("Q: ");
  r.screen.set_colour(7);
  // The label keeps attribute 0x0f and the answer takes 0x07, the colour set when the read began.
  // Code 1 is stored in the answer as a character and fills one cell.
  EXPECT_EQ(r.read(typed("a").press(ch(1)).press(enter)), "a\x01");
  EXPECT_EQ(r.screen.cell(1, 1).attribute, 0x0f);
  EXPECT_EQ(r.screen.cell(1, 4), (Cell{'a', 0x07}));
  EXPECT_EQ(r.screen.cell(1, 5), (Cell{0x01, 0x07}));
  EXPECT_EQ(r.cursor(), std::make_pair(2, 1));
}

TEST(LineInput, EnterOnAnEmptyLineStillEchoesTheLineEnd) {
  Rig r;
  r.screen.print_text("Q: ");
  EXPECT_EQ(r.read(Script().press(enter)), "");
  EXPECT_EQ(r.cursor(), std::make_pair(2, 1));
}

// The editor asks the display to show the screen before each wait that finds no key typed
// ahead, after the keys so far are on the screen, and never between keys typed ahead.
TEST(LineInput, ShowsTheScreenBeforeEveryWaitAndNotBetweenKeysTypedAhead) {
  Rig r;
  r.screen.print_text("Q: ");
  EXPECT_EQ(r.read(typed("abc").pause().type("de").pause().press(enter)), "abcde");
  // The script opens with keys, so only its two pauses count as waits: one after "abc", one after
  // "de".
  EXPECT_EQ(r.keys.pauses.size(), 2u);
  EXPECT_EQ(r.display.shown, 2);
  EXPECT_EQ(r.row_at(0, 1, 1, 6), "Q: abc") << "the keys typed ahead placed before the show";
  // The counter is reset so that it covers the second read alone.
  r.display.shown = 0;
  EXPECT_EQ(r.read(typed("xyz").press(enter)), "xyz");
  EXPECT_EQ(r.display.shown, 0) << "every key typed ahead";
}

TEST(LineInput, RemovalsBlankTheCellsTheLineNoLongerCovers) {
  {
    Rig r;
    r.screen.print_text("Q: ");
    // Two Dels at index 0 drop "ab", so "cdef" fills columns 4 to 7, and columns 8 and 9, which
    // held "ef", must be blanked.
    r.read(typed("abcdef").press(home).press(del, 2).pause().press(end).pause().press(enter));
    EXPECT_EQ(r.row_text(1, 1, 10), "Q: cdef   ");
    EXPECT_EQ(r.shown_at(0), std::make_pair(1, 4));  // after the Dels, at index 0
    EXPECT_EQ(r.shown_at(1), std::make_pair(1, 8));  // End: after the f
  }
  {
    Rig r;
    r.screen.print_text("Q: ");
    // Esc is pressed with the cursor between "d" and "e": the whole line goes, the part to the
    // right of the cursor included.
    EXPECT_EQ(r.read(typed("abcdef").press(left, 2).press(esc).pause().press(enter)), "");
    EXPECT_EQ(r.row_text(1, 1, 10), "Q:        ");
    EXPECT_EQ(r.shown_at(0), std::make_pair(1, 4));  // back at the start cell
  }
}

TEST(LineInput, LongLineWrapsOverRowsAndInsertsAcrossThem) {
  Rig r;
  r.screen.locate(5, 1);
  // The 82 characters first fill row 5 up to the "a" and leave "bc" on row 6. Inserting "12" at
  // the front pushes two characters over the edge, so row 6 then reads "xabc".
  const std::string text = std::string(79, 'x') + "abc";
  EXPECT_EQ(r.read(typed(text).press(home).press(ins).type("12").press(enter)), "12" + text);
  EXPECT_EQ(r.row_text(5), "12" + std::string(78, 'x'));
  EXPECT_EQ(r.row_text(6, 1, 5), "xabc ");
  // Enter at index 2, on the first row: the line end is taken from there.
  EXPECT_EQ(r.cursor(), std::make_pair(6, 1));
}

TEST(LineInput, EnterOnTheFirstRowOfATwoRowAnswerContinuesOnItsSecondRow) {
  Rig r;
  r.screen.locate(5, 1);
  r.screen.print_text("Q: ");
  const std::string text(100, 'x');
  // Label and answer take 103 columns, 80 on row 5 and 23 on row 6. Enter is pressed at index 0,
  // yet the whole answer is returned and the cursor moves only one row down.
  EXPECT_EQ(r.read(typed(text).press(home).press(enter)), text);
  EXPECT_EQ(r.cursor(), std::make_pair(6, 1));
  EXPECT_EQ(r.row_text(6, 1, 24), std::string(23, 'x') + " ");  // nothing of it erased
}

TEST(LineInput, LabelEndingAtTheRightEdgeStartsTheAnswerOnTheNextRow) {
  Rig r;
  r.screen.locate(5, 1);
  r.screen.print_text(std::string(80, '-'));
  // After exactly 80 characters the screen holds the wrap back. The read has to carry it out
  // before taking its start cell, or the answer would begin on the label's row.
  ASSERT_TRUE(r.screen.pending_wrap());
  EXPECT_EQ(r.read(typed("ab").press(enter)), "ab");
  EXPECT_EQ(r.row_text(5), std::string(80, '-'));
  EXPECT_EQ(r.row_text(6, 1, 3), "ab ");
  EXPECT_EQ(r.cursor(), std::make_pair(7, 1));
}

TEST(LineInput, LabelEndingAtTheViewportCornerScrollsBeforeAnyKey) {
  Rig r;
  r.screen.set_print_viewport(14, 43);
  r.screen.locate(43, 1);
  r.screen.print_text(std::string(80, '-'));
  // The script starts with a pause, so the first snapshot shows the screen before any key has been
  // typed.
  EXPECT_EQ(r.read(Script().pause().type("ab").press(enter)), "ab");
  EXPECT_EQ(r.shown_at(0), std::make_pair(43, 1));
  EXPECT_EQ(r.row_at(0, 42), std::string(80, '-'));
  // A blank row 41 proves a single scroll; a second one would have carried the dashes there.
  EXPECT_EQ(r.row_at(0, 41), std::string(80, ' '));
}

TEST(LineInput, AnswerFillingTheLastColumnShowsTheCursorOnTheNextRow) {
  // Six label columns and 74 characters make exactly 80, so the last one lands in the last column.
  const std::string answer(74, 'n');
  {
    Rig r;
    r.screen.locate(5, 1);
    r.screen.print_text("Name: ");
    r.read(typed(answer).pause().press(enter));
    EXPECT_EQ(r.shown_at(0), std::make_pair(6, 1));
    EXPECT_EQ(r.row_text(5, 7), answer);
  }
  {
    SCOPED_TRACE("on the viewport's bottom row the viewport scrolls at that moment");
    Rig r;
    r.screen.set_print_viewport(14, 43);
    r.screen.locate(43, 1);
    r.screen.print_text("Name: ");
    EXPECT_EQ(r.read(typed(answer).pause().press(left).pause().press(enter)), answer);
    EXPECT_EQ(r.shown_at(0), std::make_pair(43, 1));
    EXPECT_EQ(r.row_text(42), "Name: " + answer);
    EXPECT_EQ(r.shown_at(1), std::make_pair(42, 80));  // Left: back on the last n
    // The earlier scroll has already made room below, so Enter from row 42 moves to row 43 without
    // scrolling again.
    EXPECT_EQ(r.cursor(), std::make_pair(43, 1));
  }
}

TEST(LineInput, ShownLineMovesUpWithTheViewportAndEditsFollowIt) {
  Rig r;
  r.screen.set_print_viewport(14, 43);
  r.screen.locate(43, 1);
  r.screen.print_text("Q: ");
  const std::string text(100, 'x');
  // The 103 columns overrun row 43, which scrolls the start cell to row 42. Without Ins, "Y"
  // replaces the first "x", and it must be drawn at the moved start cell, not on the row where the
  // read began.
  EXPECT_EQ(r.read(typed(text).pause().press(home).pause().type("Y").press(enter)),
            "Y" + text.substr(1));
  EXPECT_EQ(r.shown_at(1), std::make_pair(42, 4));  // Home: the start cell, one row up now
  EXPECT_EQ(r.row_text(42, 1, 5), "Q: Yx");
  EXPECT_EQ(r.row_text(43, 1, 24), std::string(23, 'x') + " ");
  // Enter on the first row: the line end goes to the answer's second row, no scroll.
  EXPECT_EQ(r.cursor(), std::make_pair(43, 1));
  EXPECT_EQ(r.row_text(42, 1, 3), "Q: ");
}

}  // namespace
}  // namespace sqf
