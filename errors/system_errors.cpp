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

// Short names of the error table's numbers (errors.hpp), so that a rule stays one row.
constexpr int no_path = err::path_not_found, no_file = err::file_not_found,
              mode = err::bad_file_mode, access = err::path_file_access_error,
              io = err::device_io_error, full = err::disk_full, files = err::too_many_files,
              memory = err::out_of_memory, denied = err::permission_denied,
              device = err::device_unavailable, absent = err::disk_not_ready,
              media = err::disk_media_error;

// A missing title image (ENOENT while loading) is told from a missing folder by its caller.
// clang-format off
constexpr std::array errno_rules{
    // code                    open     load     read    write   sync    delete
    ErrnoRule{ENOENT,      {{no_path, no_file, mode,   access, io,     no_file}}},  // missing folder; a match that vanished
    ErrnoRule{ENOTDIR,     {{no_path, no_path, mode,   access, io,     no_file}}},  // a folder part that is not a folder
    ErrnoRule{ENOSPC,      {{files,   no_file, mode,   full,   full,   access}}},   // no room for an entry; the medium is full
    ErrnoRule{EDQUOT,      {{files,   no_file, mode,   full,   full,   access}}},   //
    ErrnoRule{EFBIG,       {{access,  no_file, mode,   full,   full,   access}}},   // the file may grow no further
    ErrnoRule{EMFILE,      {{files,   files,   mode,   access, io,     files}}},    // no descriptor left
    ErrnoRule{ENFILE,      {{files,   files,   mode,   access, io,     files}}},    //
    ErrnoRule{EACCES,      {{access,  access,  mode,   access, io,     access}}},   // refused
    ErrnoRule{EPERM,       {{access,  access,  mode,   access, io,     access}}},   //
    ErrnoRule{EISDIR,      {{access,  access,  mode,   access, io,     access}}},   // a folder of that name
    ErrnoRule{ENOMEM,      {{access,  memory,  mode,   access, io,     access}}},   // the system has no memory left
    ErrnoRule{EWOULDBLOCK, {{denied,  no_file, mode,   denied, denied, denied}}},   // another process holds a lock
    ErrnoRule{EROFS,       {{denied,  no_file, mode,   denied, denied, denied}}},   // write-protected medium
    ErrnoRule{ENXIO,       {{device,  device,  device, device, device, device}}},   // the device does not exist
    ErrnoRule{ENODEV,      {{device,  device,  device, device, device, device}}},   //
    ErrnoRule{ENOMEDIUM,   {{absent,  absent,  absent, absent, absent, absent}}},   // no medium in the drive
    ErrnoRule{EMEDIUMTYPE, {{media,   media,   media,  media,  media,  media}}},    // a medium the drive cannot read
    ErrnoRule{EIO,         {{io,      io,      io,     io,     io,     io}}},       // the device failed
};
// clang-format on
// Anything else: a file that cannot be had, a title too short to read, a failed sync.
constexpr ErrnoRule any_other_failure{0, {{access, no_file, mode, access, io, access}}};

}  // namespace

int error_for_errno(int code, Doing doing) {
  const auto* rule = std::find_if(errno_rules.begin(), errno_rules.end(),
                                  [code](const ErrnoRule& r) { return r.code == code; });
  const ErrnoRule& r = rule == errno_rules.end() ? any_other_failure : *rule;
  return r.number[static_cast<unsigned>(doing)];
}

}  // namespace sqf
