// The real program under valgrind's memcheck, on a terminal and with piped answers: any
// error memcheck finds (an uninitialised value, a bad read or write, a leak) fails the run.
// Built only without the sanitizers, which valgrind cannot run.

#include <gtest/gtest.h>

#include "e2e/form_script.hpp"

namespace sqf::e2e {
namespace {

constexpr int memcheck_error_status = 99;

// The session runs the program under memcheck, which writes its report into the folder.
void under_memcheck(SessionOptions& options, const std::filesystem::path& folder) {
  options.argv = {SQF_VALGRIND,
                  "--tool=memcheck",
                  "--error-exitcode=" + std::to_string(memcheck_error_status),
                  "--track-origins=yes",
                  "--leak-check=full",
                  "--log-file=" + (folder / "memcheck.log").string(),
                  SQF_APP_PATH};
}

std::string report(const FormRun& run) {
  return "memcheck report:\n" + read_file(run.folder() / "memcheck.log").value_or("(none)");
}

TEST(E2eMemcheck, FormOnTheTerminal) {
  FormRun run(FormRun::Setup().with(under_memcheck));
  const Answers answers = sample_answers();
  ASSERT_TRUE(run.complete(answers)) << report(run);
  EXPECT_EQ(run.application_file(), application_bytes(answers));
  EXPECT_FALSE(run.session().on_alternate_screen());
  EXPECT_TRUE(run.termios_as_found());
}

TEST(E2eMemcheck, PipedAnswersWithNoTerminal) {
  FormRun run(
      FormRun::Setup().with([](SessionOptions& options, const std::filesystem::path& folder) {
        under_memcheck(options, folder);
        options.no_terminal = true;
        options.stdin_pipe = true;
      }));
  Session& s = run.session();
  const Answers answers = sample_answers();
  for (const std::string& a : answers) s.write_stdin(a + "\r");
  s.write_stdin("\r");
  s.close_stdin();
  ASSERT_TRUE(run.ended_with(Exit::with_status(0))) << report(run);
  EXPECT_EQ(run.application_file(), application_bytes(answers));
}

}  // namespace
}  // namespace sqf::e2e
