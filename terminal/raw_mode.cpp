#include "terminal/raw_mode.hpp"

namespace sqf {

termios raw_settings(const termios& found) {
  termios raw = found;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
  // The entry's bytes pass unchanged: a cursor address may hold 0x0A, which ONLCR would make
  // CR LF, and every line end the program writes is the entry's own.
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

std::optional<RawMode> RawMode::enter(int fd) {
  termios found{};
  if (::tcgetattr(fd, &found) != 0) return std::nullopt;
  const termios raw = raw_settings(found);
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) return std::nullopt;
  return RawMode(fd, found, raw);
}

RawMode::RawMode(RawMode&& other) noexcept
    : fd_(other.fd_), saved_(other.saved_), raw_(other.raw_) {
  // Otherwise this object's destructor would end raw mode under the new owner.
  other.fd_ = -1;
}

void RawMode::restore() {
  if (fd_ < 0) return;
  // TCSANOW: never wait for output to drain to a terminal that may be gone.
  ::tcsetattr(fd_, TCSANOW, &saved_);
  fd_ = -1;
}
void RawMode::suspend() {
  // Keeps fd_, so resume() and the final restore() still act.
  if (fd_ >= 0) ::tcsetattr(fd_, TCSANOW, &saved_);
}

void RawMode::resume() {
  if (fd_ >= 0) ::tcsetattr(fd_, TCSANOW, &raw_);
}

}  // namespace sqf
