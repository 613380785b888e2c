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

TEST(E2eApplicationFile, FirstRunWritesOneApplicationOf33Lines) {
  FormRun run;
  const Answers answers = sample_answers();
  ASSERT_TRUE(run.complete(answers));
  const auto file = run.application_file();
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, application_bytes(answers));
  EXPECT_EQ(file->size(), 705 + answers_length(answers));
  std::size_t line_ends = 0;
  for (std::size_t at = file->find("\r\n"); at != std::string::npos;
       at = file->find("\r\n", at + 2))
    ++line_ends;
  EXPECT_EQ(line_ends, 33u);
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

TEST(E2eApplicationFile, TypedCtrlZIsStoredAndTheNextRunWritesFromIt) {
  TempDir folder;
  Answers first = sample_answers();
  first[17] = "ink\x1a";  // Ctrl-Z typed in the last voucher
  {
    FormRun run(FormRun::Setup().in(folder.path()));
    ASSERT_TRUE(run.complete(first));
    EXPECT_EQ(run.application_file(), application_bytes(first));
  }
  const Answers second = sample_answers();
  FormRun run(FormRun::Setup().in(folder.path()));
  ASSERT_TRUE(run.complete(second));
  const std::string kept = application_bytes(first);
  EXPECT_EQ(run.application_file(), kept.substr(0, kept.rfind('\x1a')) + application_bytes(second));
}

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

}  // namespace
}  // namespace sqf::e2e
