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
#include "support/recording_stdout.hpp"
#include "support/script_keys.hpp"

namespace sqf {
namespace {

namespace fs = std::filesystem;

using test::keystrokes;
using test::RecordingStdout;
using test::ScriptKeys;

std::string row_text(const Screen& s, int row) {
  std::string text;
  for (int c = 1; c <= s.columns(); ++c) text += static_cast<char>(s.cell(row, c).code);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// The colour of each character of a row's text, as a string of hex digits.
std::string row_colours(const Screen& s, int row, int length) {
  std::string colours;
  for (int c = 1; c <= length; ++c) colours += "0123456789ABCDEF"[s.cell(row, c).attribute & 15];
  return colours;
}

const std::string rule(80, '\xC4');

// The form's parts by question number, as this test knows them.
constexpr int board_questions = 8;
constexpr int sysop_questions = 5;
constexpr int vouchers = 5;
constexpr int question_count = board_questions + sysop_questions + vouchers;
using Answers = std::array<std::string, question_count>;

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

std::string typed(const Answers& answers, std::string_view pause = "") {
  std::string keys;
  for (const auto& a : answers) keys += a + "\r";
  keys += pause;
  keys += "\r";
  return keys;
}

// The 33 lines that one complete application adds to the file, written out here rather
// than built from form/catalogue.hpp: the file is what headquarters reads, and this is its
// check.
std::string expected_application(const Answers& a) {
  const char* labels[] = {"Board Name: ",
                          "Board Number: ",
                          "Software: ",
                          "Affiliations: ",
                          "Modem Specs: ",
                          "Networks: ",
                          "How long has your board been up? ",
                          "Percentage of board dedicated to art: ",
                          "Sysop Name: ",
                          "Real Name: ",
                          "Area Code: ",
                          "Voice Number: ",
                          "Location: "};
  std::string f = "-SQF\r\n-Silver Quill Federation\r\n\r\nApplication Form\r\n\r\n";
  f += rule + "Board Information\r\n" + rule + "\r\n";
  constexpr int first_voucher = board_questions + sysop_questions;
  for (int i = 0; i < board_questions; ++i) f += labels[i] + a[i] + "\r\n";
  f += "\r\n" + rule + "Sysop Information\r\n" + rule + "\r\n\r\n";
  for (int i = board_questions; i < first_voucher; ++i) f += labels[i] + a[i] + "\r\n";
  f += "\r\nList Five Art Vouchers: \r\n\r\n";
  for (int i = first_voucher; i < question_count; ++i)
    f += std::to_string(i - first_voucher + 1) + ": " + a[i] + "\r\n";
  return f + "\r\n";
}

// One run of the form in a fresh folder holding a title image of rows 1-13.
class FormRun : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/sqf-form-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    old_ = fs::current_path();
    fs::current_path(folder_);
    std::string image = {'\xFD', '\x00', '\xB8', '\x00', '\x00', '\x20', '\x08'};
    for (int i = 0; i < 1040; ++i) image += {static_cast<char>('A' + i % 26), '\x1E'};
    write_file("SQF-APP.DAT", image);
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(folder_);
  }
  static void write_file(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }
  static std::optional<std::string> read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  ProgramEnd run(ScriptKeys& keys, bool grant_43 = true) {
    screen.set_size_check([grant_43](int, int rows) { return grant_43 || rows == 25; });
    RecordingStdout out(screen);
    Files files;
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
    note = trap.note();
    return end;
  }

  Screen screen;
  std::string note;
  fs::path folder_, old_;
};

TEST_F(FormRun, BoardPartLayoutAndColours) {
  ScriptKeys keys(keystrokes(typed(sample_answers)));
  std::vector<std::string> rows;
  std::vector<std::string> colours;
  const std::size_t before_q8_enter = typed(sample_answers).find("40%") + 3;
  keys.on_wait = [&](std::size_t taken) {
    if (taken != before_q8_enter) return;
    for (int r = 1; r <= 43; ++r) rows.push_back(row_text(screen, r));
    for (int r = 1; r <= 43; ++r) colours.push_back(row_colours(screen, r, 80));
  };
  run(keys);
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
      {24, "Board Name: The Ink Well"},
      {25, "Board Number: 1:234/56"},
      {26, "Software: OmniBBS 2.1"},
      {27, "Affiliations:"},
      {28, "Modem Specs: 14400 v.32bis"},
      {29, "Networks:"},
      {30, "How long has your board been up? 3 years"},
      {31, "Percentage of board dedicated to art: 40%"},
      {32, ""},
      {43, ""},
  };
  for (const auto& [row, text] : expected) EXPECT_EQ(rows[row - 1], text) << "row " << row;
  EXPECT_EQ(rows[0].substr(0, 3), "ABC") << "the title image stays in rows 1-13";
  // Shaded runs, then the answer echoed in light grey.
  EXPECT_EQ(colours[26 - 1].substr(0, 21), "F778877F88" + std::string(11, '7'));
  EXPECT_EQ(colours[14 - 1].substr(0, 4), "FF77");
  EXPECT_EQ(colours[15 - 1].substr(0, 24), "FF77" + std::string(17, '8') + "77F");
  EXPECT_EQ(colours[20 - 1], std::string(80, '8'));
  EXPECT_EQ(colours[30 - 1].substr(0, 33), "F77" + std::string(24, '8') + "777FFF");
}

TEST_F(FormRun, SysopPartLayoutAndPausePrompt) {
  const std::string script = typed(sample_answers, "xyz");
  ScriptKeys keys(keystrokes(script));
  std::vector<std::string> rows, colours;
  keys.on_wait = [&](std::size_t taken) {
    if (taken != script.size() - 1) return;  // the pause text typed, Enter not yet
    for (int r = 1; r <= 43; ++r) rows.push_back(row_text(screen, r));
    for (int r = 1; r <= 43; ++r) colours.push_back(row_colours(screen, r, 80));
  };
  run(keys);
  ASSERT_EQ(rows.size(), 43u);
  const std::vector<std::pair<int, std::string>> expected{
      {14, rule},
      {15, "Sysop Information"},
      {16, rule},
      {17, ""},
      {18, "Sysop Name: Quill"},
      {22, "Location: San Mateo"},
      {23, ""},
      {24, "List Five Art Vouchers:"},
      {25, ""},
      {26, "1: Nib Art"},
      {27, "2:"},
      {30, "5: Ink Lords"},
      {31, ""},
      {32, "Hit [ENTER]...xyz"},
      {33, ""},
  };
  for (const auto& [row, text] : expected) EXPECT_EQ(rows[row - 1], text) << "row " << row;
  EXPECT_EQ(rows[12].substr(0, 3), "YZA") << "rows 1-13 keep the title";
  EXPECT_EQ(colours[32 - 1].substr(0, 17), "F777" + std::string(13, '8'));
  EXPECT_EQ(colours[24 - 1].substr(0, 23), "F77" + std::string(16, '8') + "77F8");
}

TEST_F(FormRun, CompletionWritesTheApplicationAndTheClosingScreen) {
  ScriptKeys keys(keystrokes(typed(sample_answers, "ignored")));
  const ProgramEnd end = run(keys);
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(read_file("SQF-APP.APP"), expected_application(sample_answers));
  ASSERT_EQ(screen.rows(), 25);
  EXPECT_EQ(row_text(screen, 1), "Your Application form has been completed!");
  EXPECT_EQ(row_text(screen, 2), "");
  EXPECT_EQ(row_text(screen, 3), "Archive SQF-APP.APP under your name and send it to");
  EXPECT_EQ(row_text(screen, 4), form::headquarters_line());
  EXPECT_EQ(row_text(screen, 6), "Application Generator Coded by Halcyte.");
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
  other[0] = "Second Board";
  Screen fresh;
  screen = fresh;
  ScriptKeys second(keystrokes(typed(other)));
  run(second);
  EXPECT_EQ(read_file("SQF-APP.APP"),
            expected_application(sample_answers) + expected_application(other));
}

TEST_F(FormRun, EmptyRequiredAnswerAbandonsAndKeepsTheEarlierFile) {
  for (int question : {1, 2, board_questions + sysop_questions}) {
    SCOPED_TRACE(question);
    const std::string earlier = "an earlier application\r\n";
    write_file("SQF-APP.APP", earlier);
    std::string script;
    for (int q = 1; q < question; ++q) script += sample_answers[q - 1] + "\r";
    script += "\r";
    Screen fresh;
    screen = fresh;
    ScriptKeys keys(keystrokes(script));
    const ProgramEnd end = run(keys);
    EXPECT_EQ(end.status, exit_status::abandoned);
    EXPECT_EQ(read_file("SQF-APP.APP"), earlier);
    EXPECT_EQ(screen.rows(), 25);
    for (int r = 1; r <= 25; ++r) EXPECT_EQ(row_text(screen, r), "") << r;
  }
}

TEST_F(FormRun, EmptyOptionalAnswersContinue) {
  Answers answers = sample_answers;
  answers[3] = answers[5] = "";
  for (int v = question_count - vouchers; v < question_count; ++v) answers[v] = "";
  ScriptKeys keys(keystrokes(typed(answers)));
  run(keys);
  EXPECT_EQ(read_file("SQF-APP.APP"), expected_application(answers));
}

TEST_F(FormRun, MissingImageTakesTheErrorExitBeforeTheFileExists) {
  fs::remove("SQF-APP.DAT");
  ScriptKeys keys(keystrokes(typed(sample_answers)));
  const ProgramEnd end = run(keys);
  EXPECT_EQ(end.status, 1);
  EXPECT_FALSE(fs::exists("SQF-APP.APP"));
  EXPECT_EQ(screen.rows(), 25);
  EXPECT_EQ(row_text(screen, 1), "Error executing program!");
  EXPECT_TRUE(note.starts_with("sqf-app: File not found: SQF-APP.DAT (looked in ")) << note;
}

TEST_F(FormRun, RefusedScreenSizeTakesTheErrorExit) {
  ScriptKeys keys(keystrokes(typed(sample_answers)));
  run(keys, /*grant_43=*/false);
  EXPECT_EQ(screen.rows(), 25);
  EXPECT_EQ(row_text(screen, 1), "Error executing program!");
  EXPECT_FALSE(fs::exists("SQF-APP.APP"));
}

TEST_F(FormRun, InputEndingEarlyKeepsWhatWasWritten) {
  ScriptKeys keys(keystrokes("The Ink Well\r1:234/56\rOmni"));
  run(keys);
  EXPECT_EQ(row_text(screen, 1), "Error executing program!");
  const auto file = read_file("SQF-APP.APP");
  ASSERT_TRUE(file.has_value());
  const std::string full = expected_application(sample_answers);
  const std::string head = full.substr(0, full.find("Software: ") + 10);
  EXPECT_EQ(*file, head);
}

}  // namespace
}  // namespace sqf
