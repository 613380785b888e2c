#pragma once
// The one loop that writes a whole buffer to a descriptor.

#include <sys/types.h>

#include <optional>
#include <string_view>

namespace sqf {

// What a write_all did: true when every byte was written, else `error` holds the errno.
// Not an int, so that a caller cannot take success for an error number or the other way.
struct WriteOutcome {
  int error = 0;
  explicit operator bool() const { return error == 0; }
};

// Writes every byte, at `offset` when one is given (the descriptor's position stays), else
// where the descriptor stands. A write the system takes only in part is continued and EINTR
// retried; one that takes nothing at all means the medium is full (ENOSPC).
WriteOutcome write_all(int fd, std::string_view bytes, std::optional<off_t> offset = std::nullopt);

}  // namespace sqf
