/*
 * Runs scripted keys through a real line editor on an 80 x 43 screen and compares the line it
 * returns, the bells it rings and the cells it leaves. The plain cases are table rows that go
 * through expect_scripts; tests that need the insert mode, a full line or the screen as it was
 * between two keys work on a Rig directly. A pause in a script leaves a snapshot of the screen in
 * keys.pauses, which the test reads after read_line has returned. Every case builds its own Rig,
 * so no line, mode or bell count carries over to the next.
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
#include "support/raised.hpp"
#include "support/recording_stdout.hpp"
#include "support/script_keys.hpp"
#include "terminal/key_sources.hpp"

namespace sqf {
namespace {

using namespace line_input_test;

// Enter, the cursor moves, insert and overwrite, Backspace and Del.
TEST(LineInput, EnterMovesAndEditsGiveTheLine) {
  // The editor starts in overwrite mode, so Home and XY turn abc into XYc, and into XYabc only
  // after Ins. Backspace at index 0 of a line that is not empty erases the character under the
  // cursor: abc becomes bc, then X replaces b and gives Xc. Right at the end lengthens the line by
  // a blank, which is why three Rights on an empty line give three blanks.
  const ScriptCase cases[] = {
      {"empty line", Script().press(enter), ""},
      {"three blanks", typed("   ").press(enter), "   "},
      {"three Rights on an empty line", Script().press(right, 3).press(enter), "   "},
      {"Ctrl-M accepts", typed("ab").press(ch(13)), "ab"},
      {"overwrite from Home", typed("abc").press(home).type("XY").press(enter), "XYc"},
      {"Ins inserts", typed("abc").press(home).press(ins).type("XY").press(enter), "XYabc"},
      {"Ctrl-R inserts", typed("abc").press(home).press(ch(18)).type("XY").press(enter), "XYabc"},
      {"second Ins overwrites", typed("abc").press(home).press(ins, 2).type("X").press(enter),
       "Xbc"},
      {"Left then type", typed("abc").press(left).type("X").press(enter), "abX"},
      {"Ctrl-] is Left, Ctrl-\\ is Right",
       typed("abc").press(ch(29), 2).press(ch(28)).type("X").press(enter), "abX"},
      {"Ctrl-K is Home, Ctrl-N is End",
       typed("abc").press(ch(11)).type("X").press(ch(14)).type("Y").press(enter), "XbcY"},
      {"Right at the end adds a blank", typed("ab").press(right).type("c").press(enter), "ab c"},
      {"Backspace at index 0", typed("abc").press(home).press(backspace).type("X").press(enter),
       "Xc"},
      {"Backspace in the line", typed("abc").press(left).press(backspace).press(enter), "ac"},
      {"Ctrl-H is Backspace", typed("abc").press(ch(8)).press(enter), "ab"},
      {"Del at the cursor", typed("abc").press(home).press(del).press(enter), "bc"},
      {"no-ops: Del at end, Left and Home at 0, Backspace on empty",
       Script().press(backspace).press(left).press(home).press(del).type("ab").press(del).press(
           enter),
       "ab"},
  };
  // A row that names no bell count expects 0, so the keys without effect, such as Left at index 0,
  // must be silent too.
  expect_scripts(cases);
}

// Tab stops every 8 characters of the line, whatever the label before it.
TEST(LineInput, TabFillsToTheNextStop) {
  // Stops count from index 0 of the line: Tab at index 5 adds three blanks to reach 8. With the
  // 3-column label, stops taken from the screen would give only five blanks for the Tab at index
  // 0. In overwrite mode the blanks replace text: from index 1 of abcdefghij they cover 1 to 7,
  // and X then lands on the i at index 8. In insert mode they push the text right instead.
  const ScriptCase cases[] = {
      {"Tab at index 0", Script().press(tab).press(enter), std::string(8, ' ')},
      {"Tab at index 5", typed("abcde").press(tab).press(enter), "abcde   "},
      {"Ctrl-I is Tab", typed("a").press(ch(9)).type("b").press(enter), "a       b"},
      {"Tab overwrites inside the line",
       typed("abcdefghij").press(home).press(right).press(tab).type("X").press(enter),
       "a       Xj"},
      {"Tab inserts in insert mode", typed("ab").press(home).press(ins).press(tab).press(enter),
       "        ab"},
  };
  expect_scripts(cases);
}

// Ctrl-Left and Ctrl-Right (Ctrl-B, Ctrl-F) by words.
TEST(LineInput, WordMovesStopAtWordStarts) {
  // In "ab, cd-ef" the words start at 0, 4 and 7, as the comma, blank and hyphen all separate.
  // From the end, index 9, Ctrl-Left goes to 7, 4 and 0; from 0, Ctrl-Right goes to 4, 7 and then
  // 9, where further presses stay and add no blanks as Right would. The last literal is split
  // because c and d are hex digits and would otherwise be read as part of the \xe9 escape.
  const ScriptCase cases[] = {
      {"previous word once", typed("ab, cd-ef").press(ctrl_left).type("X").press(enter),
       "ab, cd-Xf"},
      {"previous word twice", typed("ab, cd-ef").press(ctrl_left, 2).type("X").press(enter),
       "ab, Xd-ef"},
      {"previous word thrice, by Ctrl-B", typed("ab, cd-ef").press(ch(2), 3).type("X").press(enter),
       "Xb, cd-ef"},
      {"next word once", typed("ab, cd-ef").press(home).press(ctrl_right).type("X").press(enter),
       "ab, Xd-ef"},
      {"next word twice, by Ctrl-F",
       typed("ab, cd-ef").press(home).press(ch(6), 2).type("X").press(enter), "ab, cd-Xf"},
      {"next word to the end and never past it",
       typed("ab, cd-ef").press(home).press(ctrl_right, 5).type("X").press(enter), "ab, cd-efX"},
      {"codes from 128 separate words",
       typed("ab\xe9"
             "cd")
           .press(ctrl_left)
           .type("X")
           .press(enter),
       "ab\xe9X"
       "d"},
  };
  expect_scripts(cases);
}

// Erasing to the end or the whole line, and keys that change nothing.
TEST(LineInput, ErasingAndInertKeys) {
  // Esc and Ctrl-U empty the line but do not end the read, so the d typed afterwards becomes the
  // whole answer. Ctrl-E from Home leaves nothing either, while Ctrl-End at index 3 of abcdef
  // keeps abc.
  const ScriptCase cases[] = {
      {"erase to end", typed("abcdef").press(left, 3).press(ctrl_end).press(enter), "abc"},
      {"Ctrl-E erases to end", typed("abcdef").press(home).press(ch(5)).type("x").press(enter),
       "x"},
      {"Esc erases the line", typed("abc").press(esc).type("d").press(enter), "d"},
      {"Esc as code 27", typed("abc").press(ch(27)).press(enter), ""},
      {"Ctrl-U erases the line", typed("abc").press(left).press(ch(21)).type("d").press(enter),
       "d"},
      {"Ctrl-J (Ctrl-Enter) does nothing", typed("ab").press(ctrl_enter).type("c").press(enter),
       "abc"},
      {"Ctrl-T keeps the line", typed("ab").press(ctrl_t, 2).type("c").press(enter), "abc"},
      {"F5 and F11 do nothing", typed("a").press(fn(5)).press(fn(11)).type("b").press(enter), "ab"},
  };
  expect_scripts(cases);
}

// Keys that ring and keys dropped silently: the line stays.
TEST(LineInput, BellsAndSilentDrops) {
  // The bell count is the total for the row, one for each key listed there. Modifiers decide the
  // outcome: Up rings but Ctrl-Up is dropped silently, and Alt-1 rings but Alt-comma does not. A
  // letter a carrying the Ctrl modifier is not the same key as code 1: the letter is dropped, the
  // code is stored.
  const ScriptCase cases[] = {
      {"Alt-X, PgUp, Up and Down ring",
       typed(abc).press(ch('x', mod_alt)).press(page_up).press(up).press(down).press(enter), abc,
       4},
      {"control codes that ring",
       typed(abc)
           .press(ch(7))
           .press(ch(12))
           .press(ch(30))
           .press(ch(31))
           .press(ch(0))
           .press(ch(0, mod_ctrl))
           .press(enter),
       abc, 6},
      {"other bell keys",
       typed(abc)
           .press({KeyName::back_tab})
           .press({KeyName::back_tab, 0, mod_shift})
           .press({KeyName::home, 0, mod_ctrl})
           .press({KeyName::page_down, 0, mod_ctrl})
           .press({KeyName::page_up, 0, mod_ctrl})
           .press(fn(1, mod_shift))
           .press(fn(10, mod_ctrl))
           .press(fn(12, mod_alt))
           .press(ch('1', mod_alt))
           .press(ch('-', mod_alt))
           .press(ch('=', mod_alt))
           .press({KeyName::unmappable})
           .press(enter),
       abc, 12},
      {"silent drops",
       typed(abc)
           .press({KeyName::left, 0, mod_alt})
           .press({KeyName::up, 0, mod_ctrl})
           .press(ch(',', mod_alt))
           .press({KeyName::del, 0, mod_ctrl})
           .press(ch(253))
           .press(fn(13))
           .press({KeyName::backspace, 0, mod_alt})
           .press(ch('a', mod_ctrl))
           .press(enter),
       abc},
  };
  expect_scripts(cases);
}

// Control and high codes that go into the line as they are.
TEST(LineInput, CodesStoredAsCharacters) {
  // These control codes have no editing function, so they become part of the answer. A typed 253
  // is the exception among the high codes here; the same code arriving as a literal key is stored.
  const ScriptCase cases[] = {
      {"control codes stored as characters",
       Script()
           .press(ch(1))
           .press(ch(4))
           .press(ch(15))
           .press(ch(16))
           .press(ch(17))
           .press(ch(19))
           .press(ch(22))
           .press(ch(23))
           .press(ch(24))
           .press(ch(25))
           .press(enter),
       "\x01\x04\x0f\x10\x11\x13\x16\x17\x18\x19"},
      {"high codes stored, 253 dropped",
       Script().press(ch(254)).press(ch(253)).press(ch(255)).press(ch(224)).press(enter),
       "\xfe\xff\xe0"},
      {"Ctrl-Backspace gives 127", typed("a").press({KeyName::backspace, 0, mod_ctrl}).press(enter),
       "a\x7f"},
  };
  expect_scripts(cases);
}

// Each key is pressed in insert mode on "abcd" with the cursor at index 2; an X typed after
// it shows both where the cursor went and whether it was inserted.
TEST(LineInput, ModeColumnSwitchesInsertOffOrKeepsIt) {
  // The line alone cannot tell all keys apart, so insert_after records the mode as well. Left and
  // Backspace both give aXcd: Left moves to index 1 and X overwrites b, while Backspace removes b
  // and X is inserted in its place.
  struct Case {
    const char* name;
    Key key;
    std::string line;
    bool insert_after;
  };
  // Tab inserts six blanks here, from index 2 to the stop at 8, and X goes in before cd.
  // Ctrl-Enter changes neither text nor cursor but still ends insert mode, so X overwrites c.
  const Case cases[] = {
      {"Left", left, "aXcd", false},
      {"Right", right, "abcX", false},
      {"Home", home, "Xbcd", false},
      {"End", end, "abcdX", false},
      {"Ctrl-Left", ctrl_left, "Xbcd", false},
      {"Ctrl-Right", ctrl_right, "abcdX", false},
      {"Ctrl-End", ctrl_end, "abX", false},
      {"Esc", esc, "X", false},
      {"Ctrl-Enter", ctrl_enter, "abXd", false},
      {"Up (bell)", up, "abXcd", true},
      {"F5", fn(5), "abXcd", true},
      {"Backspace", backspace, "aXcd", true},
      {"Del", del, "abXd", true},
      {"Tab", tab, "ab      Xcd", true},
      {"Ctrl-T", ctrl_t, "abXcd", true},
      {"Ins", ins, "abXd", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    // The pause stands between the key and the X, so the snapshot shows the mode the key left,
    // before X is typed.
    EXPECT_EQ(
        r.read(typed("abcd").press(left, 2).press(ins).press(c.key).pause().type("X").press(enter)),
        c.line);
    // The wait after the key shows the mode by the cursor shape.
    ASSERT_EQ(r.keys.pauses.size(), 1u);
    EXPECT_EQ(r.view_at(0).insert, c.insert_after);
  }
}

TEST(LineInput, InsertModeShowsTheInsertCursorWhileWaiting) {
  Rig r;
  // The snapshots are taken before the first Ins, after it and after the second one, which
  // switches back to overwrite.
  r.read(typed("ab").pause().press(ins).pause().press(ins).pause().press(enter));
  ASSERT_EQ(r.keys.pauses.size(), 3u);
  EXPECT_TRUE(r.view_at(0).shown);  // whatever the cursor-visible flag says
  EXPECT_FALSE(r.view_at(0).insert);
  EXPECT_TRUE(r.view_at(1).insert);
  EXPECT_FALSE(r.view_at(2).insert);
  // After Enter the cursor follows the cursor-visible flag, which is off.
  EXPECT_FALSE(r.screen.cursor_view().shown);
}

TEST(LineInput, LengthLimitRefusesWholePlacementsWithOneBell) {
  struct Case {
    const char* name;
    Script script;     // typed after a full line of 255 'a's
    std::string tail;  // the returned line from index 244 on
    int bells;
  };
  // The tail runs from index 244 to 254, so it is 11 characters long.
  const std::string as(11, 'a');
  // Seven Lefts from 255 lead to index 248, itself a stop; the next is 256, beyond the limit, so
  // the Tab writes none of its eight blanks. Ten Lefts lead to 245, where three blanks reach 248
  // and x replaces the character there. Overwriting inside a full line is allowed because its
  // length stays the same.
  const Case cases[] = {
      {"character at the end", typed("x"), as, 1},
      {"overwrite inside", Script().press(left).type("x"), "aaaaaaaaaax", 0},
      {"insert inside", Script().press(left).press(ins).type("x"), as, 1},
      {"Right at the end", Script().press(right), as, 1},
      {"Tab at the end", Script().press(tab), as, 1},
      {"Tab reaching past the limit", Script().press(left, 7).press(tab), as, 1},
      {"Tab overwriting inside", Script().press(left, 10).press(tab).type("x"), "a   xaaaaaa", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    // Loads queue up behind each other: the 255 characters, then the keys of the case, then the
    // Enter that read adds.
    r.keys.load(typed(std::string(255, 'a')).pause());
    r.keys.load(c.script);
    const std::string line = r.read(Script().press(enter));
    EXPECT_EQ(line.size(), 255u);
    EXPECT_EQ(line.substr(244), c.tail);
    EXPECT_EQ(r.out.bells(), c.bells);
  }
}

// Typed ahead (a paste), characters go in groups of 16, but the limit cuts a group as it
// would cut the same characters typed one by one: what fits is kept, the rest rings once.
TEST(LineInput, TypedAheadCharactersPastTheLimitKeepWhatFits) {
  struct Case {
    const char* name;
    Script script;
    std::string line;
  };
  const std::string a240(240, 'a');
  const std::string a250(250, 'a');
  // After 240 characters there is room for 15, so b to p stay and q is cut from its group; r to u
  // are lost as well, yet the bell rings once for all of them. Inserting before 250 characters
  // keeps XYZ12 and pushes nothing off the end. Overwriting from index 248 has seven places left
  // and keeps XYZ1234.
  const Case cases[] = {
      {"20 after 240: the group of 16 is cut", typed(a240).pause().type("bcdefghijklmnopqrstu"),
       a240 + "bcdefghijklmnop"},
      {"250 and 9 in one go", typed(a250 + "BCDEFGHIJ"), a250 + "BCDEF"},
      {"insert at the start of 250", typed(a250).pause().press(home).press(ins).type("XYZ12345"),
       "XYZ12" + a250},
      {"overwrite from 2 before the end", typed(a250).pause().press(left, 2).type("XYZ12345"),
       std::string(248, 'a') + "XYZ1234"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.keys.load(c.script);
    const std::string line = r.read(Script().pause().press(enter));
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(r.out.bells(), 1);
  }
}

// The 240 and 15 characters fill the line to exactly 255, so the c typed after them is the one
// that does not fit.
TEST(LineInput, SilentDropsLeaveTheGroupOpenAndOtherKeysPlaceIt) {
  const std::string start(240, 'a');
  const std::string fifteen(15, 'b');
  {
    SCOPED_TRACE("a silent drop: 15 + 1 make one group of 16, the 15 that fit kept");
    Rig r;
    EXPECT_EQ(
        r.read(typed(start).pause().type(fifteen).press(ch(253)).type("c").pause().press(enter)),
        start + fifteen);
    EXPECT_EQ(r.out.bells(), 1);
  }
  {
    SCOPED_TRACE("a bell key places the 15 first; the next character finds the line full");
    Rig r;
    EXPECT_EQ(r.read(typed(start).pause().type(fifteen).press(up).type("c").pause().press(enter)),
              start + fifteen);
    // One bell is for Up, the other for the c that no longer fits.
    EXPECT_EQ(r.out.bells(), 2);
  }
  {
    SCOPED_TRACE("a cursor key typed ahead acts on the characters typed before it");
    Rig r;
    // Left must find abc already in the line to go from index 3 to 2 and let X replace c; on a
    // line still empty it would have stayed at 0.
    EXPECT_EQ(r.read(typed("abc").press(left).type("X").press(enter)), "abX");
  }
}

TEST(LineInput, TypedAheadAnswerIsTakenWithoutWaiting) {
  Rig r;
  r.screen.print_text("Name: ");
  EXPECT_EQ(r.read(typed("yes").press(enter)), "yes");
  EXPECT_TRUE(r.keys.pauses.empty());
  EXPECT_EQ(r.row_text(1, 1, 10), "Name: yes ");
  // Enter leaves the cursor at the start of the row below the answer, even when nothing was waited
  // for.
  EXPECT_EQ(r.cursor(), std::make_pair(2, 1));
}

TEST(LineInput, CtrlTShowsAndBlanksTheKeyLine) {
  Rig r;
  EXPECT_EQ(r.read(typed("ab").press(ctrl_t).pause().press(ctrl_t).pause().press(enter)), "ab");
  std::string labels;
  // Each number is padded to 8 columns, 10 with six blanks, so the ten labels fill the 80 columns
  // exactly.
  for (int n = 1; n <= 10; ++n) {
    std::string number = std::to_string(n);
    labels += number + std::string(8 - number.size(), ' ');
  }
  ASSERT_EQ(r.keys.pauses.size(), 2u);
  // Row 43 lies below the viewport, which ends at row 42, so the key line does not disturb the
  // line being edited.
  EXPECT_EQ(r.row_at(0, 43), labels);
  EXPECT_EQ(r.row_at(1, 43), std::string(80, ' '));
  EXPECT_EQ(r.row_text(1, 1, 3), "ab ");
}

TEST(LineInput, BreakShowsCtrlCBehindTheLineAndEndsTheProgram) {
  // Code 3 is a break with or without the Ctrl modifier.
  for (Key brk : {ctrl_c, ch(3, mod_ctrl)}) {
    SCOPED_TRACE(describe(brk));
    Rig r;
    r.screen.print_text("Q: ");
    // Home puts the cursor on the a, so the message would overwrite abc if it were written at the
    // cursor instead of behind the line.
    EXPECT_THROW(r.read(typed("abc").press(home).press(brk).type("zz").press(enter)), BreakExit);
    EXPECT_EQ(r.breaks, 1);
    EXPECT_EQ(r.out.written, "Ctrl-C!");
    EXPECT_EQ(r.row_text(1, 1, 14), "Q: abcCtrl-C! ");
    // The two z and the Enter were still queued when the break came, and are thrown away with it.
    EXPECT_EQ(r.keys.discarded, 3u);
  }
  {
    SCOPED_TRACE("the line ends at the right edge: the text goes to the next row");
    Rig r;
    EXPECT_THROW(r.read(typed(std::string(80, 'a')).press(home).press(ctrl_c)), BreakExit);
    EXPECT_EQ(r.row_text(2, 1, 8), "Ctrl-C! ");
  }
  {
    SCOPED_TRACE("a break exit that returns is a fault");
    Rig r;
    // The editor's break handler calls this member when the break happens, so replacing it after
    // the Rig is built takes effect.
    r.on_break = [] {};
    EXPECT_THROW(r.read(Script().press(ctrl_c)), std::logic_error);
  }
}

// Code 0x1A ends the application file's text for whoever appends to it, so it must never get
// into an answer, whichever way it comes: each way is decoded as the program decodes it.
TEST(LineInput, CtrlZIsRefusedWithTheBellHoweverItComes) {
  struct Case {
    const char* name;
    bool keyboard;      // typed at the terminal, else a byte of standard input
    std::string bytes;  // what the terminal or the pipe delivers
  };
  const Case cases[] = {
      {"Ctrl-Z typed", true, "\x1a"},
      {"arrow typed (U+2192, code 0x1A)", true, "\xe2\x86\x92"},
      {"byte 0x1A piped", false, "\x1a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Key> keys;
    if (c.keyboard) {
      KeyDecoder decoder;
      for (char b : c.bytes) decoder.feed(static_cast<std::uint8_t>(b), keys);
    } else {
      for (char b : c.bytes) keys.push_back(key_of_stream_byte(static_cast<std::uint8_t>(b)));
    }
    // The three UTF-8 bytes of the arrow must decode to a single key, since only keys[0] is typed
    // below.
    ASSERT_EQ(keys.size(), 1u);
    for (bool insert : {false, true}) {
      SCOPED_TRACE(insert ? "insert mode" : "overwrite mode");
      Rig r;
      r.screen.print_text(label);
      Script script = typed("ab").press(left);
      if (insert) script.press(ins);
      script.press(keys[0]).pause().press(enter);
      EXPECT_EQ(r.read(script), "ab");
      EXPECT_EQ(r.out.bells(), 1);
      // Nothing shown either: the wait after the key finds the line and the cursor as before.
      ASSERT_EQ(r.keys.pauses.size(), 1u);
      EXPECT_EQ(r.row_at(0, 1, 1, 6), "Q? ab ");
      // The label takes 3 columns and Left put the cursor on index 1, hence column 5.
      EXPECT_EQ(r.shown_at(0), std::make_pair(1, 5));
    }
  }
}

TEST(LineInput, StandardInputBytesAndItsEnd) {
  Rig r;
  // The 13 ends the first line and leaves the 10 queued; the second read meets it first and
  // ignores it, so a CR LF pair gives no extra empty line.
  r.keys.load(Script().type("abc", KeyName::literal).press(ch(13)).press(ch(10)));
  r.keys.load(Script().type("def", KeyName::literal));
  EXPECT_EQ(r.input.read_line(), "abc");
  // Input that ends without an Enter raises the error instead of returning def, though def stays
  // on the screen with the cursor behind it.
  EXPECT_EQ(test::raised([&] { r.input.read_line(); }), err::input_past_end)
      << "(0: no error at the end of the input)";
  EXPECT_EQ(r.row_text(2, 1, 4), "def ");
  EXPECT_EQ(r.cursor(), std::make_pair(2, 4));

  Rig bytes;
  const Script script = Script()
                            .press({KeyName::literal, 253})
                            .press({KeyName::literal, 127})
                            .press({KeyName::bell})
                            .press({KeyName::literal, 254})  // a piped 0 byte
                            .press({KeyName::literal, 255})
                            .press(ch(13));
  // The four literal keys are stored unchanged, 253 included, while the bell key adds nothing to
  // the line and accounts for the one bell.
  EXPECT_EQ(bytes.read(script), "\xfd\x7f\xfe\xff");
  EXPECT_EQ(bytes.out.bells(), 1);
}

}  // namespace
}  // namespace sqf
