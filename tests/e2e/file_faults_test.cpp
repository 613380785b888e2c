// Every call the program makes on the application file, failed in turn through the preloaded
// fault-injection shim (tests/support/fault_injection.c): each run ends by the error exit with
// a reason, never by a signal or a hang, and the earlier application stays at the start.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "e2e/form_script.hpp"

namespace sqf::e2e {
namespace {

struct Call {
  std::string kind;  // open, pwrite, ...
  bool on_folder;    // on the folder that holds the file, not the file itself
};

struct Fault {
  std::string kind;
  int nth = 0;
  int code = 0;  // errno; 0 a short transfer
};

struct Scenario {
  const char* name;
  bool earlier;    // the folder holds an earlier application, with an end mark and bytes after
  int abandon_at;  // the required question left empty; 0: a complete run
  friend void PrintTo(const Scenario& c, std::ostream* out) { *out << c.name; }
};

const std::string earlier_application = application_bytes(sample_answers());
const std::string earlier_file = earlier_application + "\x1a" + "after the mark\r\n";

Answers new_answers() {
  Answers answers = sample_answers();
  answers[0] = "Second Board";
  return answers;
}

struct Outcome {
  std::optional<Exit> exit;
  std::string stderr_text;
  std::optional<std::string> file;
  std::vector<Call> calls;
};

Outcome run_with(const Scenario& c, const std::optional<Fault>& fault) {
  const Answers answers = new_answers();
  const std::string input = c.abandon_at == 0 ? piped_answers(answers) + "\r"
                                              : piped_answers(answers, 1, c.abandon_at - 1) + "\r";
  TempDir log_dir("sqf-faults");
  const std::filesystem::path log = log_dir / "calls.log";
  std::optional<Outcome> outcome;
  FormRun run(FormRun::Setup().piping(input).with([&](SessionOptions& options,
                                                      const std::filesystem::path& folder) {
    if (c.earlier) write_file(folder / "SQF-APP.APP", earlier_file);
    auto& env = options.environment;
    env.push_back(std::string("LD_PRELOAD=") + SQF_FAULT_SHIM);
    env.push_back("SQF_FAULT_LOG=" + log.string());
    // The shim comes before the sanitizer's runtime, which would otherwise refuse it.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0");
    if (!fault) return;
    env.push_back("SQF_FAULT_CALL=" + fault->kind);
    env.push_back("SQF_FAULT_NTH=" + std::to_string(fault->nth));
    env.push_back("SQF_FAULT_ERRNO=" + std::to_string(fault->code));
  }));
  Outcome out;
  out.exit = run.session().wait_exit();
  out.stderr_text = run.session().stderr_text();
  out.file = run.application_file();
  std::istringstream lines(read_file(log).value_or(""));
  for (std::string kind, target; lines >> kind >> target;)
    out.calls.push_back({kind, target == "folder"});
  return out;
}

// What a run without a fault leaves.
std::optional<std::string> expected_file(const Scenario& c) {
  if (c.abandon_at != 0) return c.earlier ? std::optional(earlier_file) : std::nullopt;
  return (c.earlier ? earlier_application : "") + application_bytes(new_answers());
}

// How a run without a fault ends: completed, or abandoned.
Exit expected_exit(const Scenario& c) {
  return Exit::with_status(c.abandon_at == 0 ? 0 : 3);
}

std::string describe(const std::vector<Call>& calls) {
  std::string text;
  for (const Call& call : calls) text += call.kind + (call.on_folder ? "(folder) " : " ");
  return text;
}

class E2eFileFaults : public ::testing::TestWithParam<Scenario> {};

TEST_P(E2eFileFaults, EachCallFailedInTurnEndsInTheErrorExitAndKeepsTheEarlierApplication) {
  const Scenario& c = GetParam();
  const Outcome clean = run_with(c, std::nullopt);
  ASSERT_EQ(clean.exit, expected_exit(c)) << clean.stderr_text;
  ASSERT_EQ(clean.file, expected_file(c));
  const std::vector<Call>& calls = clean.calls;
  SCOPED_TRACE("calls: " + describe(calls));

  // A file the run made has its folder synced after its own sync, or after its delete.
  if (!c.earlier) {
    const std::string last = c.abandon_at == 0 ? "fsync" : "unlink";
    const auto file_end = std::find_if(calls.rbegin(), calls.rend(), [&](const Call& call) {
      return call.kind == last && !call.on_folder;
    });
    const auto folder_sync = std::find_if(calls.rbegin(), calls.rend(), [](const Call& call) {
      return call.kind == "fsync" && call.on_folder;
    });
    ASSERT_NE(file_end, calls.rend());
    ASSERT_NE(folder_sync, calls.rend());
    EXPECT_LT(folder_sync, file_end);  // reversed: the folder's sync comes later
  }

  std::map<std::string, int> seen;
  for (const Call& call : calls) {
    const int nth = ++seen[call.kind];
    for (const int code : {EIO, ENOSPC}) {
      const std::string what = call.kind + " #" + std::to_string(nth) + " " + strerror(code);
      SCOPED_TRACE(what);
      const Outcome failed = run_with(c, Fault{call.kind, nth, code});
      if (call.kind == "open" && call.on_folder) {
        // A folder that cannot be opened is not synced, and that is no failure.
        EXPECT_EQ(failed.exit, expected_exit(c)) << failed.stderr_text;
        EXPECT_EQ(failed.file, expected_file(c));
        continue;
      }
      EXPECT_EQ(failed.exit, Exit::with_status(1));
      EXPECT_TRUE(failed.stderr_text.starts_with("sqf-app: ") && failed.stderr_text.size() > 10)
          << failed.stderr_text;
      if (c.earlier) {
        ASSERT_TRUE(failed.file);
        EXPECT_TRUE(failed.file->starts_with(earlier_application));
      }
    }
    // A file system without locks is written unclaimed, not refused.
    if (call.kind == "flock") {
      for (const int code : {ENOLCK, EINVAL}) {
        SCOPED_TRACE(std::string("flock ") + strerror(code));
        const Outcome unlocked = run_with(c, Fault{call.kind, nth, code});
        EXPECT_EQ(unlocked.exit, expected_exit(c)) << unlocked.stderr_text;
        EXPECT_EQ(unlocked.file, expected_file(c));
      }
    }
    // An interrupted or short read or write is continued: the run ends as without it.
    if (call.kind != "pread" && call.kind != "pwrite") continue;
    for (const int code : {EINTR, 0}) {
      SCOPED_TRACE(call.kind + " #" + std::to_string(nth) + (code ? " EINTR" : " short"));
      const Outcome retried = run_with(c, Fault{call.kind, nth, code});
      EXPECT_EQ(retried.exit, expected_exit(c)) << retried.stderr_text;
      EXPECT_EQ(retried.file, expected_file(c));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, E2eFileFaults,
                         ::testing::Values(Scenario{"CompleteNewFile", false, 0},
                                           Scenario{"CompleteAfterAnApplication", true, 0},
                                           Scenario{"AbandonedNewFile", false, 9},
                                           Scenario{"AbandonedAfterAnApplication", true, 9}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sqf::e2e
