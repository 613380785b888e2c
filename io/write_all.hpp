#pragma once
// The one loop that writes a whole buffer to a descriptor.

#include <sys/types.h>

#include <optional>
#include <string_view>

namespace sqf {

// Writes every byte, at `offset` when one is given (the descriptor's position stays), else
// where the descriptor stands. A write the system takes only in part is continued and EINTR
// retried; false, with errno set, on a failure. A write that takes nothing at all means the
// medium is full (ENOSPC).
bool write_all(int fd, std::string_view bytes, std::optional<off_t> offset = std::nullopt);

}  // namespace sqf
