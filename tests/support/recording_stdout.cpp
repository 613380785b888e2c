/*
 * Records each write in full, then mirrors it to the screen if there is one; bells are counted
 * from the record.
 */
#include "support/recording_stdout.hpp"

#include <algorithm>

namespace sqf::test {

void RecordingStdout::write_stdout(std::string_view bytes) {
  written += bytes;
  if (screen_ != nullptr) screen_->teletype(bytes);
}

int RecordingStdout::bells() const {
  return static_cast<int>(std::ranges::count(written, '\a'));
}

}  // namespace sqf::test
