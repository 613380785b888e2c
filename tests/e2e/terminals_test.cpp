// The whole form under the entries of terminals that are not xterm-like: the Linux console,
// a VT220, screen, PuTTY and plain ANSI. Each run looks as the form must on such a terminal,
// sends only sequences its entry holds, and ends as the entry wants.

#include <gtest/gtest.h>

#include "drawing/emulated_terminal.hpp"
#include "e2e/form_script.hpp"
#include "support/tested_terminals.hpp"
#include "terminfo/description.hpp"
#include "terminfo/entry.hpp"

namespace sqf::e2e {
namespace {

FormRun::Setup under(const TestedTerminal& e) {
  return FormRun::Setup().with([e](SessionOptions& options, const auto&) {
    options.environment = {std::string("TERM=") + e.term, "LANG=C.UTF-8", "PATH=/usr/bin:/bin"};
    if (e.charset != nullptr) options.terminal_charset = e.charset;
  });
}

// Every sequence of the run's output is one the entry holds, but for the console's questions
// to the terminal (the device attributes), which no entry names.
::testing::AssertionResult only_the_entrys_sequences(const Session& s, const char* term) {
  const terminal_test::HeldSequences held(term != nullptr ? read_entry(term, nullptr).description
                                                          : conservative_ansi(""));
  const std::string& out = s.output();
  for (const terminal_test::Token& t : terminal_test::tokenize(out)) {
    if (t.glyph || t.bytes == "\x1b[>c" || t.bytes == "\x1b[c" || held.holds(t.bytes)) continue;
    return ::testing::AssertionFailure() << "sent " << terminal_test::escaped(t.bytes);
  }
  return ::testing::AssertionSuccess();
}

class E2eTerminals : public ::testing::TestWithParam<TestedTerminal> {};

TEST_P(E2eTerminals, WholeApplicationLooksRightAndEndsAsTheEntryWants) {
  const TestedTerminal& e = GetParam();
  FormRun run(under(e));
  Session& s = run.session();
  ASSERT_TRUE(run.at_question(1));
  EXPECT_TRUE(shows_runs(s, 14, 1, "-SQF", {{15, 2}, {7, 2}}, e.colours));
  EXPECT_TRUE(shows_runs(s, 15, 1, "-Silver Quill Federation",
                         {{15, 2}, {7, 2}, {8, 17}, {7, 2}, {15, 1}}, e.colours));
  EXPECT_TRUE(rule_at(s, 20, e.colours));
  EXPECT_TRUE(
      shows_runs(s, question(1).row, 1, question(1).screen_label, question(1).runs, e.colours));

  // Editing keys as the emulator sends them, in the cursor-key mode the program set.
  s.send("abc");
  s.press(TermKey::left);
  s.press(TermKey::left);
  s.press(TermKey::insert);
  s.send("X");
  s.press(TermKey::home);
  s.press(TermKey::del);
  s.press(TermKey::end);
  s.send("d");
  ASSERT_TRUE(s.wait_for_text(question(1).row, "Board Name: Xbcd")) << s.dump();
  EXPECT_TRUE(shows_in_colour(s, question(1).row, 13, U"Xbcd", 7, e.colours));
  s.send("\r");
  Answers answers = sample_answers();
  answers[0] = "Xbcd";
  // The board part scrolls the title away, the sysop part its own rows.
  answers[6] = std::string(150, 'y');
  ASSERT_TRUE(run.answer_range(answers, 2, question_count));
  ASSERT_TRUE(run.at_pause());
  for (int n = first_sysop_question; n <= last_sysop_question; ++n)
    EXPECT_EQ(s.row_text(question(n).row), trimmed(std::string(question(n).screen_label) +
                                                   answers[static_cast<std::size_t>(n - 1)]));
  s.send("\r");
  ASSERT_TRUE(run.ended_with(Exit::with_status(0)));
  EXPECT_EQ(run.application_file(), application_bytes(answers));

  // The closing screen from the top-left cell, the prompt's line below it.
  EXPECT_FALSE(s.on_alternate_screen());
  EXPECT_EQ(s.row_text(1), "Your Application form has been completed!") << s.dump();
  EXPECT_EQ(s.row_text(4), headquarters_line());
  EXPECT_TRUE(
      shows_in_colour(s, 6, 1, ascii32("Application Generator Coded by Halcyte."), 15, e.colours));
  EXPECT_TRUE(rows_blank(s, 7, 43));
  EXPECT_EQ(s.cursor(), (Position{9, 1}))
      << terminal_test::escaped(s.output().substr(s.output().size() - 400));
  EXPECT_TRUE(s.cursor_visible());
  EXPECT_TRUE(run.termios_as_found());
  EXPECT_TRUE(only_the_entrys_sequences(s, e.term));
  EXPECT_EQ(s.stderr_text(), "");
}

TEST_P(E2eTerminals, AbandonLeavesAClearedScreen) {
  FormRun run(under(GetParam()));
  Session& s = run.session();
  ASSERT_TRUE(run.answer(1, ""));
  ASSERT_TRUE(run.ended_with(Exit::with_status(3)));
  EXPECT_FALSE(s.on_alternate_screen());
  EXPECT_TRUE(rows_blank(s, 1, 43));
  EXPECT_EQ(s.cursor(), (Position{1, 1}));
  EXPECT_FALSE(run.application_file_exists());
  EXPECT_TRUE(run.termios_as_found());
  EXPECT_TRUE(only_the_entrys_sequences(s, GetParam().term));
}

TEST_P(E2eTerminals, CtrlCWaitsForAKeyThenLeavesAClearedScreen) {
  FormRun run(under(GetParam()));
  Session& s = run.session();
  ASSERT_TRUE(run.at_question(1));
  s.send("ab\x03");
  ASSERT_TRUE(s.wait_for_text(question(1).row, "Board Name: abCtrl-C!")) << s.dump();
  ASSERT_TRUE(s.wait_for_text(question(1).row + 1, "Press any key to return to DOS-")) << s.dump();
  ASSERT_EQ(s.press_until_exit(), Exit::with_status(4));
  EXPECT_FALSE(s.on_alternate_screen());
  EXPECT_TRUE(rows_blank(s, 1, 43));
  EXPECT_TRUE(run.termios_as_found());
  EXPECT_TRUE(only_the_entrys_sequences(s, GetParam().term));
}

INSTANTIATE_TEST_SUITE_P(Entries, E2eTerminals,
                         ::testing::Values(tested_terminal("linux"), tested_terminal("vt220"),
                                           tested_terminal("screen"), tested_terminal("putty"),
                                           tested_terminal("ansi")),
                         [](const auto& info) { return std::string(info.param.term); });

TEST(E2eTerminalEntries, OneThatCannotPlaceTheCursorIsTheErrorExitWithTheTerminalUntouched) {
  FormRun run(under(TestedTerminal{"dumb", 0}));
  Session& s = run.session();
  ASSERT_TRUE(run.ended_with(Exit::with_status(1)));
  EXPECT_EQ(s.output(), "");
  EXPECT_EQ(s.stderr_text(),
            "sqf-app: Illegal function call: the terminal (TERM=dumb) cannot place the cursor\n");
  EXPECT_FALSE(run.application_file_exists());
  EXPECT_TRUE(run.termios_as_found());
}

// alacritty sends LF for the keypad's Enter, whatever its entry says: there LF ends the
// answer; elsewhere it is Ctrl-Enter, which does not.
TEST(E2eTerminalEntries, LfIsEnterWhereTermNamesAlacritty) {
  for (const char* term : {"alacritty", "xterm-256color"}) {
    FormRun run(under(TestedTerminal{term, 256}));
    Session& s = run.session();
    ASSERT_TRUE(run.at_question(1)) << term;
    s.send("Quill\n");
    if (std::string_view(term) == "alacritty") {
      EXPECT_TRUE(run.at_question(2)) << term;
    } else {
      s.send("x");
      ASSERT_TRUE(s.wait_for_text(question(1).row, "Board Name: Quillx")) << s.dump();
      EXPECT_EQ(s.cursor(), (Position{question(1).row, 19}));
    }
    EXPECT_EQ(s.row_text(question(1).row).substr(0, 17), "Board Name: Quill") << term;
  }
}

TEST(E2eTerminalEntries, WithoutTermTheBuiltInAnsiDescriptionShowsTheForm) {
  FormRun run(FormRun::Setup().with([](SessionOptions& options, const auto&) {
    options.environment = {"LANG=C.UTF-8", "PATH=/usr/bin:/bin"};
  }));
  Session& s = run.session();
  ASSERT_TRUE(run.at_question(1));
  EXPECT_TRUE(shows_runs(s, 15, 1, "-Silver Quill Federation",
                         {{15, 2}, {7, 2}, {8, 17}, {7, 2}, {15, 1}}, 8));
  ASSERT_TRUE(run.answer_range(sample_answers(), 1, last_sysop_question - 1));
  ASSERT_TRUE(run.answer(last_sysop_question, ""));
  ASSERT_TRUE(run.ended_with(Exit::with_status(3)));
  EXPECT_TRUE(rows_blank(s, 1, 43));
  EXPECT_EQ(s.cursor(), (Position{1, 1}));
  EXPECT_TRUE(only_the_entrys_sequences(s, nullptr));
  EXPECT_TRUE(run.termios_as_found());
}

// Crafted entries, compiled into a TERMINFO folder of the test's own: whatever the strings
// ask for, the form works, or the run ends with a clear error; never a crash, a hang or a
// sanitizer's report, and the terminal is handed back as found.
struct CraftedEntry {
  const char* name;
  const char* capabilities;  // on top of xterm-256color
  enum Outcome { form, runs, refused } outcome;
  friend void PrintTo(const CraftedEntry& e, std::ostream* out) { *out << e.name; }
};

class E2eCraftedEntries : public ::testing::TestWithParam<CraftedEntry> {};

TEST_P(E2eCraftedEntries, WorkOrEndWithAClearError) {
  const CraftedEntry& e = GetParam();
  const TempTerminfo terminfo(std::string("sqf-") + e.name + "|crafted for the test,\n\t" +
                              e.capabilities + ", use=xterm-256color,\n");
  ASSERT_TRUE(terminfo.compiled());
  FormRun run(FormRun::Setup().with([&](SessionOptions& options, const auto&) {
    options.environment = {std::string("TERM=sqf-") + e.name,
                           "TERMINFO=" + terminfo.path().string(), "LANG=C.UTF-8",
                           "PATH=/usr/bin:/bin"};
  }));
  Session& s = run.session();
  switch (e.outcome) {
    case CraftedEntry::form: {
      // Delete and insert in the middle of a line use dch and ich, or their fallback.
      ASSERT_TRUE(run.at_question(1));
      s.send("abcd");
      s.press(TermKey::left);
      s.press(TermKey::left);
      s.press(TermKey::del);
      s.press(TermKey::insert);
      s.send("X");
      ASSERT_TRUE(s.wait_for_text(question(1).row, "Board Name: abXd")) << s.dump();
      s.send("\r");
      Answers answers = sample_answers();
      answers[0] = "abXd";
      ASSERT_TRUE(run.complete_from(2, answers));
      EXPECT_EQ(run.application_file(), application_bytes(answers));
      break;
    }
    case CraftedEntry::runs:
      // Cursor addressing that may land nowhere: the program stays sound.
      ASSERT_TRUE(run.at_question(1));
      ASSERT_EQ(s.press_until_exit("\x03"), Exit::with_status(4));
      break;
    case CraftedEntry::refused:
      ASSERT_TRUE(run.ended_with(Exit::with_status(1)));
      EXPECT_EQ(s.output(), "");
      EXPECT_EQ(s.stderr_text(),
                std::string("sqf-app: Illegal function call: the terminal (TERM=sqf-") + e.name +
                    ") cannot place the cursor\n");
      break;
  }
  if (e.outcome == CraftedEntry::form) {
    EXPECT_EQ(s.stderr_text(), "");
  }
  if (e.outcome == CraftedEntry::runs) {
    EXPECT_EQ(s.stderr_text(), unfinished_note(1));  // the break at the first question
  }
  EXPECT_TRUE(run.termios_as_found());
}

INSTANTIATE_TEST_SUITE_P(
    Entries, E2eCraftedEntries,
    ::testing::Values(
        CraftedEntry{
            "int-min-by-minus-one",
            R"(cup=\E[%{2147483647}%~%{0}%~%/%d;%p2%dH, dch=\E[%{2147483647}%~%{0}%~%m%dP)",
            CraftedEntry::runs},
        CraftedEntry{"wrapping",
                     R"(dch=\E[%p1%{0}%m%p1%{0}%/%+%p1%+%dP, )"
                     R"(ich=\E[%p1%{4294967296}%+%{99999999999}%{1215752191}%-%+%d@)",
                     CraftedEntry::form},
        CraftedEntry{"overflow", R"(cup=\E[%i%p1%{2147483647}%*%{2147483647}%*%d;%p2%dH)",
                     CraftedEntry::runs},
        CraftedEntry{"long-dch", R"(dch=\E[%p1%2000000000dP, ich=\E[%p1%.2000000000d@)",
                     CraftedEntry::form},
        CraftedEntry{"long-precision", R"(cup=\E[%i%p1%.2000000000d;%p2%dH)",
                     CraftedEntry::refused},
        CraftedEntry{"long-width", R"(cup=\E[%i%p1%2000000000d;%p2%dH)", CraftedEntry::refused},
        // a printing terminal, which the library itself refuses, is not the built-in ANSI one
        CraftedEntry{"hardcopy", "hc", CraftedEntry::refused}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& c : name)
        if (c == '-') c = '_';
      return name;
    });

}  // namespace
}  // namespace sqf::e2e
