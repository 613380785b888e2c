// The one waiting loop: signals are served there, and the self-pipe never stays full.

#include "terminal/event_loop.hpp"

#include <gtest/gtest.h>
#include <signal.h>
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

}  // namespace
}  // namespace sqf
