// The command line is answered before the terminal is touched: --help and --version on
// standard output, anything else with a usage message on standard error.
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
  std::string_view holds = "";  // a part of the text further on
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
  EXPECT_NE(out.find(c.holds), std::string::npos) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no escape sequence: the screen is untouched";
  EXPECT_FALSE(s.on_alternate_screen());
  EXPECT_EQ(termios_difference(s.termios_before(), s.termios_now()), "");
  EXPECT_FALSE(read_file(folder / "SQF-APP.APP").has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Options, E2eOptions,
    ::testing::Values(
        OptionCase{"Help", {"--help"}, "Usage: sqf-app [--help | --version]", settings::readme},
        OptionCase{"Version", {"--version"}, "sqf-app " + std::string(settings::version)},
        OptionCase{
            "FirstOfBoth", {"--version", "--help"}, "sqf-app " + std::string(settings::version)}),
    [](const auto& info) { return std::string(info.param.name); });

struct UsageCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string_view named;  // the argument the message names
  friend void PrintTo(const UsageCase& c, std::ostream* out) { *out << c.name; }
};

class E2eUsage : public ::testing::TestWithParam<UsageCase> {};

// Any other argument is a mistake of the caller: a usage message on standard error and
// status 2, with the terminal untouched and no file made, even beside --help.
TEST_P(E2eUsage, UnknownArgumentsAreRefusedBeforeTheTerminal) {
  const UsageCase& c = GetParam();
  TempDir folder;
  copy_title_image(folder.path());
  SessionOptions options;
  options.folder = folder.path();
  options.argv = {SQF_APP_PATH};
  options.argv.insert(options.argv.end(), c.arguments.begin(), c.arguments.end());
  Session s(options);
  ASSERT_EQ(s.wait_exit(), Exit::with_status(2));
  const std::string expected = "sqf-app: unknown argument '" + std::string(c.named) +
                               "'\nUsage: sqf-app [--help | --version]\n";
  EXPECT_TRUE(s.stderr_text().starts_with(expected)) << s.stderr_text();
  EXPECT_EQ(s.output(), "") << "the terminal sees nothing";
  EXPECT_EQ(termios_difference(s.termios_before(), s.termios_now()), "");
  EXPECT_FALSE(read_file(folder / "SQF-APP.APP").has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, E2eUsage,
    ::testing::Values(UsageCase{"ShortHelp", {"-h"}, "-h"},
                      UsageCase{"UnknownOption", {"--colour", "extra"}, "--colour"},
                      UsageCase{"Operand", {"board"}, "board"},
                      UsageCase{"OperandBeforeHelp", {"board", "--help"}, "board"},
                      UsageCase{"ExtraAfterVersion", {"--version", "x"}, "x"},
                      UsageCase{"Empty", {""}, ""}, UsageCase{"DoubleDash", {"--"}, "--"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sqf::e2e
