// The form as the sysop sees it in a real terminal: layout, colours, line editing, the
// completion screen (the abandon exit: application_file_test).

#include <gtest/gtest.h>

#include "e2e/form_script.hpp"

namespace sqf::e2e {
namespace {

// Each board question is taken in two halves. The answer goes out without a return, so its echo
// and colour can be checked while the cursor is still in the field, and the return follows. The
// headings are checked once, at question 1, before anything is typed.
TEST(E2eForm, BoardPartLayoutAndColours) {
  FormRun run;
  Session& s = run.session();
  ASSERT_TRUE(run.at_question(1));
  EXPECT_TRUE(s.on_alternate_screen());
  // Each pair is a colour and the number of cells that have it, and the lengths add up to the
  // text: 2 + 2 for the four cells of "-SQF", 2 + 2 + 17 + 2 + 1 for the 24 cells of the row
  // below.
  EXPECT_TRUE(shows_runs(s, 14, 1, "-SQF", {{15, 2}, {7, 2}}));
  EXPECT_EQ(s.row_text(14), "-SQF");
  EXPECT_TRUE(shows_runs(s, 15, 1, "-Silver Quill Federation",
                         {{15, 2}, {7, 2}, {8, 17}, {7, 2}, {15, 1}}));
  EXPECT_TRUE(rows_blank(s, 16, 17));
  EXPECT_TRUE(
      shows_runs(s, 18, 1, "Application Form", {{15, 1}, {7, 2}, {8, 10}, {7, 2}, {15, 1}}));
  EXPECT_TRUE(rows_blank(s, 19, 19));
  EXPECT_TRUE(rule_at(s, 20));
  EXPECT_TRUE(
      shows_runs(s, 21, 1, "Board Information", {{15, 1}, {7, 2}, {8, 11}, {7, 2}, {15, 1}}));
  EXPECT_EQ(s.row_text(21), "Board Information");
  EXPECT_TRUE(rule_at(s, 22));
  EXPECT_TRUE(rows_blank(s, 23, 23));
  // From row 23 down only row 24 may hold text at this point, so the label of a later question
  // must not show before its turn.
  EXPECT_TRUE(rows_blank(s, 25, 43));

  const Answers answers = sample_answers();
  for (int n = 1; n <= 8; ++n) {
    const Question& q = question(n);
    // Columns count from 1 and the label includes its closing blank: the 12 cells of "Board Name:
    // " put the first answer cell in column 13.
    const int field = static_cast<int>(q.screen_label.size()) + 1;
    ASSERT_TRUE(run.at_question(n));
    EXPECT_EQ(s.cursor(), (Position{q.row, field}));
    EXPECT_TRUE(shows_runs(s, q.row, 1, q.screen_label, q.runs)) << "question " << n;
    s.send(answers[n - 1]);
    // The echo arrives at the program's own pace. Colours read before it is there would be those
    // of cells not yet written.
    ASSERT_TRUE(s.wait_for_text(q.row, std::string(q.screen_label) + answers[n - 1])) << s.dump();
    EXPECT_TRUE(shows_in_colour(s, q.row, field, ascii32(answers[n - 1]), 7)) << "answer " << n;
    s.send("\r");
  }
  ASSERT_TRUE(run.at_question(first_sysop_question));
}

TEST(E2eForm, SysopPartLayoutKeepsTheTitleRows) {
  FormRun run;
  Session& s = run.session();
  const Answers answers = sample_answers();
  ASSERT_TRUE(run.answer_range(answers, 1, 8));
  ASSERT_TRUE(run.at_question(first_sysop_question));
  std::vector<std::u32string> title;
  // Taken at the first sysop question and compared again at the pause, so a scroll or a stray
  // write into rows 1 to 13 while this part is filled in shows up.
  for (int row = 1; row <= 13; ++row) title.push_back(s.row_codes(row));

  EXPECT_TRUE(rule_at(s, 14));
  EXPECT_TRUE(
      shows_runs(s, 15, 1, "Sysop Information", {{15, 1}, {7, 2}, {8, 11}, {7, 2}, {15, 1}}));
  EXPECT_EQ(s.row_text(15), "Sysop Information");
  EXPECT_TRUE(rule_at(s, 16));
  EXPECT_TRUE(rows_blank(s, 17, 17));
  EXPECT_TRUE(rows_blank(s, 19, 43));

  for (int n = first_sysop_question; n <= question_count; ++n) {
    const Question& q = question(n);
    ASSERT_TRUE(run.at_question(n));
    EXPECT_EQ(s.cursor(), (Position{q.row, static_cast<int>(q.screen_label.size()) + 1}));
    EXPECT_TRUE(shows_runs(s, q.row, 1, q.screen_label, q.runs)) << "question " << n;
    // Rows 19 to 43 were blank when this part began, so the voucher heading on row 24 can be
    // looked for only once the first voucher question is up.
    if (n == first_voucher) {
      EXPECT_TRUE(rows_blank(s, 23, 23));
      EXPECT_TRUE(shows_runs(s, 24, 1, "List Five Art Vouchers:",
                             {{15, 1}, {7, 2}, {8, 16}, {7, 2}, {15, 1}, {8, 1}}));
      EXPECT_EQ(s.row_text(24), "List Five Art Vouchers:");
      EXPECT_TRUE(rows_blank(s, 25, 25));
    }
    // Nothing waits for the echo here. The next at_question, or at_pause after the last answer,
    // does the waiting, and the loop below reads the finished rows back.
    s.send(answers[n - 1]);
    s.send("\r");
  }
  ASSERT_TRUE(run.at_pause());
  for (int n = first_sysop_question; n <= question_count; ++n) {
    const Question& q = question(n);
    // row_text leaves out trailing blanks, so the expected row must lose them too; a label with an
    // empty answer would otherwise keep its closing blank and never match.
    EXPECT_EQ(s.row_text(q.row), trimmed(std::string(q.screen_label) + answers[n - 1]));
    EXPECT_TRUE(shows_in_colour(s, q.row, static_cast<int>(q.screen_label.size()) + 1,
                                ascii32(answers[n - 1]), 7));
  }
  EXPECT_TRUE(rows_blank(s, 31, 31));
  // The 14 cells of "Hit [ENTER]..." leave the cursor in column 15.
  EXPECT_EQ(s.cursor(), (Position{pause_row, 15}));
  EXPECT_TRUE(shows_runs(s, pause_row, 1, pause_label, pause_runs));
  EXPECT_TRUE(rows_blank(s, 33, 43));
  for (int row = 1; row <= 13; ++row) EXPECT_EQ(s.row_codes(row), title[row - 1]) << "row " << row;

  s.send("later");
  ASSERT_TRUE(s.wait_for_text(pause_row, "Hit [ENTER]...later"));
  // Input at the pause shows in colour 8, while the answers above show in colour 7.
  EXPECT_TRUE(shows_in_colour(s, pause_row, 15, U"later", 8));
  s.send("\r");
  EXPECT_TRUE(run.ended_with(Exit::with_status(0)));
  EXPECT_EQ(run.application_file(), application_bytes(answers));  // the pause input is not kept
}

// The closing text is written to the main screen after the alternate one is left, which is why it
// can still be read once the program has ended.
TEST(E2eForm, CompletionScreenStaysAfterTheEnd) {
  FormRun run;
  Session& s = run.session();
  ASSERT_TRUE(run.complete(sample_answers()));
  EXPECT_FALSE(s.on_alternate_screen());
  // Index 0 is row 1, so the credit on row 6 is expected[5]. The three empty entries at the end
  // cover the rows down to the cursor, which rests on row 9.
  const std::array<std::string, 9> expected = {"Your Application form has been completed!",
                                               "",
                                               "Archive SQF-APP.APP under your name and send it to",
                                               headquarters_line(),
                                               "",
                                               "Application Generator Coded by Halcyte.",
                                               "",
                                               "",
                                               ""};
  for (int row = 1; row <= 9; ++row) EXPECT_EQ(s.row_text(row), expected[row - 1]) << s.dump();
  EXPECT_TRUE(rows_blank(s, 10, 43));
  for (int row : {1, 3, 4}) {
    EXPECT_TRUE(shows_in_colour(s, row, 1, ascii32(expected[row - 1]), 7)) << "row " << row;
  }
  EXPECT_TRUE(shows_in_colour(s, 6, 1, ascii32(expected[5]), 15));
  EXPECT_EQ(s.cursor(), (Position{9, 1}));
  EXPECT_TRUE(s.cursor_visible());
  EXPECT_TRUE(run.termios_as_found());
  EXPECT_EQ(s.stderr_text(), "");
}

TEST(E2eForm, OptionalAnswersMayBeEmpty) {
  FormRun run;
  Answers answers = sample_answers();
  // Questions count from 1 and answers from 0. Only answers to questions not marked required are
  // emptied, as an empty required one could keep the form from completing.
  for (int n = 1; n <= question_count; ++n)
    if (!question(n).required) answers[n - 1] = "";
  ASSERT_TRUE(run.complete(answers));
  EXPECT_EQ(run.application_file(), application_bytes(answers));
}

TEST(E2eForm, AnswerOfBlanksIsNotEmpty) {
  FormRun run;
  Answers answers = sample_answers();
  // A bare return at question 1 abandons the form with status 3, as the cursor test below shows.
  // Three blanks must pass as an answer and reach the file unchanged.
  answers[0] = "   ";
  ASSERT_TRUE(run.complete(answers));
  EXPECT_EQ(run.application_file(), application_bytes(answers));
}

TEST(E2eForm, SmallTerminalTakesTheErrorExit) {
  FormRun run(FormRun::Setup().size(80, 24));
  Session& s = run.session();
  EXPECT_TRUE(run.ended_with(Exit::with_status(1)));
  // The escape sequence asks the terminal to resize to 43 rows by 80 columns. This one stays at 24
  // rows, so the program gives up with status 1.
  EXPECT_NE(s.output().find("\x1b[8;43;80t"), std::string::npos);
  EXPECT_FALSE(s.on_alternate_screen());
  EXPECT_EQ(s.row_text(1), "Error executing program!");
  EXPECT_TRUE(rows_blank(s, 2, 24));
  EXPECT_EQ(s.stderr_text(),
            "sqf-app: Illegal function call: the form needs 80 x 43; the terminal shows 80 x 24\n");
  EXPECT_FALSE(run.application_file_exists());
  EXPECT_TRUE(run.termios_as_found());
}

TEST(E2eForm, TerminalThatGrantsTheSizeRequestGetsTheForm) {
  FormRun run(FormRun::Setup().size(80, 25));
  Session& s = run.session();
  // The test plays the part of the terminal that grants the request. It must see the request
  // before it resizes, or the form might find 43 rows without having asked for them.
  ASSERT_TRUE(s.wait_for([&] { return s.output().find("\x1b[8;43;80t") != std::string::npos; }))
      << s.dump();
  s.resize(80, 43);
  EXPECT_TRUE(run.at_question(1));
  EXPECT_EQ(s.cursor(), (Position{question(1).row, 13}));
}

TEST(E2eForm, LargerTerminalShowsTheScreenAtTheTopLeft) {
  FormRun run(FormRun::Setup().size(100, 50));
  Session& s = run.session();
  ASSERT_TRUE(run.at_question(1));
  EXPECT_EQ(s.cursor(), (Position{question(1).row, 13}));
  EXPECT_EQ(s.row_text(14), "-SQF");
  EXPECT_TRUE(rule_at(s, 20));
  // The form is 80 columns wide, so on a terminal of 100 the 20 cells from column 81 must stay
  // blank, even beside the rule on row 20.
  EXPECT_EQ(s.text(20, 81, 20), std::string(20, ' '));
  EXPECT_TRUE(rows_blank(s, 44, 50));
}

TEST(E2eForm, CompletionTextStartsWhereTheCursorStoodAtStart) {
  FormRun run(FormRun::Setup().with([](SessionOptions& options, const std::filesystem::path&) {
    // The shell takes the argument after the script as $0, so exec puts the program in the shell's
    // place. printf repeats its format for each of the four arguments, and %.0s uses one up
    // without printing it, which gives four lines and leaves the cursor on row 5.
    options.argv = {"/bin/sh", "-c", "printf 'older line\\r\\n%.0s' 1 2 3 4; exec \"$0\"",
                    SQF_APP_PATH};
  }));
  Session& s = run.session();
  ASSERT_TRUE(run.complete(sample_answers()));
  for (int row = 1; row <= 4; ++row) EXPECT_EQ(s.row_text(row), "older line") << s.dump();
  // Everything sits four rows lower than on an empty screen: row 1 becomes 5, row 4 becomes 8, row
  // 6 becomes 10, and the cursor goes from row 9 to 13.
  EXPECT_EQ(s.row_text(5), "Your Application form has been completed!") << s.dump();
  EXPECT_EQ(s.row_text(8), headquarters_line());
  EXPECT_EQ(s.row_text(10), "Application Generator Coded by Halcyte.");
  EXPECT_EQ(s.cursor(), (Position{13, 1}));
}

TEST(E2eForm, AnswersTypedAheadAreAllTaken) {
  FormRun run;
  Session& s = run.session();
  const Answers answers = sample_answers();
  ASSERT_TRUE(run.at_question(1));
  std::string typed;
  for (const std::string& a : answers) typed += a + "\r";
  // All answers go out in one burst, and the extra return is for the pause. Input thrown away
  // between two questions would leave the form waiting, and the exit would not come.
  s.send(typed + "\r");
  ASSERT_TRUE(run.ended_with(Exit::with_status(0))) << s.dump();
  EXPECT_EQ(run.application_file(), application_bytes(answers));
  EXPECT_EQ(s.row_text(1), "Your Application form has been completed!");
}

TEST(E2eForm, CursorIsAnUnderlineAndTheInsertCursorDiffers) {
  FormRun run;
  Session& s = run.session();
  // Kept for the comparison at the end: the program must give back the shape it found, even when
  // the form is abandoned.
  const CursorLook at_start = s.cursor_shape();
  ASSERT_TRUE(run.at_question(1));
  EXPECT_TRUE(s.cursor_visible());
  EXPECT_EQ(s.cursor_shape(), CursorLook::underline);
  s.press(TermKey::insert);
  EXPECT_TRUE(s.wait_for([&] { return s.cursor_shape() != CursorLook::underline; }));
  s.send("x");
  s.press(TermKey::left);  // a cursor move ends insert mode
  EXPECT_TRUE(s.wait_for([&] { return s.cursor_shape() == CursorLook::underline; }));
  s.press(TermKey::escape);
  // The return must not follow the escape at once, since a terminal sends Alt with a key as escape
  // and that key's byte. Waiting for the emptied field keeps the two apart; the return on an empty
  // answer then abandons the form with status 3.
  ASSERT_TRUE(s.wait_for([&] { return s.row_text(question(1).row) == "Board Name:"; })) << s.dump();
  s.send("\r");
  ASSERT_TRUE(run.ended_with(Exit::with_status(3)));
  EXPECT_EQ(s.cursor_shape(), at_start);
  EXPECT_TRUE(s.cursor_visible());
}

TEST(E2eForm, CtrlTShowsAndHidesTheKeyLabels) {
  FormRun run;
  Session& s = run.session();
  ASSERT_TRUE(run.at_question(1));
  s.send("ab");
  s.send("\x14");
  // Ten labels of 8 cells each fill the 80 columns of row 43.
  EXPECT_TRUE(s.wait_for_text(
      43, "1       2       3       4       5       6       7       8       9       10      "))
      << s.dump();
  // Showing the labels must leave the cursor behind "ab", at 13 + 2 = 15. The "c" typed after they
  // are hidden then makes the stored answer "abc", with no trace of Ctrl-T.
  EXPECT_EQ(s.cursor(), (Position{question(1).row, 15}));
  s.send("\x14");
  EXPECT_TRUE(s.wait_for([&] { return s.row_text(43).empty(); })) << s.dump();
  s.send("c\r");
  Answers answers = sample_answers();
  answers[0] = "abc";
  ASSERT_TRUE(run.complete_from(2, answers));
  EXPECT_EQ(run.application_file(), application_bytes(answers));
}

TEST(E2eForm, KeysWithoutUseRingOrDoNothing) {
  FormRun run;
  Session& s = run.session();
  ASSERT_TRUE(run.at_question(1));
  s.send("ab");
  ASSERT_TRUE(s.wait_for_cursor({question(1).row, 15}));
  struct Press {
    TermKey key;
    unsigned modifiers;
  };
  // Bells are counted from here, after "ab" has been shown, and compared exactly. Waiting after
  // each ringing key ties a missing bell to the key that should have rung it.
  int rings = s.bells();
  for (Press p : {Press{TermKey::up, no_modifier}, Press{TermKey::down, no_modifier},
                  Press{TermKey::page_up, no_modifier}, Press{TermKey::f5, no_modifier},
                  Press{TermKey::f1, shift}}) {
    s.press(p.key, p.modifiers);
    if (p.key == TermKey::f5) continue;  // no text, no bell: the next key's bell shows it was read
    ++rings;
    EXPECT_TRUE(s.wait_for([&] { return s.bells() == rings; })) << "key " << int(p.key);
  }
  s.send("\x1bx");  // Alt-X
  ++rings;
  EXPECT_TRUE(s.wait_for([&] { return s.bells() == rings; }));
  EXPECT_EQ(s.row_text(question(1).row), "Board Name: ab");
  EXPECT_EQ(s.cursor(), (Position{question(1).row, 15}));
}

TEST(E2eForm, EnterOnTheFirstRowOfATwoRowAnswer) {
  FormRun run;
  Session& s = run.session();
  std::string long_answer;
  // The digits repeat every ten cells, so text that lands in the wrong place shows as a break in
  // the sequence.
  for (int i = 0; i < 100; ++i) long_answer += static_cast<char>('0' + i % 10);
  ASSERT_TRUE(run.at_question(1));
  s.send(long_answer);
  // Columns 13 to 80 hold 68 characters. The other 32 fill the start of the next row and leave the
  // cursor in column 33.
  ASSERT_TRUE(s.wait_for_cursor({question(1).row + 1, 33})) << s.dump();
  s.press(TermKey::home);
  ASSERT_TRUE(s.wait_for_cursor({question(1).row, 13})) << s.dump();
  s.send("\r");
  // The next label is printed over the answer's second row; what it does not cover stays.
  ASSERT_TRUE(run.at_question(2));
  EXPECT_EQ(s.row_text(question(1).row), "Board Name: " + long_answer.substr(0, 68));
  // The label "Board Number: " covers 14 cells of the second row, so what remains starts at index
  // 68 + 14 = 82.
  EXPECT_EQ(s.row_text(question(2).row), "Board Number: " + long_answer.substr(82));
  Answers answers = sample_answers();
  answers[0] = long_answer;
  // This answer is typed over the leftover digits. The file comparison at the end shows that they
  // do not get into it, and that answer 1 is stored whole although return was pressed on its first
  // row.
  s.send(answers[1] + "\r");
  ASSERT_TRUE(run.answer_range(answers, 3, question_count));
  ASSERT_TRUE(run.at_pause());
  s.send("\r");
  ASSERT_TRUE(run.ended_with(Exit::with_status(0)));
  EXPECT_EQ(run.application_file(), application_bytes(answers));
}

TEST(E2eForm, TypingACharacterSendsOnlyTheChange) {
  FormRun run;
  Session& s = run.session();
  ASSERT_TRUE(run.at_question(1));
  const std::size_t before = s.bytes_written();
  s.send("a");
  // The cursor in column 14 shows that the echo has arrived; counting earlier could miss bytes
  // still on their way.
  ASSERT_TRUE(s.wait_for_cursor({question(1).row, 14}));
  EXPECT_LT(s.bytes_written() - before, 100u) << "a whole screen is some 3,440 cells";
}

// Line editing through the keys a terminal sends; each step waits until the answer field
// shows what the step should leave there.
struct Step {
  std::string typed;  // bytes sent as typed
  // When a key is set it is pressed and the typed text is not sent, so a step does one or the
  // other.
  std::optional<TermKey> key;
  unsigned modifiers = no_modifier;
  std::string shown;  // the answer field after the step (UTF-8)
  // Counts cells from 0, not bytes, and may lie past the text: Tab after "ab" puts it at 8 while
  // the row still reads "ab".
  int cursor_index;   // the cursor's place in the answer
};

struct EditCase {
  const char* name;
  std::vector<Step> steps;
  std::string stored;  // the answer in the file (CP437)
  // GoogleTest finds this by argument lookup and prints the case name in its messages instead of
  // the raw bytes of the object.
  friend void PrintTo(const EditCase& c, std::ostream* out) { *out << c.name; }
};

Step typed(std::string text, std::string shown, int index) {
  return {std::move(text), std::nullopt, no_modifier, std::move(shown), index};
}
Step pressed(TermKey key, std::string shown, int index, unsigned modifiers = no_modifier) {
  return {"", key, modifiers, std::move(shown), index};
}

class E2eLineEditing : public ::testing::TestWithParam<EditCase> {};

TEST_P(E2eLineEditing, KeysEditTheAnswer) {
  const EditCase& c = GetParam();
  FormRun run;
  Session& s = run.session();
  constexpr int field = 13;  // after "Board Name: "
  ASSERT_TRUE(run.at_question(1));
  for (const Step& step : c.steps) {
    if (step.key) {
      s.press(*step.key, step.modifiers);
    } else {
      s.send(step.typed);
    }
    const std::string want = trimmed("Board Name: " + step.shown);
    const Position at{question(1).row, field + step.cursor_index};
    // Text and cursor are tested together, because a move such as Home changes only the cursor,
    // and an update may be caught with one of the two still old.
    EXPECT_TRUE(s.wait_for([&] { return s.row_text(question(1).row) == want && s.cursor() == at; }))
        << "after step '" << step.typed << "' want '" << want << "' with the cursor at " << at
        << "\n"
        << s.dump();
  }
  s.send("\r");
  Answers answers = sample_answers();
  answers[0] = c.stored;
  ASSERT_TRUE(run.complete_from(2, answers));
  EXPECT_EQ(run.application_file(), application_bytes(answers));
}

// Typing overwrites unless Insert was pressed: X at index 0 of "abc" gives "Xbc", at index 1 after
// Insert "aXbc". Tab goes from 2 to the stop at 8, and the six blanks between show only once "c"
// is typed behind them. The last case sends two UTF-8 bytes for one letter, which takes one cell
// and is stored as the single byte 0x82.
INSTANTIATE_TEST_SUITE_P(
    Keys, E2eLineEditing,
    ::testing::Values(
        EditCase{"InsertAfterLeftLeft",
                 {typed("abc", "abc", 3), pressed(TermKey::left, "abc", 2),
                  pressed(TermKey::left, "abc", 1), pressed(TermKey::insert, "abc", 1),
                  typed("X", "aXbc", 2)},
                 "aXbc"},
        EditCase{"OverwriteAfterHome",
                 {typed("abc", "abc", 3), pressed(TermKey::home, "abc", 0), typed("X", "Xbc", 1)},
                 "Xbc"},
        EditCase{"End",
                 {typed("abc", "abc", 3), pressed(TermKey::home, "abc", 0),
                  pressed(TermKey::end, "abc", 3), typed("d", "abcd", 4)},
                 "abcd"},
        EditCase{"CtrlLeft",
                 {typed("ab cd", "ab cd", 5), pressed(TermKey::left, "ab cd", 3, ctrl),
                  typed("X", "ab Xd", 4)},
                 "ab Xd"},
        EditCase{"CtrlRight",
                 {typed("ab cd", "ab cd", 5), pressed(TermKey::home, "ab cd", 0),
                  pressed(TermKey::right, "ab cd", 3, ctrl), typed("X", "ab Xd", 4)},
                 "ab Xd"},
        EditCase{"Del",
                 {typed("abc", "abc", 3), pressed(TermKey::home, "abc", 0),
                  pressed(TermKey::del, "bc", 0)},
                 "bc"},
        EditCase{"Backspace", {typed("abc", "abc", 3), pressed(TermKey::backspace, "ab", 2)}, "ab"},
        EditCase{"EscErasesTheLine",
                 {typed("abc", "abc", 3), pressed(TermKey::escape, "", 0), typed("de", "de", 2)},
                 "de"},
        EditCase{"TabToTheNextStop",
                 {typed("ab", "ab", 2), pressed(TermKey::tab, "ab", 8), typed("c", "ab      c", 9)},
                 "ab      c"},
        EditCase{"RightAtTheEndAddsABlank",
                 {typed("ab", "ab", 2), pressed(TermKey::right, "ab", 3), typed("c", "ab c", 4)},
                 "ab c"},
        EditCase{"Utf8LetterStoredAsCp437", {typed("caf\xc3\xa9", "caf\xc3\xa9", 4)}, "caf\x82"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sqf::e2e
