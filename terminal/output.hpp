#pragma once
// The terminal's file descriptor and the writer of its output.

#include <string_view>

namespace sqf {

// A file descriptor that closes itself.
class TerminalFd {
 public:
  TerminalFd() = default;
  explicit TerminalFd(int fd) : fd_(fd) {}
  TerminalFd(TerminalFd&& other) noexcept : fd_(other.release()) {}
  TerminalFd& operator=(TerminalFd&& other) noexcept;
  TerminalFd(const TerminalFd&) = delete;
  TerminalFd& operator=(const TerminalFd&) = delete;
  ~TerminalFd();
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Writes every byte, looping over short writes and EINTR. False once the fd fails (the
// terminal is gone); EPIPE and EIO are not errors the program reports.
bool write_all(int fd, std::string_view bytes);

}  // namespace sqf
