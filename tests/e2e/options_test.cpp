// --help and --version answer on standard output before the terminal is touched.
#include <gtest/gtest.h>

#include "form/settings.hpp"
#include "support/files.hpp"
#include "support/pty_session.hpp"

namespace sqf::e2e {
namespace {

using namespace sqf::test;

struct OptionCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string starts_with;
  friend void PrintTo(const OptionCase& c, std::ostream* out) { *out << c.name; }
};

class E2eOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(E2eOptions, AnswerWithoutTouchingTheTerminal) {
  const OptionCase& c = GetParam();
  TempDir folder;
  SessionOptions options;
  options.folder = folder.path();
  options.argv = {SQF_APP_PATH};
  options.argv.insert(options.argv.end(), c.arguments.begin(), c.arguments.end());
  Session s(options);
  ASSERT_EQ(s.wait_exit(), Exit::with_status(0));
  const std::string& out = s.output();
  EXPECT_TRUE(out.starts_with(c.starts_with)) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no escape sequence: the screen is untouched";
  EXPECT_FALSE(s.on_alternate_screen());
  EXPECT_EQ(termios_difference(s.termios_before(), s.termios_now()), "");
  EXPECT_FALSE(read_file(folder / "SQF-APP.APP").has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Options, E2eOptions,
    ::testing::Values(
        OptionCase{"Help", {"--help"}, "Usage: sqf-app [--help | --version]"},
        OptionCase{"Version", {"--version"}, "sqf-app " + std::string(settings::version)},
        OptionCase{"HelpAmongIgnoredArguments", {"board", "--help"}, "Usage: sqf-app"}),
    [](const auto& info) { return std::string(info.param.name); });

// Any other argument is ignored: the form runs as without it.
TEST(E2eOptions, OtherArgumentsAreIgnored) {
  TempDir folder;
  copy_title_image(folder.path());
  SessionOptions options;
  options.folder = folder.path();
  options.argv = {SQF_APP_PATH, "--colour", "extra"};
  Session s(options);
  EXPECT_TRUE(s.wait_for_text(24, "Board Name:")) << s.dump();
  s.send("\r");  // an empty required answer abandons
  EXPECT_EQ(s.wait_exit(), Exit::with_status(0));
}

}  // namespace
}  // namespace sqf::e2e
