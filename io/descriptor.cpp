#include "io/descriptor.hpp"

#include <unistd.h>

#include <cerrno>

namespace sqf {

int Descriptor::close_now() noexcept {
  if (fd_ < 0) return 0;
  const int result = ::close(std::exchange(fd_, -1));
  // Linux releases the descriptor even when close is interrupted.
  return result == 0 || errno == EINTR ? 0 : errno;
}

}  // namespace sqf
