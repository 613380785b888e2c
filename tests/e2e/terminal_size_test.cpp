// The terminal's size: a window the program asked to grow is asked back to its start size at
// every end, and a window made smaller than the form while it runs shows one line saying so
// until it is large enough again.

#include <gtest/gtest.h>

#include <signal.h>

#include "e2e/form_script.hpp"
#include "support/window_size_request.hpp"

namespace sqf::e2e {
namespace {

constexpr std::string_view grow = "\x1b[8;43;80t";
constexpr std::string_view back_to_start = "\x1b[8;25;80t";

struct End {
  const char* name;
  std::function<void(FormRun&)> act;
};

class E2eWindowGrown : public ::testing::TestWithParam<End> {};

TEST_P(E2eWindowGrown, IsAskedBackToItsStartSizeAtTheEnd) {
  FormRun run(FormRun::Setup().size(80, 25));
  Session& s = run.session();
  ASSERT_TRUE(s.wait_for([&] { return s.output().find(grow) != std::string::npos; })) << s.dump();
  EXPECT_TRUE(test::asks_window_size(s.output()));  // what the other tests look for is this
  s.resize(80, 43);
  ASSERT_TRUE(run.at_question(1));
  EXPECT_EQ(s.output().find(back_to_start), std::string::npos);
  GetParam().act(run);
  ASSERT_FALSE(s.running());
  const std::size_t back = s.output().rfind(back_to_start);
  ASSERT_NE(back, std::string::npos) << GetParam().name;
  EXPECT_GT(back, s.output().rfind(grow));
  EXPECT_TRUE(run.termios_as_found());
}

INSTANTIATE_TEST_SUITE_P(Ends, E2eWindowGrown,
                         ::testing::Values(End{"Completion",
                                               [](FormRun& run) {
                                                 EXPECT_TRUE(run.complete(sample_answers()));
                                               }},
                                           End{"Break",
                                               [](FormRun& run) {
                                                 run.session().send("\x03");
                                                 run.session().press_until_exit();
                                               }},
                                           End{"TerminationSignal",
                                               [](FormRun& run) {
                                                 run.session().signal(SIGTERM);
                                                 run.session().wait_exit();
                                               }},
                                           End{"Crash",
                                               [](FormRun& run) {
                                                 run.session().signal(SIGSEGV);
                                                 run.session().wait_exit();
                                               }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(E2eWindowSize, ATerminalThatWasLargeEnoughIsNeverAskedToChange) {
  FormRun run;
  Session& s = run.session();
  ASSERT_TRUE(run.complete(sample_answers()));
  EXPECT_FALSE(test::asks_window_size(s.output()));
}

// Shrunk during a question: one centred line instead of the form; the keys typed meanwhile
// still edit the answer, and grown back the form is drawn whole, the answer with them.
TEST(E2eWindowSize, SmallerThanTheFormMidRunShowsOneLineUntilItGrowsBack) {
  FormRun run;
  Session& s = run.session();
  ASSERT_TRUE(run.at_question(1));
  s.send("Quill");
  ASSERT_TRUE(s.wait_for_text(question(1).row, "Board Name: Quill")) << s.dump();
  // Centred: the middle row, the line's middle at the middle column.
  const auto shows_notice = [&](int columns, int rows) {
    const std::string notice = "The form needs 80 x 43; the terminal shows " +
                               std::to_string(columns) + " x " + std::to_string(rows) + ".";
    const int column = (columns - static_cast<int>(notice.size())) / 2 + 1;
    return s.wait_for_text((rows + 1) / 2, notice, column);
  };
  s.resize(80, 30);
  ASSERT_TRUE(shows_notice(80, 30)) << s.dump();
  for (int row = 1; row <= 30; ++row) {
    if (row != 15) {
      EXPECT_EQ(s.row_text(row), "") << row << "\n" << s.dump();
    }
  }
  s.send(" Point");
  s.resize(70, 43);
  ASSERT_TRUE(shows_notice(70, 43)) << s.dump();
  s.resize(80, 43);
  ASSERT_TRUE(s.wait_for_text(question(1).row, "Board Name: Quill Point")) << s.dump();
  EXPECT_EQ(s.row_text(14), "-SQF");
  EXPECT_EQ(s.cursor(), (Position{question(1).row, 24}));
  EXPECT_FALSE(test::asks_window_size(s.output()));  // never asked to grow again
  s.send("\r");
  ASSERT_TRUE(run.answer(2, "1:234/56"));
  ASSERT_TRUE(run.at_question(3));
}

}  // namespace
}  // namespace sqf::e2e
