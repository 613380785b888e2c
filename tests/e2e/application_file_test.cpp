// The application file that real runs leave in their folder, byte for byte.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "e2e/form_script.hpp"

namespace sqf::e2e {
namespace {

Answers other_answers() {
  Answers answers = sample_answers();
  answers[0] = "Second Board";
  answers[3] = "";  // optional: the label stays with nothing after it
  answers[5] = "";
  answers[8] = "Orin";
  answers[question_count - 1] = "";
  return answers;
}

std::size_t line_ends(std::string_view file) {
  std::size_t count = 0;
  for (std::size_t at = file.find("\r\n"); at != std::string::npos; at = file.find("\r\n", at + 2))
    ++count;
  return count;
}

TEST(E2eApplicationFile, FirstRunWritesOneWholeApplication) {
  FormRun run;
  const Answers answers = sample_answers();
  ASSERT_TRUE(run.complete(answers));
  const auto file = run.application_file();
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, application_bytes(answers));
  EXPECT_EQ(file->size(), application_bytes_besides_answers + answers_length(answers));
  EXPECT_EQ(line_ends(*file), static_cast<std::size_t>(application_lines));
  EXPECT_EQ(std::count(file->begin(), file->end(), '\n'), application_lines);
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
  typed[question_count - 1] = "ink" + std::string(c.ctrl_z) + "wash";
  Answers stored = typed;
  stored[question_count - 1] = "inkwash";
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
  EXPECT_EQ(line_ends(*file), static_cast<std::size_t>(2 * application_lines));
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
  ASSERT_TRUE(run.answer_range(answers, 4, question_count));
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
  ASSERT_TRUE(run.answer_range(answers, 3, question_count));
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

// An abandon (a required answer left empty) takes back this run's bytes and nothing else: an
// earlier file stands byte for byte, its end mark and what followed it included, whether
// the run's first block reached the disk or not; a file the run made is gone.
struct AbandonCase {
  int empty_at;
  const char* found_name;
  std::optional<std::string> found;
  bool piped;
};

std::vector<AbandonCase> abandon_cases() {
  const std::string earlier = application_bytes(other_answers());
  const std::pair<const char*, std::optional<std::string>> founds[] = {
      {"NoFile", std::nullopt},
      {"EarlierApplication", earlier},
      {"EndMarkAndBytesAfterIt", earlier + "\x1a" + "after the mark\r\n"},
  };
  std::vector<AbandonCase> cases;
  for (int at : {1, first_sysop_question, last_sysop_question})
    for (const auto& [name, found] : founds)
      for (bool piped : {false, true}) cases.push_back({at, name, found, piped});
  return cases;
}

class E2eAbandon : public ::testing::TestWithParam<AbandonCase> {};

TEST_P(E2eAbandon, LeavesTheFileAsFound) {
  const AbandonCase& c = GetParam();
  const Answers answers = sample_answers();
  FormRun::Setup setup;
  if (c.piped) setup.piping(piped_answers(answers, 1, c.empty_at - 1) + "\r");
  FormRun run(setup.with([&](SessionOptions&, const std::filesystem::path& folder) {
    if (c.found) write_file(folder / "SQF-APP.APP", *c.found);
  }));
  Session& s = run.session();
  if (!c.piped) {
    ASSERT_TRUE(run.answer_range(answers, 1, c.empty_at - 1));
    ASSERT_TRUE(run.at_question(c.empty_at));
    if (c.empty_at >= first_sysop_question) {
      // The first block is on the disk: the take-back has written bytes to undo.
      const std::size_t at = c.found ? c.found->find_first_of('\x1a') : std::string::npos;
      const std::size_t start = at != std::string::npos ? at : c.found ? c.found->size() : 0;
      const auto file = run.application_file();
      ASSERT_TRUE(file);
      EXPECT_EQ(file->size(), std::max(start + 512, c.found ? c.found->size() : 0));
    }
    s.send("\r");
  }
  ASSERT_TRUE(run.ended_with(Exit::with_status(3))) << s.stderr_text();
  EXPECT_EQ(s.stderr_text(), abandoned_note(c.empty_at));
  if (c.found) {
    EXPECT_EQ(run.application_file(), *c.found);
  } else {
    EXPECT_FALSE(run.application_file_exists());
  }
  if (c.piped) return;
  EXPECT_FALSE(s.on_alternate_screen());
  EXPECT_TRUE(rows_blank(s, 1, 43));
  EXPECT_EQ(s.cursor(), (Position{1, 1}));
  EXPECT_EQ(s.output().find("Press any key"), std::string::npos);
  EXPECT_TRUE(run.termios_as_found());
}

INSTANTIATE_TEST_SUITE_P(RequiredAnswerEmpty, E2eAbandon, ::testing::ValuesIn(abandon_cases()),
                         [](const auto& info) {
                           const AbandonCase& c = info.param;
                           return "Question" + std::to_string(c.empty_at) + c.found_name +
                                  (c.piped ? "Piped" : "Typed");
                         });

// A paste runs past the line's limit: the characters that fit are kept, whether they
// overwrite or are inserted, and the rest is refused with the bell.
TEST(E2eApplicationFile, PastePastTheLimitKeepsWhatFits) {
  FormRun run;
  Session& s = run.session();
  Answers answers = sample_answers();
  const std::string a250(250, 'A');
  answers[0] = a250 + "BCDEF";
  answers[1] = "XYZ12" + a250;
  ASSERT_TRUE(run.at_question(1));
  s.send(a250 + "BCDEFGHIJ");  // in one go
  ASSERT_TRUE(s.wait_for([&] { return s.bells() == 1; })) << s.dump();
  s.send("\r");
  ASSERT_TRUE(run.at_question(2));
  s.send(a250);
  // Below the four rows of answer 1, "Board Number: " and 250 characters end in column 24.
  ASSERT_TRUE(s.wait_for_cursor({question(2).row + 3 + 3, 25})) << s.dump();
  s.press(TermKey::home);
  s.press(TermKey::insert);
  s.send("XYZ12345");
  ASSERT_TRUE(s.wait_for([&] { return s.bells() == 2; })) << s.dump();
  s.send("\r");
  ASSERT_TRUE(run.complete_from(3, answers));
  EXPECT_EQ(run.application_file(), application_bytes(answers));
}

// Each application starts a line of its own, after a run broken off inside a line or a file
// another program left without its last line end; a file that ends with one gets nothing.
TEST(E2eApplicationFile, AppendsAfterACtrlCPartOnALineOfItsOwn) {
  TempDir folder;
  const Answers first = sample_answers();
  {
    FormRun run(FormRun::Setup().in(folder.path()));
    ASSERT_TRUE(run.answer_range(first, 1, 3));
    ASSERT_TRUE(run.at_question(4));
    run.session().send("abc\x03");
    ASSERT_EQ(run.session().press_until_exit(), Exit::with_status(4));
  }
  const std::string part = written_before_answer(first, 4);
  ASSERT_TRUE(part.ends_with("Affiliations: "));
  ASSERT_EQ(read_file(folder / "SQF-APP.APP"), part);
  const Answers second = other_answers();
  FormRun run(FormRun::Setup().in(folder.path()));
  ASSERT_TRUE(run.complete(second));
  EXPECT_EQ(run.application_file(), part + "\r\n" + application_bytes(second));
}

TEST(E2eApplicationFile, AppendsAfterAFileEndingInsideALineOnALineOfItsOwn) {
  struct Case {
    const char* what;
    std::string found;
    std::string kept;  // what stands before the new application
  };
  const Case cases[] = {
      {"no line end", "notes", "notes\r\n"},
      {"LF only", "notes\n", "notes\n\r\n"},
      {"end mark inside a line", "notes\x1a and more", "notes\r\n"},
      {"end mark after a line end", "notes\r\n\x1a and more", "notes\r\n"},
      {"empty file", "", ""},
  };
  const Answers answers = other_answers();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FormRun run(FormRun::Setup()
                    .piping(piped_answers(answers) + "\r")
                    .with([&](SessionOptions&, const std::filesystem::path& folder) {
                      write_file(folder / "SQF-APP.APP", c.found);
                    }));
    ASSERT_TRUE(run.ended_with(Exit::with_status(0))) << run.session().stderr_text();
    EXPECT_EQ(run.application_file(), c.kept + application_bytes(answers));
  }
}

// A run killed outright after any answer leaves what reached the disk; the next complete
// run follows it on a line of its own, so the file still reads as applications.
TEST(E2eApplicationFile, CompleteRunAfterARunKilledAfterEachAnswer) {
  const Answers first = sample_answers();
  const Answers second = other_answers();
  for (int killed_after = 1; killed_after <= question_count; ++killed_after) {
    SCOPED_TRACE(killed_after);
    TempDir folder;
    {
      FormRun run(FormRun::Setup().in(folder.path()));
      ASSERT_TRUE(run.answer_range(first, 1, killed_after));
      ASSERT_TRUE(killed_after == question_count ? run.at_pause()
                                                 : run.at_question(killed_after + 1));
      run.session().signal(SIGKILL);
      ASSERT_TRUE(run.ended_with(Exit::by_signal(SIGKILL)));
    }
    const std::string left = read_file(folder / "SQF-APP.APP").value_or("");
    ASSERT_TRUE(application_bytes(first).starts_with(left));
    EXPECT_EQ(left.size() % 512, 0u);  // whole blocks only
    FormRun run(FormRun::Setup().in(folder.path()).piping(piped_answers(second) + "\r"));
    ASSERT_TRUE(run.ended_with(Exit::with_status(0))) << run.session().stderr_text();
    const std::string separator = left.empty() || left.ends_with("\r\n") ? "" : "\r\n";
    EXPECT_EQ(run.application_file(), left + separator + application_bytes(second));
  }
}

// Only a regular file is written: a FIFO or a device is refused before the first question,
// naming what it is, and left as it was.
TEST(E2eApplicationFile, ApplicationFileThatIsNotARegularFileIsRefusedBeforeTheForm) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    std::string kind;
  };
  const Case cases[] = {
      {"a FIFO", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
       "a FIFO (named pipe)"},
      {"a link to /dev/full",
       [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/full", p); },
       "a character device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FormRun run(FormRun::Setup().with([&](SessionOptions&, const std::filesystem::path& folder) {
      c.make(folder / "SQF-APP.APP");
    }));
    Session& s = run.session();
    ASSERT_TRUE(s.wait_for_text(1, "Error executing program!")) << s.dump();
    ASSERT_TRUE(run.ended_with(Exit::with_status(1)));
    EXPECT_EQ(s.stderr_text(),
              "sqf-app: Path/File access error: " + (run.folder() / "SQF-APP.APP").string() + ": " +
                  c.kind + ", not a regular file\n");
    EXPECT_EQ(s.output().find("Board Name"), std::string::npos);
    EXPECT_TRUE(run.termios_as_found());
  }
}

}  // namespace
}  // namespace sqf::e2e
