#include "errors/system_errors.hpp"

#include <algorithm>
#include <array>
#include <cerrno>

#include "errors/errors.hpp"

namespace sqf {

namespace {

struct ErrnoRule {
  int code;                   // errno
  std::array<int, 6> number;  // by Doing: opening loading reading writing syncing deleting
};

// A missing title image (ENOENT while loading) is told from a missing folder by its caller.
constexpr std::array errno_rules{
    // code                  open load read write sync delete
    ErrnoRule{ENOENT, {{76, 53, 54, 75, 57, 53}}},       // missing folder; a match that vanished
    ErrnoRule{ENOTDIR, {{76, 76, 54, 75, 57, 53}}},      // a folder part that is not a folder
    ErrnoRule{ENOSPC, {{67, 53, 54, 61, 61, 75}}},       // no room for an entry; the medium is full
    ErrnoRule{EDQUOT, {{67, 53, 54, 61, 61, 75}}},       //
    ErrnoRule{EFBIG, {{75, 53, 54, 61, 61, 75}}},        // the file may grow no further
    ErrnoRule{EMFILE, {{67, 67, 54, 75, 57, 67}}},       // no descriptor left
    ErrnoRule{ENFILE, {{67, 67, 54, 75, 57, 67}}},       //
    ErrnoRule{EACCES, {{75, 75, 54, 75, 57, 75}}},       // refused
    ErrnoRule{EPERM, {{75, 75, 54, 75, 57, 75}}},        //
    ErrnoRule{EISDIR, {{75, 75, 54, 75, 57, 75}}},       // a folder of that name
    ErrnoRule{ENOMEM, {{75, 7, 54, 75, 57, 75}}},        // the system has no memory left
    ErrnoRule{EWOULDBLOCK, {{70, 53, 54, 70, 70, 70}}},  // another process holds a lock
    ErrnoRule{EROFS, {{70, 53, 54, 70, 70, 70}}},        // write-protected medium
    ErrnoRule{ENXIO, {{68, 68, 68, 68, 68, 68}}},        // the device does not exist
    ErrnoRule{ENODEV, {{68, 68, 68, 68, 68, 68}}},       //
    ErrnoRule{ENOMEDIUM, {{71, 71, 71, 71, 71, 71}}},    // no medium in the drive
    ErrnoRule{EMEDIUMTYPE, {{72, 72, 72, 72, 72, 72}}},  // a medium the drive cannot read
    ErrnoRule{EIO, {{57, 57, 57, 57, 57, 57}}},          // the device failed
};
// Anything else: a file that cannot be had, a title too short to read, a failed sync.
constexpr ErrnoRule any_other_failure{0, {{75, 53, 54, 75, 57, 75}}};

}  // namespace

int error_for_errno(int code, Doing doing) {
  const auto* rule = std::find_if(errno_rules.begin(), errno_rules.end(),
                                  [code](const ErrnoRule& r) { return r.code == code; });
  const ErrnoRule& r = rule == errno_rules.end() ? any_other_failure : *rule;
  return r.number[static_cast<unsigned>(doing)];
}

}  // namespace sqf
