#pragma once
// Standard output as the services see it.

#include <string_view>

namespace sqf {

// Standard output as the services write to it (the bell, "Ctrl-C!", reports). While it is
// the console the bytes are shown through the screen model at the cursor.
class StandardOutput {
 public:
  virtual ~StandardOutput() = default;
  virtual void write_stdout(std::string_view bytes) = 0;
  virtual bool is_console() const = 0;
};

}  // namespace sqf
