// The whole form on the screen model with scripted keys: layout, file bytes and exits.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "editor/line_input.hpp"
#include "files/files.hpp"
#include "form/driver.hpp"
#include "program/program_end.hpp"
#include "screen/screen.hpp"
#include "support/files.hpp"
#include "support/form_copy.hpp"
#include "support/recording_stdout.hpp"
#include "support/screen_text.hpp"
#include "support/script_keys.hpp"

namespace sqf {
namespace {

namespace fs = std::filesystem;

using test::Answers;
using test::application_bytes;
using test::first_sysop_question;
using test::first_voucher;
using test::keystrokes;
using test::pause_row;
using test::question;
using test::question_count;
using test::read_file;
using test::RecordingStdout;
using test::ScriptKeys;
using test::trimmed_row_text;
using test::write_file;

// The colour of each character of a row's text, as a string of hex digits.
std::string row_colours(const Screen& s, int row, int length) {
  // Only the low four bits of an attribute, the foreground, become a digit, so 0x1E reads as E and
  // the background is left out. Columns count from 1, as in Screen::cell.
  std::string colours;
  for (int c = 1; c <= length; ++c) colours += "0123456789ABCDEF"[s.cell(row, c).attribute & 15];
  return colours;
}

// The parentheses matter: with braces, 80 would be taken as the character P and the string would
// hold two characters.
const std::string rule(80, '\xC4');

// Question n is at index n - 1. The blanks stand at questions that may be left empty: 4, 6 and two
// of the vouchers. An empty answer to question 1, 2 or 13 would abandon the form instead.
const Answers sample_answers{"The Ink Well",
                             "1:234/56",
                             "OmniBBS 2.1",
                             "",
                             "14400 v.32bis",
                             "",
                             "3 years",
                             "40%",
                             "Quill",
                             "Ada Penman",
                             "415",
                             "555-0199",
                             "San Mateo",
                             "Nib Art",
                             "",
                             "Shade Crew",
                             "",
                             "Ink Lords"};

// An empty answer becomes a bare carriage return. The pause text and its own Enter come last, so
// with "xyz" the script ends in "Ink Lords\rxyz\r" and its final key is the Enter that leaves the
// pause.
std::string typed(const Answers& answers, std::string_view pause = "") {
  std::string keys;
  for (const auto& a : answers) keys += a + "\r";
  keys += pause;
  keys += "\r";
  return keys;
}

// One run of the form in a fresh folder holding a title image of rows 1-13.
class FormRun : public ::testing::Test {
 protected:
  // The seven header bytes are given as a character list because several are NUL, which would end
  // a plain literal. The words have their low byte first: segment 0xB800, offset 0, length 0x0820,
  // which is 2,080 bytes, or 1,040 cells, or 13 rows of 80.
  void SetUp() override {
    std::string image = {'\xFD', '\x00', '\xB8', '\x00', '\x00', '\x20', '\x08'};
    for (int i = 0; i < 1040; ++i) image += {static_cast<char>('A' + i % 26), '\x1E'};
    write_file("SQF-APP.DAT", image);
  }

  // Wires the real screen, files, input and form together, with stubs for the terminal side of the
  // trap. Files, trap and input are new in each call, but the screen is the fixture's and keeps
  // its state between calls, so a test that runs twice must replace it first.
  ProgramEnd run(ScriptKeys& keys, bool grant_43 = true) {
    // With grant_43 false only 25 rows are granted, so the form's change to 43 rows fails while
    // the error exit can still go back to 25.
    screen.set_size_check([grant_43](int, int rows) { return grant_43 || rows == 25; });
    RecordingStdout out(screen);
    Files files;
    // The lambdas hold references to files and out, which are therefore declared before the trap
    // and outlive it.
    ErrorTrap trap(ErrorTrap::World{
        .close_files = [&] { files.close_files(); },
        .console_both_ways = [] { return false; },
        .end_pause = [] {},
        .restore_screen = [] {},
        .hand_back_terminal = [] {},
        .write_stdout = [&](std::string_view b) { out.write_stdout(b); },
    });
    test::CountingDisplay display;
    LineInput input(screen, keys, display, out, [&] { trap.end_on_break(); });
    // An installed title image is out of reach: the data folder is one nobody made.
    form::Progress progress;
    form::Services services{screen,  input, files, trap, {(folder_ / "installed").string(), ""},
                            progress};
    ProgramEnd end = trap.run([&] { form::run_form(services); });
    // The trap is local to this call, so its note is copied out for the tests to read.
    note = trap.note();
    return end;
  }

  Screen screen;
  std::string note;
  test::FreshCurrentFolder current_{"sqf-form"};
  // Members are initialised in the order they are declared, so this must stay below current_.
  const fs::path folder_ = current_.path();
};

// The board questions are gone from the screen once the sysop part is drawn, so the rows are
// copied from inside the key source while question 8 still waits for its Enter.
TEST_F(FormRun, BoardPartLayoutAndColours) {
  ScriptKeys keys(keystrokes(typed(sample_answers)));
  std::vector<std::string> rows;
  std::vector<std::string> colours;
  // The index just past "40%" equals the number of keys taken when only the Enter of that answer
  // is outstanding.
  const std::size_t before_q8_enter = typed(sample_answers).find("40%") + 3;
  keys.on_wait = [&](std::size_t taken) {
    if (taken != before_q8_enter) return;
    for (int r = 1; r <= 43; ++r) rows.push_back(trimmed_row_text(screen, r));
    for (int r = 1; r <= 43; ++r) colours.push_back(row_colours(screen, r, 80));
  };
  run(keys);
  // If the wait was never reached the vectors are empty, and the indexing below would run past
  // their end.
  ASSERT_EQ(rows.size(), 43u);
  const std::vector<std::pair<int, std::string>> expected{
      {14, "-SQF"},
      {15, "-Silver Quill Federation"},
      {16, ""},
      {17, ""},
      {18, "Application Form"},
      {19, ""},
      {20, rule},
      {21, "Board Information"},
      {22, rule},
      {23, ""},
      {question(1).row, "Board Name: The Ink Well"},
      {question(2).row, "Board Number: 1:234/56"},
      {question(3).row, "Software: OmniBBS 2.1"},
      {question(4).row, "Affiliations:"},
      {question(5).row, "Modem Specs: 14400 v.32bis"},
      {question(6).row, "Networks:"},
      {question(7).row, "How long has your board been up? 3 years"},
      {question(8).row, "Percentage of board dedicated to art: 40%"},
      {32, ""},
      {43, ""},
  };
  for (const auto& [row, text] : expected) EXPECT_EQ(rows[row - 1], text) << "row " << row;
  EXPECT_EQ(rows[0].substr(0, 3), "ABC") << "the title image stays in rows 1-13";
  // Shaded runs, then the answer echoed in light grey.
  EXPECT_EQ(colours[question(3).row - 1].substr(0, 21), "F778877F88" + std::string(11, '7'));
  EXPECT_EQ(colours[14 - 1].substr(0, 4), "FF77");
  // The line has 24 characters: 4 at the start, 17 dark grey ones, and 3 at the end that brighten
  // again.
  EXPECT_EQ(colours[15 - 1].substr(0, 24), "FF77" + std::string(17, '8') + "77F");
  EXPECT_EQ(colours[20 - 1], std::string(80, '8'));
  // The question with its trailing blank is 33 characters long, so the comparison stops just
  // before the answer.
  EXPECT_EQ(colours[question(7).row - 1].substr(0, 33), "F77" + std::string(24, '8') + "777FFF");
}

// Taken at the pause after the last voucher, when both the sysop rows and the typed pause text can
// be seen.
TEST_F(FormRun, SysopPartLayoutAndPausePrompt) {
  const std::string script = typed(sample_answers, "xyz");
  ScriptKeys keys(keystrokes(script));
  std::vector<std::string> rows, colours;
  keys.on_wait = [&](std::size_t taken) {
    if (taken != script.size() - 1) return;  // the pause text typed, Enter not yet
    for (int r = 1; r <= 43; ++r) rows.push_back(trimmed_row_text(screen, r));
    for (int r = 1; r <= 43; ++r) colours.push_back(row_colours(screen, r, 80));
  };
  run(keys);
  ASSERT_EQ(rows.size(), 43u);
  const std::vector<std::pair<int, std::string>> expected{
      {14, rule},
      {15, "Sysop Information"},
      {16, rule},
      {17, ""},
      {question(first_sysop_question).row, "Sysop Name: Quill"},
      {question(13).row, "Location: San Mateo"},
      {23, ""},
      {24, "List Five Art Vouchers:"},
      {25, ""},
      {question(first_voucher).row, "1: Nib Art"},
      {question(first_voucher + 1).row, "2:"},
      {question(question_count).row, "5: Ink Lords"},
      {31, ""},
      {pause_row, "Hit [ENTER]...xyz"},
      {33, ""},
  };
  for (const auto& [row, text] : expected) EXPECT_EQ(rows[row - 1], text) << "row " << row;
  // Row 13 starts at cell 960, and 960 % 26 is 24, the letter Y.
  EXPECT_EQ(rows[12].substr(0, 3), "YZA") << "rows 1-13 keep the title";
  // The 17 characters include the typed "xyz", which takes the dark grey of the prompt's end and
  // not the light grey of an answer.
  EXPECT_EQ(colours[pause_row - 1].substr(0, 17), "F777" + std::string(13, '8'));
  EXPECT_EQ(colours[24 - 1].substr(0, 23), "F77" + std::string(16, '8') + "77F8");
}

// The pause text "ignored" is not among the answers given to application_bytes, so the file
// comparison also shows that it is not written.
TEST_F(FormRun, CompletionWritesTheApplicationAndTheClosingScreen) {
  ScriptKeys keys(keystrokes(typed(sample_answers, "ignored")));
  const ProgramEnd end = run(keys);
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(read_file("SQF-APP.APP"), application_bytes(sample_answers));
  ASSERT_EQ(screen.rows(), 25);
  EXPECT_EQ(trimmed_row_text(screen, 1), "Your Application form has been completed!");
  EXPECT_EQ(trimmed_row_text(screen, 2), "");
  EXPECT_EQ(trimmed_row_text(screen, 3), "Archive SQF-APP.APP under your name and send it to");
  EXPECT_EQ(trimmed_row_text(screen, 4), form::headquarters_line());
  EXPECT_EQ(trimmed_row_text(screen, 6), "Application Generator Coded by Halcyte.");
  EXPECT_EQ(screen.cell(6, 1).attribute, 0x0F);
  EXPECT_EQ(screen.cell(1, 1).attribute, 0x07);
  EXPECT_EQ(screen.cursor_row(), 9);
  EXPECT_EQ(screen.cursor_column(), 1);
  EXPECT_TRUE(note.empty());
}

TEST_F(FormRun, SecondRunAppendsAfterTheFirst) {
  ScriptKeys first(keystrokes(typed(sample_answers)));
  run(first);
  Answers other = sample_answers;
  // A different first answer makes the order of the two applications visible in the file.
  other[0] = "Second Board";
  Screen fresh;
  // Puts back a newly constructed screen, as a second start of the program would have. The size
  // check is lost with the old one, and run() sets it again.
  screen = fresh;
  ScriptKeys second(keystrokes(typed(other)));
  run(second);
  EXPECT_EQ(read_file("SQF-APP.APP"), application_bytes(sample_answers) + application_bytes(other));
}

TEST_F(FormRun, EmptyRequiredAnswerAbandonsAndKeepsTheEarlierFile) {
  // As a question number, first_voucher - 1 is the last question before the vouchers, number 13.
  for (int question : {1, 2, first_voucher - 1}) {
    SCOPED_TRACE(question);
    const std::string earlier = "an earlier application\r\n";
    write_file("SQF-APP.APP", earlier);
    std::string script;
    // Answers the questions before the one under test. For question 2 the whole script is "The Ink
    // Well\r\r".
    for (int q = 1; q < question; ++q) script += sample_answers[q - 1] + "\r";
    script += "\r";
    Screen fresh;
    screen = fresh;
    ScriptKeys keys(keystrokes(script));
    const ProgramEnd end = run(keys);
    EXPECT_EQ(end.status, exit_status::abandoned);
    // Other answers were given before question 13 was left empty, yet nothing of this run may
    // remain in the file.
    EXPECT_EQ(read_file("SQF-APP.APP"), earlier);
    EXPECT_EQ(screen.rows(), 25);
    for (int r = 1; r <= 25; ++r) EXPECT_EQ(trimmed_row_text(screen, r), "") << r;
  }
}

TEST_F(FormRun, EmptyOptionalAnswersContinue) {
  Answers answers = sample_answers;
  answers[3] = answers[5] = "";
  // Here first_voucher - 1 is an index, that of the first voucher itself, so the loop blanks every
  // voucher.
  for (int v = first_voucher - 1; v < question_count; ++v) answers[v] = "";
  ScriptKeys keys(keystrokes(typed(answers)));
  run(keys);
  EXPECT_EQ(read_file("SQF-APP.APP"), application_bytes(answers));
}

// The script is complete, so the error can't come from keys running out. That no application file
// exists shows the image is loaded before the file is created.
TEST_F(FormRun, MissingImageTakesTheErrorExitBeforeTheFileExists) {
  fs::remove("SQF-APP.DAT");
  ScriptKeys keys(keystrokes(typed(sample_answers)));
  const ProgramEnd end = run(keys);
  EXPECT_EQ(end.status, 1);
  EXPECT_FALSE(fs::exists("SQF-APP.APP"));
  EXPECT_EQ(screen.rows(), 25);
  EXPECT_EQ(trimmed_row_text(screen, 1), "Error executing program!");
  // Only the start is compared, since the folders that follow differ from run to run.
  EXPECT_TRUE(note.starts_with("sqf-app: File not found: SQF-APP.DAT (looked in ")) << note;
}

TEST_F(FormRun, RefusedScreenSizeTakesTheErrorExit) {
  ScriptKeys keys(keystrokes(typed(sample_answers)));
  run(keys, /*grant_43=*/false);
  EXPECT_EQ(screen.rows(), 25);
  EXPECT_EQ(trimmed_row_text(screen, 1), "Error executing program!");
  EXPECT_FALSE(fs::exists("SQF-APP.APP"));
}

TEST_F(FormRun, InputEndingEarlyKeepsWhatWasWritten) {
  // The keys stop inside the third answer, before its Enter.
  ScriptKeys keys(keystrokes("The Ink Well\r1:234/56\rOmni"));
  run(keys);
  EXPECT_EQ(trimmed_row_text(screen, 1), "Error executing program!");
  const auto file = read_file("SQF-APP.APP");
  ASSERT_TRUE(file.has_value());
  const std::string full = application_bytes(sample_answers);
  // The label "Software: " is 10 characters, so the expected file ends right after it: the label
  // is written, the unfinished "Omni" is not. The two complete answers are those of
  // sample_answers, which lets its bytes serve as the model.
  const std::string head = full.substr(0, full.find("Software: ") + 10);
  EXPECT_EQ(*file, head);
}

}  // namespace
}  // namespace sqf
