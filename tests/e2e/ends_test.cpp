// How runs end other than by completion: the break key, a full disk, input that runs out,
// termination signals. Each leaves the file with what was written and the terminal as found.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cctype>
#include <cstdlib>

#include "e2e/form_script.hpp"

namespace sqf::e2e {
namespace {

constexpr std::string_view press_any_key = "Press any key to return to DOS-";

// The break pause has been reached and the program still waits, with the terminal not yet
// handed back.
::testing::AssertionResult waits_in_the_pause(FormRun& run, int row) {
  Session& s = run.session();
  if (!s.wait_for_text(row, press_any_key))
    return ::testing::AssertionFailure() << "no pause line at row " << row << "\n" << s.dump();
  if (!s.running()) return ::testing::AssertionFailure() << "ended without a key";
  if ((s.termios_now().c_lflag & ICANON) != 0)
    return ::testing::AssertionFailure() << "terminal handed back before the key";
  return ::testing::AssertionSuccess();
}

TEST(E2eBreak, CtrlCAtAQuestionKeepsTheFileAndWaitsForAKey) {
  FormRun run;
  Session& s = run.session();
  const Answers answers = sample_answers();
  ASSERT_TRUE(run.answer_range(answers, 1, 1));
  ASSERT_TRUE(run.at_question(2));
  s.send("abc");
  ASSERT_TRUE(s.wait_for_text(question(2).row, "Board Number: abc")) << s.dump();
  s.send("\x03");
  ASSERT_TRUE(s.wait_for_text(question(2).row, "Board Number: abcCtrl-C!")) << s.dump();
  EXPECT_EQ(s.row_text(question(2).row), "Board Number: abcCtrl-C!");
  ASSERT_TRUE(waits_in_the_pause(run, question(2).row + 1));
  EXPECT_EQ(s.row_text(question(2).row + 1), press_any_key);

  ASSERT_EQ(s.press_until_exit(), Exit::with_status(4));
  EXPECT_FALSE(s.on_alternate_screen());
  EXPECT_TRUE(rows_blank(s, 1, 43));
  EXPECT_TRUE(run.termios_as_found());
  EXPECT_EQ(run.application_file(), written_before_answer(answers, 2));
  EXPECT_EQ(s.stderr_text(), unfinished_note(2));
}

TEST(E2eBreak, CtrlCAtThePauseKeepsTheWholeApplication) {
  FormRun run;
  Session& s = run.session();
  const Answers answers = sample_answers();
  ASSERT_TRUE(run.answer_range(answers, 1, question_count));
  ASSERT_TRUE(run.at_pause());
  s.send("\x03");
  ASSERT_TRUE(s.wait_for_text(pause_row, "Hit [ENTER]...Ctrl-C!")) << s.dump();
  ASSERT_TRUE(waits_in_the_pause(run, pause_row + 1));

  ASSERT_EQ(s.press_until_exit(), Exit::with_status(4));
  EXPECT_EQ(run.application_file(), application_bytes(answers));
  EXPECT_TRUE(rows_blank(s, 1, 43));  // no completion message
  EXPECT_EQ(s.output().find("has been completed"), std::string::npos);
  EXPECT_TRUE(run.termios_as_found());
  EXPECT_EQ(s.stderr_text(), stopped_at_pause_note);
}

TEST(E2eBreak, WithStandardOutputRedirectedTheTextGoesThereAndThereIsNoPause) {
  FormRun run(
      FormRun::Setup().with([](SessionOptions& options, const std::filesystem::path& folder) {
        options.stdout_file = folder / "stdout.txt";
      }));
  Session& s = run.session();
  ASSERT_TRUE(run.at_question(1));
  s.send("abc");
  ASSERT_TRUE(s.wait_for_text(question(1).row, "Board Name: abc")) << s.dump();
  s.send("\x03");
  ASSERT_TRUE(run.ended_with(Exit::with_status(4)));  // no key pressed
  EXPECT_EQ(read_file(run.folder() / "stdout.txt"), "Ctrl-C!");
  EXPECT_EQ(s.output().find("Ctrl-C!"), std::string::npos);
  EXPECT_EQ(s.output().find(press_any_key), std::string::npos);
  EXPECT_EQ(run.application_file(), written_before_answer(sample_answers(), 1));
  EXPECT_TRUE(run.termios_as_found());
}

// The medium takes this many bytes of the application file: a file size limit, with SIGXFSZ
// at its default action as a shell leaves it, so the program must not die by the signal.
constexpr std::uint64_t room_for_a_block_part = 256;
constexpr std::uint64_t room_less_than_the_header = 100;  // the header waits in the buffer

TEST(E2eDiskFull, DuringAnAnswerTheFileKeepsWhatFitAndTheErrorExitRuns) {
  FormRun run(FormRun::Setup().with([](SessionOptions& options, const std::filesystem::path&) {
    options.file_size_limit = room_for_a_block_part;
  }));
  Session& s = run.session();
  Answers answers = sample_answers();
  answers[0] = std::string(200, 'n');
  answers[1] = std::string(100, '7');  // its 50th byte is the application's 513th
  ASSERT_TRUE(run.answer_range(answers, 1, 2));
  ASSERT_TRUE(run.ended_with(Exit::with_status(1)));  // no key pressed
  EXPECT_EQ(run.application_file(), application_bytes(answers).substr(0, room_for_a_block_part));
  EXPECT_FALSE(s.on_alternate_screen());
  EXPECT_EQ(s.row_text(1), "Error executing program!");
  EXPECT_TRUE(rows_blank(s, 2, 43));
  EXPECT_TRUE(s.stderr_text().starts_with("sqf-app: Disk full")) << s.stderr_text();
  // The failed write lost the buffered bytes: the count is an upper bound.
  EXPECT_TRUE(s.stderr_text().ends_with(
      "\nsqf-app: SQF-APP.APP now ends with an unfinished application (at most its first "
      "answer: a failed write lost the rest); take it out before sending the file\n"))
      << s.stderr_text();
  EXPECT_EQ(s.output().find("Software"), std::string::npos);
  EXPECT_EQ(s.output().find(press_any_key), std::string::npos);
  EXPECT_TRUE(run.termios_as_found());
  EXPECT_TRUE(s.autowrap_left_on());
}

TEST(E2eDiskFull, PipedAnswersEndByTheErrorExitWithWhatFit) {
  Answers answers = sample_answers();
  answers[0] = std::string(200, 'n');
  std::string input;
  for (const std::string& a : answers) input += a + "\r";
  FormRun run(
      FormRun::Setup().with([&](SessionOptions& options, const std::filesystem::path& folder) {
        write_file(folder / "answers.txt", input + "\r");
        options.stdin_file = folder / "answers.txt";
        options.no_terminal = true;
        options.file_size_limit = room_for_a_block_part;
      }));
  Session& s = run.session();
  ASSERT_TRUE(run.ended_with(Exit::with_status(1))) << s.stderr_text();
  EXPECT_EQ(run.application_file(), application_bytes(answers).substr(0, room_for_a_block_part));
  EXPECT_TRUE(s.stderr_text().starts_with("sqf-app: Disk full")) << s.stderr_text();
}

TEST(E2eDiskFull, WhenTheBreakExitClosesTheFileTheFatalReportFollows) {
  FormRun run(FormRun::Setup().with([](SessionOptions& options, const std::filesystem::path&) {
    options.file_size_limit = room_less_than_the_header;
  }));
  Session& s = run.session();
  const Answers answers = sample_answers();
  ASSERT_TRUE(run.answer_range(answers, 1, 1));
  ASSERT_TRUE(run.at_question(2));
  s.send("\x03");
  ASSERT_TRUE(s.wait_for_text(question(2).row, "Board Number: Ctrl-C!")) << s.dump();
  ASSERT_TRUE(waits_in_the_pause(run, question(2).row + 3));
  // The address is the failing call's identifier: four upper-case hex digits, ':', four more.
  const std::string prefix = "Disk full in line No line number in module SQF-APP  at address ";
  const std::string line = s.row_text(question(2).row + 1);
  ASSERT_EQ(line.size(), prefix.size() + 9) << s.dump();
  EXPECT_EQ(line.substr(0, prefix.size()), prefix);
  const std::string address = line.substr(prefix.size());
  for (std::size_t i = 0; i < address.size(); ++i)
    EXPECT_TRUE(i == 4 ? address[i] == ':' : std::isxdigit(address[i]) && !std::islower(address[i]))
        << address;
  EXPECT_TRUE(rows_blank(s, question(2).row + 2, question(2).row + 2));

  ASSERT_EQ(s.press_until_exit(), Exit::with_status(1));
  EXPECT_EQ(run.application_file(),
            written_before_answer(answers, 2).substr(0, room_less_than_the_header));
  EXPECT_TRUE(s.stderr_text().starts_with("sqf-app: Disk full")) << s.stderr_text();
  EXPECT_TRUE(run.termios_as_found());
}

// Standard input that runs out before the form is done: the error exit, a note on what the
// input held, and one on where it ended and what the file holds.
struct ShortInput {
  const char* name;
  bool terminal;  // the screen on a pty; else no terminal at all
  std::string input;
  int ended_at;  // the question waited for; 0: the closing pause
  std::string_view held;
  friend void PrintTo(const ShortInput& c, std::ostream* out) { *out << c.name; }
};

std::string answers_ended_by(std::string_view line_end, int count) {
  std::string input;
  for (int n = 1; n <= count; ++n) input += sample_answers()[n - 1] + std::string(line_end);
  return input;
}

constexpr std::string_view inside_an_answer =
    "standard input ended inside an answer, before the CR that ends it";
constexpr std::string_view after_an_answer =
    "standard input ended after the CR of the last answer given";

class E2eInputEnds : public ::testing::TestWithParam<ShortInput> {};

TEST_P(E2eInputEnds, EndsByTheErrorExitSayingWhereAndWhatTheFileHolds) {
  const ShortInput& c = GetParam();
  const Answers answers = sample_answers();
  FormRun run(
      FormRun::Setup().with([&](SessionOptions& options, const std::filesystem::path& folder) {
        write_file(folder / "answers.txt", c.input);
        options.stdin_file = folder / "answers.txt";
        options.no_terminal = !c.terminal;
      }));
  Session& s = run.session();
  ASSERT_TRUE(run.ended_with(Exit::with_status(1)));
  EXPECT_EQ(run.application_file(), c.ended_at == 0 ? application_bytes(answers)
                                                    : written_before_answer(answers, c.ended_at));
  EXPECT_EQ(s.stderr_text(), "sqf-app: Input past end of file: " + std::string(c.held) + "\n" +
                                 (c.ended_at == 0 ? std::string(input_ended_at_pause_note)
                                                  : input_ended_note(c.ended_at)));
  if (c.terminal) {
    EXPECT_EQ(s.row_text(1), "Error executing program!");
    EXPECT_TRUE(rows_blank(s, 2, 43));
    EXPECT_EQ(s.output().find(press_any_key), std::string::npos);
    EXPECT_TRUE(run.termios_as_found());
  }
}

INSTANTIATE_TEST_SUITE_P(
    StandardInput, E2eInputEnds,
    ::testing::Values(
        ShortInput{"InsideAnAnswerScreenOnTerminal", true,
                   answers_ended_by("\r\n", 5) + "half an answ", 6, inside_an_answer},
        ShortInput{"InsideAnAnswerNoTerminalAtAll", false,
                   answers_ended_by("\r\n", 5) + "half an answ", 6, inside_an_answer},
        // LF line ends end no answer: the note says what does.
        ShortInput{"LfLineEndsEndNoAnswer", false, answers_ended_by("\n", question_count), 1,
                   "standard input ended inside an answer, before the CR that ends it (LF "
                   "alone ends none)"},
        ShortInput{"NoInputAtAll", false, "", 1, "standard input held no input at all"},
        ShortInput{"AfterAWholeAnswer", false, answers_ended_by("\r", 5), 6, after_an_answer},
        // Every answer given, only the pause's Enter missing: the file holds the application.
        ShortInput{"AtTheClosingPause", false, answers_ended_by("\r", question_count), 0,
                   after_an_answer}),
    [](const auto& info) { return std::string(info.param.name); });

class E2eTerminationSignal : public ::testing::TestWithParam<int> {};

TEST_P(E2eTerminationSignal, DuringAQuestionClosesTheFileAndDiesByTheSignal) {
  const int signal = GetParam();
  FormRun run;
  Session& s = run.session();
  const Answers answers = sample_answers();
  ASSERT_TRUE(run.answer_range(answers, 1, 2));
  ASSERT_TRUE(run.at_question(3));
  s.send("ab");
  ASSERT_TRUE(s.wait_for_text(question(3).row, "Software: ab")) << s.dump();
  s.signal(signal);
  ASSERT_TRUE(run.ended_with(Exit::by_signal(signal)));
  EXPECT_EQ(run.application_file(), written_before_answer(answers, 3));
  EXPECT_EQ(s.stderr_text(), unfinished_note(3));
  EXPECT_TRUE(run.termios_as_found());
  EXPECT_FALSE(s.on_alternate_screen());
  EXPECT_EQ(s.output().find("Ctrl-C!"), std::string::npos);
  EXPECT_EQ(s.output().find(press_any_key), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, E2eTerminationSignal,
                         ::testing::Values(SIGTERM, SIGHUP, SIGINT, SIGQUIT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST(E2eHangUp, TheTerminalGoingAwayClosesTheFileAndEndsTheRun) {
  FormRun run;
  Session& s = run.session();
  const Answers answers = sample_answers();
  ASSERT_TRUE(run.answer_range(answers, 1, 2));
  ASSERT_TRUE(run.at_question(3));
  s.hang_up();
  ASSERT_TRUE(run.ended_with(Exit::by_signal(SIGHUP)));
  EXPECT_EQ(run.application_file(), written_before_answer(answers, 3));
}

// Started with standard input closed: it is an empty one (the end-of-input error exit), not
// the first descriptor the program opens.
TEST(E2eClosedStandardInput, IsTheEndOfInputErrorExit) {
  FormRun run(FormRun::Setup().with(
      [](SessionOptions& options, const auto&) { options.stdin_closed = true; }));
  Session& s = run.session();
  ASSERT_TRUE(run.ended_with(Exit::with_status(1)));
  EXPECT_EQ(s.stderr_text(),
            "sqf-app: Input past end of file: standard input held no input at all\n" +
                input_ended_note(1));
  EXPECT_EQ(s.row_text(1), "Error executing program!");
  EXPECT_TRUE(run.termios_as_found());
  EXPECT_EQ(run.application_file(), written_before_answer(sample_answers(), 1));
}

// Standard output a pipe that is full and never read, the keyboard the terminal: the bell
// (Ctrl-Z rings it) waits for room in the event loop, where a termination signal ends the
// run; a standard output that takes nothing for a second is given up and the form goes on.
class E2eFullStandardOutput : public ::testing::Test {
 protected:
  FormRun run{FormRun::Setup().with(
      [](SessionOptions& options, const auto&) { options.stdout_full_pipe = true; })};
  Session& s = run.session();
  const Answers answers = sample_answers();
};

TEST_F(E2eFullStandardOutput, ATerminationSignalEndsTheWaitForRoom) {
  ASSERT_TRUE(run.answer_range(answers, 1, 2));
  ASSERT_TRUE(run.at_question(3));
  s.send("ab\x1a");
  s.signal(SIGTERM);
  ASSERT_TRUE(run.ended_with(Exit::by_signal(SIGTERM)));
  EXPECT_EQ(run.application_file(), written_before_answer(answers, 3));
  EXPECT_TRUE(run.termios_as_found());
  EXPECT_FALSE(s.on_alternate_screen());
}

TEST_F(E2eFullStandardOutput, IsGivenUpAndTheFormGoesOn) {
  ASSERT_TRUE(run.at_question(1));
  s.send("\x1a");
  ASSERT_TRUE(run.complete(answers));
  EXPECT_EQ(run.application_file(), application_bytes(answers));
  EXPECT_TRUE(run.termios_as_found());
}

// Standard output whose reader has gone: writing the break text meets a broken pipe, which
// must not end the program before it has closed its files.
TEST(E2eBrokenPipe, StandardOutputGoneStillClosesTheFile) {
  TempDir folder;
  copy_title_image(folder.path());
  const Answers answers = sample_answers();
  write_file(folder / "answers.txt", answers[0] + "\r" + answers[1] + "\rab\x03");
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  close(out[0]);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid();
    const int in = open((folder / "answers.txt").c_str(), O_RDONLY);
    const int null = open("/dev/null", O_WRONLY);
    if (chdir(folder.path().c_str()) != 0 || in < 0 || null < 0) _exit(120);
    dup2(in, 0);
    dup2(out[1], 1);
    dup2(null, 2);
    signal(SIGPIPE, SIG_DFL);  // as a shell would start it
    execl(SQF_APP_PATH, SQF_APP_PATH, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 4);
  EXPECT_EQ(read_file(folder / "SQF-APP.APP"), written_before_answer(answers, 3));
}

// Standard error a pipe whose reader has gone (`sqf-app 2>&1 | true`): the note meets a broken
// pipe after the hand-back, and the run still ends with the error status, not by SIGPIPE.
TEST(E2eBrokenPipe, StandardErrorGoneStillEndsWithTheErrorStatus) {
  TempDir folder;  // no title image: the error exit
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  close(err[0]);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid();
    const int null = open("/dev/null", O_RDWR);
    if (chdir(folder.path().c_str()) != 0 || null < 0) _exit(120);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err[1], 2);
    signal(SIGPIPE, SIG_DFL);  // as a shell would start it
    execl(SQF_APP_TEST_PATH, SQF_APP_TEST_PATH, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(err[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

// A termination signal that arrives while an abandon takes back the file (held there by the
// preloaded shim until the signal comes): the take-back is finished, the abandon told, and
// the run then ends by that signal.
TEST(E2eAbandonInterrupted, ASignalDuringTheTakeBackEndsTheRunAfterIt) {
  const std::string found = application_bytes(sample_answers());
  TempDir scratch;
  const std::filesystem::path log = scratch / "calls.log";
  FormRun run(FormRun::Setup()
                  .piping(piped_answers(sample_answers(), 1, last_board_question) + "\r")
                  .with([&](SessionOptions& options, const std::filesystem::path& folder) {
                    write_file(folder / "SQF-APP.APP", found);
                    auto& env = options.environment;
                    env.push_back(std::string("LD_PRELOAD=") + SQF_FAULT_SHIM);
                    env.push_back("SQF_FAULT_LOG=" + log.string());
                    env.push_back("SQF_FAULT_PAUSE=ftruncate");
                    // The shim comes before the sanitizer's runtime, which would refuse it.
                    const char* asan = std::getenv("ASAN_OPTIONS");
                    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                                  ":verify_asan_link_order=0");
                  }));
  Session& s = run.session();
  // The take-back's first call: the length put back (the run's first block is on the disk).
  ASSERT_TRUE(s.wait_for([&] {
    return read_file(log).value_or("").find("ftruncate file") != std::string::npos;
  })) << read_file(log).value_or("no call logged");
  s.signal(SIGTERM);
  ASSERT_TRUE(run.ended_with(Exit::by_signal(SIGTERM))) << s.stderr_text();
  EXPECT_EQ(run.application_file(), found);
  EXPECT_EQ(s.stderr_text(), abandoned_note(first_sysop_question));
}

}  // namespace
}  // namespace sqf::e2e
