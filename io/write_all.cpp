/*
 * Hands the remaining bytes to write or pwrite until none are left or a call fails.
 */
#include "io/write_all.hpp"

#include <unistd.h>

#include <cerrno>

namespace sqf {

WriteOutcome write_all(int fd, std::string_view bytes, std::optional<off_t> offset) {
  while (!bytes.empty()) {
    const ssize_t done = offset ? ::pwrite(fd, bytes.data(), bytes.size(), *offset)
                                : ::write(fd, bytes.data(), bytes.size());
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return {errno};
    if (done == 0) return {ENOSPC};
    bytes.remove_prefix(static_cast<std::size_t>(done));
    // Without this step the next pwrite would overwrite the part just written.
    if (offset) *offset += done;
  }
  return {};
}

}  // namespace sqf
