/*
 * Sleeps in poll or read and turns the flags that arriving signals leave into calls of the
 * Handlers, on the caller's stack. The two waits share wait_for, which looks at the flags, polls
 * the self-pipe beside the descriptor and looks again. read_or_signal does without poll: it looks
 * at the flags, then sleeps in read, which a signal ends.
 */
#include "terminal/event_loop.hpp"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "terminal/signals.hpp"

namespace sqf {

namespace {

int timeout_ms(std::optional<EventLoop::Clock::time_point> deadline) {
  if (!deadline) return -1;
  // Rounded up: 0.4 ms left polls for 1 ms, where 0 would spin until the deadline.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*deadline - EventLoop::Clock::now());
  // A deadline already past gives 0; one 90 s away sleeps 60 s, and wait_for's loop then polls for
  // the rest.
  return static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
}

constexpr short input_events = POLLIN | POLLHUP | POLLERR;

}  // namespace

bool EventLoop::serve_termination() {
  const int sig = signals::take_termination();
  if (sig != 0 && handlers_.terminated) handlers_.terminated(sig);
  return sig != 0;
}

[[gnu::hot]] bool EventLoop::serve_signals() {
  if (!signals::take_arrived()) return false;
  bool served = serve_termination();
  // Stop comes before continue, so that a SIGCONT that ends the stop inside this handler is served
  // in the same pass.
  if (const int sig = signals::take_stop()) {
    served = true;
    if (handlers_.stopped) handlers_.stopped(sig);
  }
  if (signals::take_continue()) {
    served = true;
    if (handlers_.continued) handlers_.continued();
  }
  if (signals::take_resize()) {
    served = true;
    if (handlers_.resized) handlers_.resized();
  }
  return served;
}

EventLoop::Woke EventLoop::wait(int fd, std::optional<Clock::time_point> deadline) {
  return wait_for(fd, POLLIN, deadline);
}

EventLoop::Woke EventLoop::wait_writable(int fd, std::optional<Clock::time_point> deadline) {
  return wait_for(fd, POLLOUT, deadline);
}

EventLoop::Woke EventLoop::wait_for(int fd, short events,
                                    std::optional<Clock::time_point> deadline) {
  const auto serve = [&] { return events == POLLOUT ? serve_termination() : serve_signals(); };
  for (;;) {
    // A flag set since the last look is served before sleeping on it.
    if (serve()) return Woke::signal;
    std::array<pollfd, 2> fds{{{signals::wake_fd(), POLLIN, 0}, {fd, events, 0}}};
    const int n = ::poll(fds.data(), fds.size(), timeout_ms(deadline));
    if (n < 0 && errno != EINTR) return Woke::deadline;
    // Drained before the look: a signal arriving after it leaves a new byte for the next poll.
    if (n > 0 && (fds[0].revents & POLLIN) != 0) {
      signals::drain();
      if (serve()) return Woke::signal;
    }
    if (n > 0 && (fds[1].revents & (events | POLLHUP | POLLERR)) != 0) return Woke::ready;
    if (deadline && Clock::now() >= *deadline) return Woke::deadline;
  }
}

[[gnu::hot]] ssize_t EventLoop::read_or_signal(int fd, std::span<char> buffer) {
  for (;;) {
    if (serve_signals()) return -1;
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) return n;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A signal made the descriptor non-blocking: blocking again before the flags are
      // looked at, so that one arriving after the look still ends the next read.
      signals::input_blocking_again();
      signals::drain();
      continue;
    }
    // EINTR goes round to the flags again; any other error counts as the end of input.
    if (errno != EINTR) return 0;
  }
}

void EventLoop::sleep_until(Clock::time_point deadline) {
  while (wait(-1, deadline) != Woke::deadline) {
  }
}

bool readable_now(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & input_events) != 0;
}

}  // namespace sqf
