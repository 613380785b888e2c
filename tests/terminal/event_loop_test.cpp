// The one waiting loop: signals are served there, and the self-pipe never stays full.

#include "terminal/event_loop.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "terminal/signals.hpp"

namespace sqf {
namespace {

using namespace std::chrono_literals;

struct Installed {
  Installed() { signals::install(); }
  ~Installed() { signals::uninstall(); }
};

TEST(EventLoop, ServesAResizeOnceAndATerminationThrowsOutOfTheWait) {
  Installed installed;
  int resizes = 0;
  EventLoop loop({[&] { ++resizes; }, [](int sig) { throw sig; }, {}, {}});
  ASSERT_EQ(::raise(SIGWINCH), 0);
  EXPECT_EQ(loop.wait(-1, EventLoop::Clock::now() + 5s), EventLoop::Woke::signal);
  EXPECT_EQ(resizes, 1);
  EXPECT_EQ(loop.wait(-1, EventLoop::Clock::now() + 20ms), EventLoop::Woke::deadline);
  EXPECT_EQ(resizes, 1);
  ASSERT_EQ(::raise(SIGTERM), 0);
  EXPECT_THROW(loop.wait(-1, std::nullopt), int);
}

// A flush takes the flags without reading the pipe; the byte the handler wrote must be read
// by the next wait, or every poll after it returns at once and the program spins.
TEST(EventLoop, AByteLeftAfterTheFlagsWereTakenIsDrainedByTheNextWait) {
  Installed installed;
  int resizes = 0;
  EventLoop loop({[&] { ++resizes; }, {}, {}, {}});
  for (int i = 0; i < 3; ++i) ASSERT_EQ(::raise(SIGWINCH), 0);
  EXPECT_TRUE(loop.serve_signals());
  EXPECT_EQ(resizes, 1);
  ASSERT_TRUE(readable_now(signals::wake_fd()));
  EXPECT_EQ(loop.wait(-1, EventLoop::Clock::now() + 20ms), EventLoop::Woke::deadline);
  EXPECT_FALSE(readable_now(signals::wake_fd()));
  EXPECT_EQ(resizes, 1);
}

TEST(EventLoop, ReportsAReadableDescriptor) {
  Installed installed;
  EventLoop loop;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_EQ(loop.wait(fds[0], EventLoop::Clock::now() + 10ms), EventLoop::Woke::deadline);
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  EXPECT_EQ(loop.wait(fds[0], std::nullopt), EventLoop::Woke::ready);
  ::close(fds[1]);
  ::close(fds[0]);
}

void noted_signal(int) {}

// SIGPIPE and SIGXFSZ would end the program in the middle of a write that can fail instead
// (a vanished reader, a file size limit); the actions found come back at the end.
TEST(Signals, WriteSignalsAreIgnoredWhileInstalledAndTheFoundActionsComeBack) {
  const pid_t pid = fork();
  if (pid == 0) {
    const auto handler_of = [](int sig) {
      struct sigaction now {};
      sigaction(sig, nullptr, &now);
      return now.sa_handler;
    };
    for (int sig : {SIGPIPE, SIGXFSZ}) signal(sig, noted_signal);
    signals::install();
    for (int sig : {SIGPIPE, SIGXFSZ})
      if (handler_of(sig) != SIG_IGN) _exit(sig);
    signals::uninstall();
    for (int sig : {SIGPIPE, SIGXFSZ})
      if (handler_of(sig) != noted_signal) _exit(100 + sig);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a signal number: not ignored; 100 + it: not restored";
}

}  // namespace
}  // namespace sqf
