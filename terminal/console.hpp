#pragma once
// The console as the program finds it at start: the terminal (or none), the keyboard,
// standard output, and the screen model that the presenter shows there.

#include <chrono>
#include <memory>
#include <string_view>

#include "charset/charset.hpp"
#include "io/standard_output.hpp"
#include "keys/key_source.hpp"
#include "screen/display.hpp"
#include "screen/screen.hpp"

namespace sqf {

class Console : public StandardOutput, public Display {
 public:
  // Records the console facts, switches the keyboard's break setting off (raw mode),
  // installs the signal handling. The console is the terminal on standard output, else on
  // standard input, else /dev/tty; with none the screen is virtual and grants 80 x 43.
  // `charset` chooses the terminal's character set (by the rules of charset/).
  static std::unique_ptr<Console> open(CharsetOption charset = CharsetOption::locale);
  ~Console() override;  // hands the terminal back if hand_back() did not run

  Screen& screen();
  KeySource& keys();
  bool stdin_is_console() const;   // standard input is the keyboard
  bool stdout_is_console() const;  // standard output is the screen

  // StandardOutput: while standard output is the console, the bytes are shown through the
  // screen model at the cursor and flushed at once; otherwise they go to it raw.
  void write_stdout(std::string_view bytes) override;
  bool is_console() const override { return stdout_is_console(); }

  // Display: shows the screen model on the terminal now, serving the signals that came.
  void show() override;
  // Waits that long in the event loop, serving signals on the way.
  void pause(std::chrono::milliseconds length);
  // Shows the final screen and restores the terminal exactly as found at start
  // (termios, main screen, autowrap, cursor shape and visibility). Idempotent.
  void hand_back();
  // The termination signal that arrived before the hand-back without being served (no wait
  // came after it), else 0: the caller ends by it once it has told what it has to tell.
  int unserved_termination() const;

  struct Impl;

 private:
  explicit Console(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace sqf
