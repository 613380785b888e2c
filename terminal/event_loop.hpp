#pragma once
// The one place where the program waits: for the keyboard or standard input, for a timer,
// and for the signals that arrive meanwhile, which are acted on here and nowhere else.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <span>

namespace sqf {

class EventLoop {
 public:
  using Clock = std::chrono::steady_clock;

  struct Handlers {
    std::function<void()> resized;        // SIGWINCH: the terminal changed size
    std::function<void(int)> terminated;  // a termination signal; may throw to end the run
    std::function<void(int)> stopped;     // SIGTSTP, SIGTTIN, SIGTTOU: hand back, then stop
    std::function<void()> continued;      // SIGCONT: take the terminal again
  };

  enum class Woke : unsigned char {
    ready,     // the descriptor is readable (or has hung up)
    signal,    // a signal was served: the caller may have to show the screen again
    deadline,  // the deadline passed
  };

  EventLoop() = default;
  explicit EventLoop(Handlers handlers) : handlers_(std::move(handlers)) {}
  void set_handlers(Handlers handlers) { handlers_ = std::move(handlers); }

  // One wait: until `fd` is readable (fd < 0: no descriptor), a signal has been served, or
  // `deadline` passes (nullopt: no deadline).
  Woke wait(int fd, std::optional<Clock::time_point> deadline);
  // The same, until `fd` can be written. Only a termination signal is served: the others
  // would draw on the terminal in the middle of output, and wait for the next wait.
  Woke wait_writable(int fd, std::optional<Clock::time_point> deadline);
  // Reads `fd`, a descriptor set with signals::set_wake_input(), sleeping in the read itself:
  // a key costs that one system call. Returns the bytes read, 0 when the input has ended
  // (or failed), -1 when a signal was served instead.
  ssize_t read_or_signal(int fd, std::span<char> buffer);
  // Waits until `deadline`, serving the signals that arrive on the way.
  void sleep_until(Clock::time_point deadline);
  // Serves the signals whose flags are set, without a system call; a byte they left in the
  // self-pipe is drained by the next wait.
  bool serve_signals();

 private:
  Woke wait_for(int fd, short events, std::optional<Clock::time_point> deadline);
  bool serve_termination();

  Handlers handlers_;
};

// Whether `fd` can be read at once (or has hung up).
bool readable_now(int fd);

}  // namespace sqf
