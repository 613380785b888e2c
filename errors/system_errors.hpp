#pragma once
// How the system's failure reports (errno) become error numbers: one table for every
// service that touches files.

namespace sqf {

// What was being done when the system refused.
enum class Doing : unsigned char {
  opening,   // open or create a sequential file, the read at open
  loading,   // open the title image
  reading,   // read the title image
  writing,   // a buffer write, and the close of the descriptor
  syncing,   // the sync before a close
  deleting,  // the removal of one file
};

// The error number for errno `code` met while doing `doing`.
int error_for_errno(int code, Doing doing);

}  // namespace sqf
