// What the program asks the terminal at start, and what it does with the answers: the
// answers never act as keys, however they come; the primary device attributes' answer ends
// the wait for answers at once; the cursor style found is the one every end puts back.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include "e2e/form_script.hpp"

namespace sqf::e2e {
namespace {

using Answers = SessionOptions::Answers;
using Clock = std::chrono::steady_clock;

constexpr int bar_blinking = 5;  // DECSCUSR: what the user's terminal shows before the run

FormRun::Setup answering(Answers answers, std::vector<std::string> environment = {},
                         std::optional<std::uint64_t> file_size_limit = std::nullopt) {
  return FormRun::Setup().with([=](SessionOptions& options, const std::filesystem::path&) {
    options.answers = answers;
    options.cursor_style = bar_blinking;
    options.file_size_limit = file_size_limit;
    for (const std::string& e : environment) {
      const std::string name = e.substr(0, e.find('=') + 1);
      std::erase_if(options.environment, [&](const std::string& v) { return v.starts_with(name); });
      options.environment.push_back(e);
    }
  });
}

struct Terminal {
  const char* name;
  const char* term;
  Answers answers;
  std::optional<CursorLook> shape_after;  // the style found, else the entry's Se
};

class E2eStartUpAnswers : public ::testing::TestWithParam<Terminal> {};

// A lone Esc typed as soon as the first question shows clears the line typed so far: within
// the Esc timeout where the primary answer came (well before the 1 s an unanswered terminal
// gets), late but not lost where none came. The answers never reach the line as keys.
TEST_P(E2eStartUpAnswers, ALoneEscActsAndTheAnswersAreNoKeys) {
  const Terminal& t = GetParam();
  FormRun run(answering(t.answers, {std::string("TERM=") + t.term}));
  Session& s = run.session();
  ASSERT_TRUE(run.at_question(1));
  s.send("ab");
  ASSERT_TRUE(s.wait_for_text(question(1).row, "Board Name: ab")) << s.dump();
  const auto sent = Clock::now();
  s.send("\x1b");
  ASSERT_TRUE(s.wait_for([&] { return s.row_text(question(1).row) == "Board Name:"; })) << s.dump();
  const auto took = Clock::now() - sent;
  if (t.answers != Answers::none) {
    EXPECT_LT(took, std::chrono::milliseconds(600)) << t.name;
  }

  const std::string asked = s.output();
  EXPECT_NE(asked.find("\x1b[>c"), std::string::npos);
  EXPECT_NE(asked.find("\x1b[c"), std::string::npos);
  if (t.shape_after) {
    EXPECT_LT(asked.find("\x1bP$q q\x1b\\"), asked.find("\x1b[c"));  // the primary one last
  }
  EXPECT_TRUE(run.complete(sample_answers()));
  EXPECT_EQ(run.application_file(), application_bytes(sample_answers()));
  if (t.shape_after) {
    EXPECT_EQ(s.cursor_shape(), *t.shape_after) << t.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, E2eStartUpAnswers,
    ::testing::Values(
        Terminal{"EachAnswerAsItComes", "xterm-256color", Answers::emulator, CursorLook::bar},
        Terminal{"AllAnswersInOneRead", "xterm-256color", Answers::one_write, CursorLook::bar},
        Terminal{"ByteByByte", "xterm-256color", Answers::byte_by_byte, CursorLook::bar},
        Terminal{"PrimaryOnly", "xterm-256color", Answers::primary_only, CursorLook::block},
        Terminal{"LinuxConsole", "linux", Answers::primary_only, std::nullopt},
        Terminal{"NothingAtAll", "xterm-256color", Answers::none, CursorLook::block}),
    [](const auto& info) { return std::string(info.param.name); });

struct End {
  const char* name;
  std::function<void(FormRun&)> act;
  std::optional<std::uint64_t> file_size_limit = std::nullopt;
};

class E2eCursorStyleFound : public ::testing::TestWithParam<End> {};

TEST_P(E2eCursorStyleFound, IsPutBackAtEveryEnd) {
  for (const Answers answers : {Answers::one_write, Answers::none}) {
    FormRun run(answering(answers, {}, GetParam().file_size_limit));
    Session& s = run.session();
    ASSERT_TRUE(run.at_question(1));
    ASSERT_EQ(s.cursor_shape(), CursorLook::underline);
    // A key typed and taken back: read after the answers, so they have been taken too.
    s.send("a");
    ASSERT_TRUE(s.wait_for_text(question(1).row, "Board Name: a")) << s.dump();
    s.send("\x7f");
    ASSERT_TRUE(s.wait_for([&] { return s.row_text(question(1).row) == "Board Name:"; }))
        << s.dump();
    GetParam().act(run);
    ASSERT_FALSE(s.running()) << s.dump();
    EXPECT_EQ(s.cursor_shape(), answers == Answers::none ? CursorLook::block : CursorLook::bar)
        << GetParam().name;
    EXPECT_TRUE(run.termios_as_found());
  }
}

void until_signalled(FormRun& run, int signal) {
  run.session().signal(signal);
  run.session().wait_exit();
}

INSTANTIATE_TEST_SUITE_P(
    Ends, E2eCursorStyleFound,
    ::testing::Values(End{"Completion",
                          [](FormRun& run) { EXPECT_TRUE(run.complete(sample_answers())); }},
                      End{"Abandon",
                          [](FormRun& run) {
                            EXPECT_TRUE(run.answer(1, ""));
                            run.session().wait_exit();
                          }},
                      End{"Break",
                          [](FormRun& run) {
                            run.session().send("\x03");
                            run.session().press_until_exit();
                          }},
                      End{"TerminationSignal", [](FormRun& run) { until_signalled(run, SIGTERM); }},
                      End{"Crash", [](FormRun& run) { until_signalled(run, SIGSEGV); }},
                      End{"ErrorExit",
                          [](FormRun& run) {
                            // The file may not grow past its first block: "Disk full" in the second
                            // answer.
                            EXPECT_TRUE(run.answer(1, std::string(200, 'n')));
                            EXPECT_TRUE(run.answer(2, std::string(100, '7')));
                            run.session().wait_exit();
                          },
                          256}),
    [](const auto& info) { return std::string(info.param.name); });

// ESC P typed as soon as the form shows, while the answers are awaited (xterm-256color is
// asked its cursor style, so a status string may come) or not: Alt-P rings the bell and
// xterm-hp's Delete (its kdch1 is ESC P) deletes; neither swallows the keys after it.
TEST(E2eStartUpAnswers, EscPTypedAtOnceIsAKey) {
  struct Typed {
    const char* term;
    std::string keys;    // typed at the first question, then Enter
    const char* answer;  // what the first answer holds
  };
  const Typed cases[] = {{"xterm-256color", "ab\x1bPcd", "abcd"},
                         {"xterm-hp",
                          "abcx\x1b"
                          "D\x1bP",
                          "abc"}};
  for (const Typed& t : cases) {
    FormRun run(answering(Answers::none, {std::string("TERM=") + t.term}));
    Session& s = run.session();
    ASSERT_TRUE(run.at_question(1)) << t.term;
    const int bells = s.bells();
    s.send(t.keys);
    ASSERT_TRUE(s.wait_for_text(question(1).row, std::string("Board Name: ") + t.answer))
        << s.dump();
    if (std::string(t.term) == "xterm-256color") {
      ASSERT_TRUE(s.wait_for([&] { return s.bells() > bells; })) << s.dump();  // Alt-P's bell
    } else {
      ASSERT_TRUE(s.wait_for([&] {
        return s.row_text(question(1).row) == std::string("Board Name: ") + t.answer;
      })) << s.dump();  // the x deleted
    }
    s.send("\r");
    e2e::Answers answers = sample_answers();
    answers[0] = t.answer;
    ASSERT_TRUE(run.complete_from(2, answers)) << t.term;
    EXPECT_EQ(run.application_file(), application_bytes(answers)) << t.term;
  }
}

// A terminal over a slow link: its answers come well after the first second, whole, split
// after an Esc, in the 8-bit form, or a byte at a time. Keys typed before and after them are
// the first answer, and nothing of the answers is.
TEST(E2eStartUpAnswers, LateAnswersAreNoKeys) {
  using namespace std::chrono_literals;
  struct Part {
    std::chrono::milliseconds after;  // since the questions were sent
    std::string bytes;
  };
  struct Late {
    const char* name;
    std::vector<Part> parts;
  };
  const std::string all = "\x1b[>41;380;0c\x1bP1$r2 q\x1b\\\x1b[?64;1;2;6;22c";
  std::vector<Part> byte_by_byte;
  const std::string primary = "\x1b[?64;1c";
  for (std::size_t i = 0; i < primary.size(); ++i)
    byte_by_byte.push_back({1200ms + 120ms * static_cast<int>(i), primary.substr(i, 1)});
  const Late cases[] = {
      {"Whole", {{1500ms, all}}},
      {"SplitAfterEscs",
       {{1200ms, "\x1b"}, {1300ms, "[>41;380;0c\x1bP1$r2 q\x1b\\\x1b"}, {1400ms, "[?64;1;2c"}}},
      {"EightBit",
       {{1500ms,
         "\x9b>41;380;0c\x90"
         "1$r2 q\x9c\xc2\x9b?64;1;2c"}}},
      {"ByteBy120ms", byte_by_byte},
  };
  for (const Late& late : cases) {
    FormRun run(answering(Answers::none));
    Session& s = run.session();
    ASSERT_TRUE(s.wait_for([&] { return s.output().find("\x1b[c") != std::string::npos; }));
    const auto asked = Clock::now();
    ASSERT_TRUE(run.at_question(1));
    s.send("ab");
    for (const Part& part : late.parts) {
      std::this_thread::sleep_until(asked + part.after);  // the terminal's own lateness
      s.send(part.bytes);
    }
    s.send("cd\r");
    e2e::Answers answers = sample_answers();
    answers[0] = "abcd";
    ASSERT_TRUE(run.complete_from(2, answers)) << late.name;
    EXPECT_EQ(run.application_file(), application_bytes(answers)) << late.name;
  }
}

// Entries outside the xterm family are never sent a control string (the Linux console takes
// ESC P as a palette change); they are still asked for their device attributes.
TEST(E2eStartUpQueries, NoStatusStringOutsideTheXtermFamily) {
  for (const char* term : {"TERM=linux", "TERM=tmux-256color", "TERM=vt220"}) {
    FormRun run(answering(Answers::primary_only, {term}));
    Session& s = run.session();
    ASSERT_TRUE(run.at_question(1)) << term;
    EXPECT_EQ(s.output().find("\x1bP"), std::string::npos) << term;
    EXPECT_NE(s.output().find("\x1b[c"), std::string::npos) << term;
  }
}

}  // namespace
}  // namespace sqf::e2e
