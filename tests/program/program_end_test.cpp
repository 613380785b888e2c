/*
 * Checks how a run of the program ends, be it by completion, abandon, break, signal or error: the
 * steps taken and their order, the reports written to standard output, and the status or signal
 * handed back. A Recorder supplies the callbacks an ErrorTrap works through and logs their calls.
 * The trap tests set it up, build the trap from it, run a form inside trap.run and then compare
 * the log. The FatalReport tests need no trap and look at the report's bytes and the error's
 * location directly.
 */
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <vector>

#include "program/program_end.hpp"
#include "support/raised.hpp"
#include "terminal/console.hpp"

namespace sqf {
namespace {

// Records what the end of the program does, in order.
struct Recorder {
  std::vector<std::string> events;
  std::string stdout_bytes;
  bool both_ways = true;
  int close_failures = 0;  // how many close_files calls raise "Disk full" first

  // The callbacks capture this, so the Recorder must outlive the trap and must not move; the tests
  // declare it first, so it is destroyed last.
  ErrorTrap::World world() {
    return {
        .close_files =
            [this] {
              // Logged before the possible raise, so a failing call counts too: close_failures of
              // 1 leads to "close", "close".
              events.push_back("close");
              if (close_failures > 0) {
                // Counted down before raising, or the call after a failure would fail again
                // without end.
                --close_failures;
                raise_error(err::disk_full, "SQF-APP.APP");
              }
            },
        .console_both_ways = [this] { return both_ways; },
        .end_pause = [this] { events.push_back("pause"); },
        .restore_screen = [this] { events.push_back("restore_screen"); },
        .hand_back_terminal = [this] { events.push_back("hand_back_terminal"); },
        .write_stdout = [this](std::string_view b) { stdout_bytes += b; },
    };
  }
};

// One row of the table: form runs inside trap.run, and the fields from handler_ran on are the
// expected outcome.
struct TrapCase {
  const char* name;
  std::function<void(ErrorTrap&, Recorder&)> form;
  int close_failures;
  bool handler_raises;
  // What must be seen.
  bool handler_ran;
  std::vector<std::string> reports;  // messages of the fatal reports, in order
  std::vector<std::string> events;
  // 0 unless a signal ended the run, in which case status stays 0.
  int signal;
  int status;  // 1 when an error ended the run
};

// Takes the text between a report's opening CR LF and " in line ". For a first report of "Disk
// full" the CR LF is at 0 and " in line " at 11, so the nine characters from 2 are kept.
std::vector<std::string> report_messages(const std::string& out) {
  std::vector<std::string> messages;
  for (std::size_t at = out.find("\r\n"); at != std::string::npos;) {
    std::size_t end = out.find(" in line ", at);
    if (end == std::string::npos) break;
    messages.push_back(out.substr(at + 2, end - at - 2));
    // The inner search finds the CR LF closing this report and the outer one starts beyond it, at
    // the next report's opening. Without that skip the next message would begin with a stray CR
    // LF.
    at = out.find("\r\n", out.find("\r\n", end) + 2);
  }
  return messages;
}

// The two expected orders differ only in the pause, which comes after the files close and while
// the screen is not yet restored.
const std::vector<std::string> plain_end{"close", "restore_screen", "hand_back_terminal"};
const std::vector<std::string> paused_end{"close", "pause", "restore_screen", "hand_back_terminal"};

TEST(ErrorTrap, StatesAsTable) {
  const auto arm = [](ErrorTrap& trap, bool& ran, bool raises) {
    // The trap keeps this handler after arm has returned, so raises is copied; trap and ran refer
    // to the caller's objects, which live until the run is over.
    trap.set_error_trap([&trap, &ran, raises] {
      ran = true;
      if (raises) raise_error(err::illegal_function_call);
      trap.end_program();
    });
  };
  // Ending the program from the handler does not clear the error: the same end_program() call
  // gives status 0 on completion but 1 after a trapped error.
  std::vector<TrapCase> cases{
      {"error before the trap is installed",
       [](ErrorTrap&, Recorder&) { raise_error(err::file_not_found); },
       0,
       false,
       false,
       {"File not found"},
       paused_end,
       0,
       1},
      {"trapped error runs the handler, no report, no pause",
       [](ErrorTrap&, Recorder&) { raise_error(err::file_not_found); },
       0,
       false,
       true,
       {},
       plain_end,
       0,
       1},
      {"error while the handler runs gives its own report",
       [](ErrorTrap&, Recorder&) { raise_error(err::file_not_found); },
       0,
       true,
       true,
       {"Illegal function call"},
       paused_end,
       0,
       1},
      {"error in the end: report, then the remaining files close and the end comes",
       [](ErrorTrap& trap, Recorder&) { trap.end_program(); },
       1,
       false,
       false,
       {"Disk full"},
       {"close", "close", "pause", "restore_screen", "hand_back_terminal"},
       0,
       1},
      {"two failing closes give two reports",
       [](ErrorTrap& trap, Recorder&) { trap.end_program(); },
       2,
       false,
       false,
       {"Disk full", "Disk full"},
       {"close", "close", "close", "pause", "restore_screen", "hand_back_terminal"},
       0,
       1},
      {"completion: no handler, no report, no pause",
       [](ErrorTrap& trap, Recorder&) { trap.end_program(); },
       0,
       false,
       false,
       {},
       plain_end,
       0,
       0},
      {"abandon: the status it asks for",
       [](ErrorTrap& trap, Recorder&) { trap.end_program(exit_status::abandoned); },
       0,
       false,
       false,
       {},
       plain_end,
       0,
       3},
      {"break: no handler, no report, the pause",
       [](ErrorTrap& trap, Recorder&) { trap.end_on_break(); },
       0,
       false,
       false,
       {},
       paused_end,
       0,
       4},
      {"termination signal: no pause, dies by the signal",
       [](ErrorTrap&, Recorder&) { throw TerminationSignal{15}; },
       0,
       false,
       false,
       {},
       plain_end,
       15,
       0},
      {"number without a message is still trapped",
       [](ErrorTrap&, Recorder&) { raise_error(200); },
       0,
       false,
       true,
       {},
       plain_end,
       0,
       1},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const TrapCase& c = cases[i];
    SCOPED_TRACE(c.name);
    Recorder rec;
    rec.close_failures = c.close_failures;
    ErrorTrap trap(rec.world());
    bool ran = false;
    // Cases that expect the handler arm the trap before the form fails.
    const bool armed = c.handler_ran || c.handler_raises;
    // Arming happens inside the run and before the form, since the form may raise at once.
    const ProgramEnd end = trap.run([&] {
      if (armed) arm(trap, ran, c.handler_raises);
      c.form(trap, rec);
    });
    EXPECT_EQ(end.status, c.status);
    EXPECT_EQ(end.signal, c.signal);
    EXPECT_EQ(ran, c.handler_ran);
    EXPECT_EQ(report_messages(rec.stdout_bytes), c.reports) << rec.stdout_bytes;
    EXPECT_EQ(rec.events, c.events);
    EXPECT_EQ(trap.state(), ErrorTrap::State::ending);
  }
}

// An error raised by the handler is reported instead of being trapped again, which would loop.
TEST(ErrorTrap, SecondErrorAfterTheFirstNeverReachesTheHandler) {
  Recorder rec;
  ErrorTrap trap(rec.world());
  int handler_runs = 0;
  trap.run([&] {
    trap.set_error_trap([&] {
      ++handler_runs;
      raise_error(err::bad_file_mode);
    });
    raise_error(err::file_not_found);
  });
  EXPECT_EQ(handler_runs, 1);
  EXPECT_EQ(report_messages(rec.stdout_bytes), std::vector<std::string>{"Bad file mode"});
  // The note names the first error, the one that ended the form.
  EXPECT_EQ(trap.note(), "sqf-app: File not found");
}

// A break pauses in the table above, so the missing pause here comes from both_ways alone.
TEST(ErrorTrap, NoPauseUnlessTheConsoleIsUsedBothWays) {
  Recorder rec;
  rec.both_ways = false;
  ErrorTrap trap(rec.world());
  trap.run([&] { trap.end_on_break(); });
  EXPECT_EQ(rec.events, plain_end);
}

// The handler throws a plain C++ exception, not a runtime error, and it still ends in a report;
// the disk error that started the handler gets none.
TEST(ErrorTrap, MemoryExhaustedInTheHandlerIsOutOfStackSpace) {
  Recorder rec;
  ErrorTrap trap(rec.world());
  trap.run([&] {
    trap.set_error_trap([] { throw std::bad_alloc(); });
    raise_error(err::disk_full);
  });
  EXPECT_EQ(report_messages(rec.stdout_bytes), std::vector<std::string>{"Out of stack space"});
}

TEST(ErrorTrap, NoteCarriesTheDetail) {
  Recorder rec;
  ErrorTrap trap(rec.world());
  trap.run([&] {
    trap.set_error_trap([&] { trap.end_program(); });
    raise_error(err::file_not_found, "SQF-APP.DAT");
  });
  EXPECT_EQ(trap.note(), "sqf-app: File not found: SQF-APP.DAT");
}

// The address prints as two halves of four upper-case hex digits, zero-padded: 0x1A2Bc3D4 gives
// 1A2B:C3D4 and 0x5 gives 0000:0005. report_messages relies on the CR LF at both ends.
TEST(FatalReport, BytesAreExact) {
  const RuntimeError error(err::disk_full, "", 0x1A2Bc3D4u);
  EXPECT_EQ(ErrorTrap::fatal_report_text(error),
            "\r\nDisk full in line No line number in module SQF-APP  at address 1A2B:C3D4\r\n");
  EXPECT_EQ(ErrorTrap::fatal_report_text(RuntimeError(1, "", 0x5)),
            "\r\nUnprintable error in line No line number in module SQF-APP  at address "
            "0000:0005\r\n");
}

TEST(FatalReport, LocationIdentifiesTheFailingCall) {
  auto raise_here = [](int line_marker) {
    return test::raised_error([line_marker] {
             // The two calls raise the same error and must stay separate: marker 1 leaves at the
             // first, other values reach the second, so only the place of the call can make the
             // locations differ.
             if (line_marker == 1) raise_error(err::disk_full);
             raise_error(err::disk_full);
           })
        .location;
  };
  EXPECT_NE(raise_here(1), raise_here(2));
  EXPECT_EQ(raise_here(1), raise_here(1));
}

}  // namespace
}  // namespace sqf
