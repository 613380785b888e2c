// The application file that real runs leave in their folder, byte for byte.

#include <gtest/gtest.h>

#include <algorithm>

#include "e2e/form_script.hpp"

namespace sqf::e2e {
namespace {

Answers other_answers() {
  Answers answers = sample_answers();
  answers[0] = "Second Board";
  answers[3] = "";  // optional: the label stays with nothing after it
  answers[5] = "";
  answers[8] = "Orin";
  answers[17] = "";
  return answers;
}

std::size_t line_ends(std::string_view file) {
  std::size_t count = 0;
  for (std::size_t at = file.find("\r\n"); at != std::string::npos; at = file.find("\r\n", at + 2))
    ++count;
  return count;
}

TEST(E2eApplicationFile, FirstRunWritesOneApplicationOf33Lines) {
  FormRun run;
  const Answers answers = sample_answers();
  ASSERT_TRUE(run.complete(answers));
  const auto file = run.application_file();
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, application_bytes(answers));
  EXPECT_EQ(file->size(), 705 + answers_length(answers));
  EXPECT_EQ(line_ends(*file), 33u);
  EXPECT_EQ(std::count(file->begin(), file->end(), '\n'), 33);
}

TEST(E2eApplicationFile, SecondRunAppends) {
  TempDir folder;
  const Answers first = sample_answers();
  const Answers second = other_answers();
  {
    FormRun run(FormRun::Setup().in(folder.path()));
    ASSERT_TRUE(run.complete(first));
  }
  FormRun run(FormRun::Setup().in(folder.path()));
  ASSERT_TRUE(run.complete(second));
  EXPECT_EQ(run.application_file(), application_bytes(first) + application_bytes(second));
}

TEST(E2eApplicationFile, ContinuesAtAnEndOfFileMarker) {
  const std::string earlier = "An older application\r\n";
  FormRun run(FormRun::Setup().with([&](SessionOptions&, const std::filesystem::path& folder) {
    write_file(folder / "SQF-APP.APP", earlier + "\x1a");
  }));
  const Answers answers = sample_answers();
  ASSERT_TRUE(run.complete(answers));
  EXPECT_EQ(run.application_file(), earlier + application_bytes(answers));
}

// A Ctrl-Z in the last voucher lies among the file's last 128 bytes, where the next run
// would take it for the end mark and write over the application from there on.
struct CtrlZCase {
  const char* name;
  std::string_view ctrl_z;  // as the terminal or the pipe delivers it
  bool piped;
  friend void PrintTo(const CtrlZCase& c, std::ostream* out) { *out << c.name; }
};

class E2eCtrlZ : public ::testing::TestWithParam<CtrlZCase> {};

TEST_P(E2eCtrlZ, InAVoucherIsRefusedAndTheNextRunAppendsAfterTheWholeApplication) {
  const CtrlZCase& c = GetParam();
  TempDir folder;
  Answers typed = sample_answers();
  typed[17] = "ink" + std::string(c.ctrl_z) + "wash";
  Answers stored = typed;
  stored[17] = "inkwash";
  {
    FormRun run(FormRun::Setup()
                    .in(folder.path())
                    .with([&](SessionOptions& options, const std::filesystem::path& dir) {
                      if (!c.piped) return;
                      std::string input;
                      for (const std::string& a : typed) input += a + "\r";
                      write_file(dir / "answers.txt", input + "\r");
                      options.stdin_file = dir / "answers.txt";
                      options.no_terminal = true;
                    }));
    if (c.piped) {
      ASSERT_TRUE(run.ended_with(Exit::with_status(0))) << run.session().stderr_text();
      EXPECT_EQ(run.session().stdout_text(), "\a");  // the bell
    } else {
      ASSERT_TRUE(run.complete(typed));
      EXPECT_EQ(run.session().bells(), 1);
    }
    ASSERT_EQ(run.application_file(), application_bytes(stored));
  }
  const Answers second = other_answers();
  FormRun run(FormRun::Setup().in(folder.path()));
  ASSERT_TRUE(run.complete(second));
  const auto file = run.application_file();
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, application_bytes(stored) + application_bytes(second));
  EXPECT_EQ(line_ends(*file), 66u);
  EXPECT_EQ(file->find('\x1a'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Ways, E2eCtrlZ,
                         ::testing::Values(CtrlZCase{"Typed", "\x1a", false},
                                           CtrlZCase{"TypedArrow", "\xe2\x86\x92", false},
                                           CtrlZCase{"Piped", "\x1a", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(E2eApplicationFile, LongestAnswerIsWrittenWhole) {
  FormRun run;
  Session& s = run.session();
  Answers answers = sample_answers();
  answers[2] = std::string(250, 's') + "12345";
  ASSERT_TRUE(run.answer_range(answers, 1, 2));
  ASSERT_TRUE(run.at_question(3));
  s.send(answers[2]);
  // "Software: " and 255 characters end in column 25 of the fourth row.
  ASSERT_TRUE(s.wait_for_cursor({question(3).row + 3, 26})) << s.dump();
  s.send("6");  // a 256th character does not fit
  ASSERT_TRUE(s.wait_for([&] { return s.bells() > 0; })) << s.dump();
  s.send("\r");
  ASSERT_TRUE(run.answer_range(answers, 4, 18));
  ASSERT_TRUE(run.at_pause());
  s.send("\r");
  ASSERT_TRUE(run.ended_with(Exit::with_status(0)));
  EXPECT_EQ(run.application_file(), application_bytes(answers));
}

// A second copy in the same folder while the first waits for an answer: the error exit,
// a note that names the other writer, and the first run's file untouched by it.
TEST(E2eApplicationFile, SecondCopyInTheSameFolderIsRefused) {
  FormRun run;
  const Answers answers = sample_answers();
  ASSERT_TRUE(run.answer_range(answers, 1, 2));
  ASSERT_TRUE(run.at_question(3));
  write_file(run.folder() / "answers.txt", "Other Board\r");
  SessionOptions options;
  options.folder = run.folder();
  options.stdin_file = run.folder() / "answers.txt";
  options.no_terminal = true;
  Session second(options);
  ASSERT_EQ(second.wait_exit(), Exit::with_status(1));
  EXPECT_EQ(second.stderr_text(), "sqf-app: Permission denied: " + run.folder().string() +
                                      "/SQF-APP.APP: another sqf-app is writing this file\n");
  ASSERT_TRUE(run.answer_range(answers, 3, 18));
  ASSERT_TRUE(run.at_pause());
  run.session().send("\r");
  ASSERT_TRUE(run.ended_with(Exit::with_status(0)));
  EXPECT_EQ(run.application_file(), application_bytes(answers));
}

// Answers that do not come from a keyboard: bytes one by one, CR accepts, LF does nothing.
struct PipedCase {
  const char* name;
  bool terminal;  // the screen on a pty (stdin still not the keyboard)
  std::string_view line_end;
  friend void PrintTo(const PipedCase& c, std::ostream* out) { *out << c.name; }
};

class E2ePipedAnswers : public ::testing::TestWithParam<PipedCase> {};

TEST_P(E2ePipedAnswers, GiveTheSameFileAsTypedOnes) {
  const PipedCase& c = GetParam();
  const Answers answers = sample_answers();
  std::string input;
  for (const std::string& a : answers) input += a + std::string(c.line_end);
  input += "pause" + std::string(c.line_end);
  FormRun run(
      FormRun::Setup().with([&](SessionOptions& options, const std::filesystem::path& folder) {
        write_file(folder / "answers.txt", input);
        options.stdin_file = folder / "answers.txt";
        options.no_terminal = !c.terminal;
      }));
  ASSERT_TRUE(run.ended_with(Exit::with_status(0))) << run.session().stderr_text();
  EXPECT_EQ(run.application_file(), application_bytes(answers));
  EXPECT_EQ(run.session().stderr_text(), "");
  if (c.terminal) {
    EXPECT_EQ(run.session().row_text(1), "Your Application form has been completed!");
    EXPECT_TRUE(run.termios_as_found());
  }
}

INSTANTIATE_TEST_SUITE_P(Input, E2ePipedAnswers,
                         ::testing::Values(PipedCase{"NoTerminalAtAll", false, "\r\n"},
                                           PipedCase{"NoTerminalCrOnly", false, "\r"},
                                           PipedCase{"ScreenOnTerminal", true, "\r\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(E2eApplicationFile, PipedAnswersThroughAPipeWithNoTerminal) {
  const Answers answers = other_answers();
  FormRun run(FormRun::Setup().with([](SessionOptions& options, const std::filesystem::path&) {
    options.no_terminal = true;
    options.stdin_pipe = true;
  }));
  Session& s = run.session();
  for (const std::string& a : answers) s.write_stdin(a + "\r");
  s.write_stdin("\r");
  s.close_stdin();
  ASSERT_TRUE(run.ended_with(Exit::with_status(0))) << s.stderr_text();
  EXPECT_EQ(run.application_file(), application_bytes(answers));
}

// Piped answers abandon as typed ones do: an empty required answer, status 3, nothing of the
// run left behind.
TEST(E2eApplicationFile, PipedEmptyRequiredAnswerAbandons) {
  const Answers answers = sample_answers();
  FormRun run(
      FormRun::Setup().with([&](SessionOptions& options, const std::filesystem::path& folder) {
        write_file(folder / "answers.txt", answers[0] + "\r" + answers[1] + "\r\r" + answers[3]);
        options.stdin_file = folder / "answers.txt";
        options.no_terminal = true;
      }));
  ASSERT_TRUE(run.ended_with(Exit::with_status(3))) << run.session().stderr_text();
  EXPECT_EQ(run.session().stderr_text(), "");
  EXPECT_EQ(run.application_file().value_or(""), "");
}

}  // namespace
}  // namespace sqf::e2e
