// The command line is answered before the terminal is touched: --help and --version on
// standard output, anything else with a usage message on standard error.
#include <gtest/gtest.h>

#include "form/settings.hpp"
#include "support/files.hpp"
#include "support/pty_session.hpp"

namespace sqf::e2e {
namespace {

using namespace sqf::test;

// A command line that is answered with status 0, and what standard output must begin with.
struct OptionCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string starts_with;
  std::string_view holds = "";  // a part of the text further on
  friend void PrintTo(const OptionCase& c, std::ostream* out) { *out << c.name; }
};

// Help is compared with this text alone, while a refusal must have the line break straight after
// it, hence the second constant.
const std::string usage_start =
    "Usage: sqf-app [--charset=utf-8|cp437|locale] [--help | --version]";
const std::string usage_line = usage_start + "\n";

// The argument is put in as given, so a case with control bytes has to pass the visible form that
// the program prints.
std::string unknown(std::string_view argument) {
  return "sqf-app: unknown argument '" + std::string(argument) + "'";
}
std::string unknown_set(std::string_view name) {
  return "sqf-app: unknown character set '" + std::string(name) +
         "' (--charset takes utf-8, cp437 or locale)";
}

class E2eOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(E2eOptions, AnswerWithoutTouchingTheTerminal) {
  const OptionCase& c = GetParam();
  TempDir folder;
  SessionOptions options;
  // The program runs in a fresh folder, so an application file found there afterwards could only
  // come from this run.
  options.folder = folder.path();
  options.argv = {SQF_APP_PATH};
  options.argv.insert(options.argv.end(), c.arguments.begin(), c.arguments.end());
  Session s(options);
  // Waiting for the exit first means that the output and the terminal settings read below are
  // final.
  ASSERT_EQ(s.wait_exit(), Exit::with_status(0));
  const std::string& out = s.output();
  EXPECT_TRUE(out.starts_with(c.starts_with)) << out;
  EXPECT_NE(out.find(c.holds), std::string::npos) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no escape sequence: the screen is untouched";
  EXPECT_FALSE(s.on_alternate_screen());
  // An empty string means that the settings did not differ.
  EXPECT_EQ(termios_difference(s.termios_before(), s.termios_now()), "");
  EXPECT_FALSE(read_file(folder / "SQF-APP.APP").has_value());
}

// The first of --help and --version decides the answer, so "--version --help" prints the version.
// A valid --charset before --help is accepted and does not change the help.
INSTANTIATE_TEST_SUITE_P(
    Options, E2eOptions,
    ::testing::Values(
        OptionCase{"Help", {"--help"}, usage_start, settings::readme},
        OptionCase{"HelpWithCharset", {"--charset=cp437", "--help"}, usage_start, settings::readme},
        OptionCase{"Version", {"--version"}, "sqf-app " + std::string(settings::version)},
        OptionCase{
            "FirstOfBoth", {"--version", "--help"}, "sqf-app " + std::string(settings::version)}),
    [](const auto& info) { return std::string(info.param.name); });

// A standard output that takes nothing (a full disk): the answer is no success.
class E2eOptionsToAFullDisk : public ::testing::TestWithParam<std::string> {};

// The parameter serves twice, as the option after "--" and as the word in the message that names
// what was not written.
TEST_P(E2eOptionsToAFullDisk, EndWithTheErrorStatusAndSaySo) {
  SessionOptions options;
  options.argv = {SQF_APP_PATH, "--" + GetParam()};
  // On Linux a write to /dev/full fails with "No space left on device". The program has to notice
  // that and end with status 1 rather than 0.
  options.stdout_file = "/dev/full";
  Session s(options);
  ASSERT_EQ(s.wait_exit(), Exit::with_status(1));
  EXPECT_EQ(s.stderr_text(), "sqf-app: Disk full: standard output did not take the " + GetParam() +
                                 " (No space left on device)\n");
}

INSTANTIATE_TEST_SUITE_P(Answers, E2eOptionsToAFullDisk, ::testing::Values("help", "version"));

// A command line that must be refused; the usage line is expected right below its message.
struct UsageCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string message;  // the first line on standard error
  friend void PrintTo(const UsageCase& c, std::ostream* out) { *out << c.name; }
};

class E2eUsage : public ::testing::TestWithParam<UsageCase> {};

// Any other argument is a mistake of the caller: a usage message on standard error and
// status 2, with the terminal untouched and no file made, even beside --help.
TEST_P(E2eUsage, UnknownArgumentsAreRefusedBeforeTheTerminal) {
  const UsageCase& c = GetParam();
  TempDir folder;
  // With the title image in place, an absent image cannot be what ends the run.
  copy_title_image(folder.path());
  SessionOptions options;
  options.folder = folder.path();
  options.argv = {SQF_APP_PATH};
  options.argv.insert(options.argv.end(), c.arguments.begin(), c.arguments.end());
  Session s(options);
  // Status 2 sets a wrong command line apart from the status 1 of a run that failed.
  ASSERT_EQ(s.wait_exit(), Exit::with_status(2));
  const std::string expected = c.message + "\n" + usage_line;
  // Only the beginning is fixed, so further text may follow the usage line.
  EXPECT_TRUE(s.stderr_text().starts_with(expected)) << s.stderr_text();
  EXPECT_EQ(s.output(), "") << "the terminal sees nothing";
  EXPECT_EQ(termios_difference(s.termios_before(), s.termios_now()), "");
  EXPECT_FALSE(read_file(folder / "SQF-APP.APP").has_value());
}

// The message names the first argument that is not known, and the rest of the line is not
// reported: "--colour extra" complains of --colour. An argument after --version is still checked,
// so "--version x" is refused instead of answered. "--charset" without an equals sign is an
// unknown argument, while "--charset=" is a character set with an empty name. Set names are
// matched by case, so "UTF-8" fails where "utf-8" is listed. In the control byte case the escape
// byte is printed as the four characters \x1b and a backslash is doubled.
INSTANTIATE_TEST_SUITE_P(
    Arguments, E2eUsage,
    ::testing::Values(
        UsageCase{"ShortHelp", {"-h"}, unknown("-h")},
        UsageCase{"UnknownOption", {"--colour", "extra"}, unknown("--colour")},
        UsageCase{"Operand", {"board"}, unknown("board")},
        UsageCase{"OperandBeforeHelp", {"board", "--help"}, unknown("board")},
        UsageCase{"ExtraAfterVersion", {"--version", "x"}, unknown("x")},
        UsageCase{"Empty", {""}, unknown("")}, UsageCase{"DoubleDash", {"--"}, unknown("--")},
        // Its control bytes reach standard error made visible, never raw.
        UsageCase{
            "ControlBytes", {"\x1b]0;PWNED\a\x1b[2J\\"}, unknown("\\x1b]0;PWNED\\x07\\x1b[2J\\\\")},
        UsageCase{"CharsetWithoutName", {"--charset"}, unknown("--charset")},
        UsageCase{"UnknownCharset", {"--charset=latin1"}, unknown_set("latin1")},
        UsageCase{"CharsetNamesAreExact", {"--charset=UTF-8"}, unknown_set("UTF-8")},
        UsageCase{"EmptyCharsetBeforeHelp", {"--charset=", "--help"}, unknown_set("")}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sqf::e2e
