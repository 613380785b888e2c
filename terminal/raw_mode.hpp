#pragma once
// Raw mode: the keyboard's terminal without echo, line buffering or signal keys.

#include <termios.h>

#include <optional>

namespace sqf {

// The keyboard's terminal without echo, line buffering or signal keys, for the life of the
// object; restore() puts back the exact settings found.
class RawMode {
 public:
  // Returns nullopt when the fd is not a terminal.
  static std::optional<RawMode> enter(int fd);
  RawMode(RawMode&& other) noexcept;
  RawMode& operator=(RawMode&&) = delete;
  ~RawMode() { restore(); }
  void restore();
  // The settings found, for a while (the program is stopped); resume() takes raw mode again.
  void suspend();
  void resume();
  const termios& saved() const { return saved_; }
  const termios& raw() const { return raw_; }

 private:
  RawMode(int fd, const termios& saved, const termios& raw) : fd_(fd), saved_(saved), raw_(raw) {}
  int fd_;
  termios saved_;
  termios raw_;
};

// The settings that raw mode makes from the ones found.
termios raw_settings(const termios& found);

}  // namespace sqf
