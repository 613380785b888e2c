/*
 * Sends bytes to the terminal or to another standard output, waiting whenever the descriptor takes
 * nothing. A partial write shortens the view being sent, so each round resumes at the first byte
 * not yet taken. Once gone_ is set it stays set, and later calls write nothing.
 */
#include "terminal/output.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace sqf {

[[gnu::hot]] bool TerminalOutput::write_some(std::string_view& bytes) {
  const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
  if (n > 0) {
    bytes.remove_prefix(static_cast<std::size_t>(n));
    stalled_since_.reset();
    return true;
  }
  if (n < 0 && errno == EINTR) return true;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    // The first refusal sets the time and later ones keep it, so a stall that began in write()
    // already counts against the patience of write_final().
    if (!stalled_since_) stalled_since_ = Clock::now();
  } else {
    gone_ = true;  // EIO, EPIPE: the terminal has gone, which is no error of ours
  }
  return false;
}

[[gnu::hot]] bool TerminalOutput::write(std::string_view bytes) {
  while (!bytes.empty() && !gone_)
    if (!write_some(bytes) && !gone_) loop_->wait_writable(fd_, std::nullopt);
  return !gone_;
}

bool TerminalOutput::write_final(std::string_view bytes, std::chrono::milliseconds patience) {
  while (!bytes.empty() && !gone_) {
    if (write_some(bytes) || gone_) continue;
    // Rounded up, so 0.4 ms left polls for 1 ms instead of giving up early; an interrupted poll
    // only starts another round with less time left.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*stalled_since_ + patience - Clock::now());
    pollfd p{fd_, POLLOUT, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) gone_ = true;
  }
  return !gone_;
}

void StreamOutput::write(std::string_view bytes) {
  auto taken_at = EventLoop::Clock::now();
  while (!bytes.empty() && !gone_) {
    switch (loop_->wait_writable(fd_, taken_at + patience_)) {
      case EventLoop::Woke::deadline:
        gone_ = true;
        continue;
      case EventLoop::Woke::signal:
        // taken_at stays as it was, so signals do not prolong the patience.
        continue;
      case EventLoop::Woke::ready:
        break;
    }
    const ssize_t n = ::write(fd_, bytes.data(), std::min<std::size_t>(bytes.size(), PIPE_BUF));
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      taken_at = EventLoop::Clock::now();
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      gone_ = true;  // a closed pipe is not the program's failure (SIGPIPE is ignored)
    }
  }
}

}  // namespace sqf
