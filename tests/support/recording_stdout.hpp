#pragma once
// Standard output while it is the console, for tests on the screen model.

#include <string>
#include <string_view>

#include "io/standard_output.hpp"
#include "keys/key_source.hpp"
#include "screen/screen.hpp"

namespace sqf::test {

// Keeps every byte written, and shows it through the screen model at the cursor when it has
// one.
class RecordingStdout : public StandardOutput {
 public:
  RecordingStdout() = default;
  explicit RecordingStdout(Screen& screen) : screen_(&screen) {}

  void write_stdout(std::string_view bytes) override;
  bool is_console() const override { return true; }
  int bells() const;

  std::string written;

 private:
  Screen* screen_ = nullptr;
};

}  // namespace sqf::test
