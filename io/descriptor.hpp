#pragma once
// The one owner of an open file descriptor (the files, the title image, the terminal).

#include <utility>

namespace sqf {

// Owns one open descriptor and closes it when it goes; -1 owns none.
class Descriptor {
 public:
  Descriptor() noexcept = default;
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      close_now();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { close_now(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Closes now and tells how it went: 0 or the errno. Owning none is 0.
  int close_now() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace sqf
