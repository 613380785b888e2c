#pragma once
// The writer of the terminal's output.

#include <chrono>
#include <optional>
#include <string_view>

#include "terminal/event_loop.hpp"

namespace sqf {

// The terminal's output on a non-blocking descriptor. While the terminal takes nothing the
// program waits in the event loop, where a termination signal still ends the run at once.
class TerminalOutput {
 public:
  using Clock = EventLoop::Clock;

  TerminalOutput(int fd, EventLoop& loop) : fd_(fd), loop_(&loop) {}
  // Writes every byte; false once the terminal has gone.
  bool write(std::string_view bytes);
  // The last words at an end, with no signal served: gives up on a terminal that has taken
  // nothing for `patience`, counted from when it stopped taking bytes.
  bool write_final(std::string_view bytes, std::chrono::milliseconds patience);
  bool gone() const { return gone_; }

 private:
  // One write; false when the terminal took nothing now (it is full or has gone).
  bool write_some(std::string_view& bytes);

  int fd_;
  EventLoop* loop_;
  bool gone_ = false;
  std::optional<Clock::time_point> stalled_since_;  // the terminal stopped taking bytes
};

// Standard output when it is not the terminal: a pipe that may be full and never read, on
// a descriptor shared with others and so left blocking. Each write first waits in the event
// loop for room, where a termination signal ends the run, and then writes no more than a
// pipe with room takes at once (PIPE_BUF), so that the write itself never blocks; a standard
// output that takes nothing for `patience` is given up, and what follows is dropped.
class StreamOutput {
 public:
  StreamOutput(int fd, EventLoop& loop, std::chrono::milliseconds patience)
      : fd_(fd), loop_(&loop), patience_(patience) {}
  void write(std::string_view bytes);
  bool gone() const { return gone_; }

 private:
  int fd_;
  EventLoop* loop_;
  std::chrono::milliseconds patience_;
  bool gone_ = false;
};

}  // namespace sqf
