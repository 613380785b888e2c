// PuTTY sends Ctrl-Left and Ctrl-Right as the arrows of the other cursor-key mode. Where the
// program knows the terminal for PuTTY, by TERM or by its answer to the device-attributes
// query, they move by words; elsewhere that form is a plain arrow.

#include <gtest/gtest.h>

#include <algorithm>

#include "e2e/form_script.hpp"

namespace sqf::e2e {
namespace {

struct PuttyCase {
  const char* name;
  const char* term;
  bool answers_as_putty;
  bool known;  // the program should take the terminal for PuTTY
  friend void PrintTo(const PuttyCase& c, std::ostream* out) { *out << c.name; }
};

class E2ePutty : public ::testing::TestWithParam<PuttyCase> {};

TEST_P(E2ePutty, CtrlArrowsMoveByWordsOnlyWherePuttyIsKnown) {
  const PuttyCase& c = GetParam();
  FormRun run(FormRun::Setup{}.with([&](SessionOptions& options, const auto&) {
    std::replace_if(
        options.environment.begin(), options.environment.end(),
        [](const std::string& v) { return v.starts_with("TERM="); }, std::string("TERM=") + c.term);
    options.putty_answer = c.answers_as_putty;
    options.putty_arrows = true;
  }));
  Session& s = run.session();
  constexpr int field = 13;  // after "Board Name: "
  ASSERT_TRUE(run.at_question(1));
  s.send("ab cd ef");
  ASSERT_TRUE(s.wait_for_cursor({question(1).row, field + 8})) << s.dump();
  // index after each key: PuTTY's word moves, else one character each
  const struct {
    TermKey key;
    unsigned modifiers;
    int putty, other;
  } steps[] = {{TermKey::left, ctrl, 6, 7},        {TermKey::left, ctrl, 3, 6},
               {TermKey::left, no_modifier, 2, 5}, {TermKey::right, ctrl, 3, 6},
               {TermKey::right, ctrl, 6, 7},       {TermKey::home, no_modifier, 0, 0},
               {TermKey::right, no_modifier, 1, 1}};
  for (const auto& step : steps) {
    s.press(step.key, step.modifiers);
    const int index = c.known ? step.putty : step.other;
    EXPECT_TRUE(s.wait_for_cursor({question(1).row, field + index}))
        << "want index " << index << "\n"
        << s.dump();
  }
  s.send("X\r");
  Answers answers = sample_answers();
  answers[0] = "aX cd ef";
  ASSERT_TRUE(run.complete_from(2, answers));
  EXPECT_EQ(run.application_file(), application_bytes(answers));
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, E2ePutty,
    ::testing::Values(PuttyCase{"AnswerUnderTermXterm", "xterm-256color", true, true},
                      PuttyCase{"TermPutty", "putty", false, true},
                      PuttyCase{"NeitherTheArrowsArePlain", "xterm-256color", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sqf::e2e
