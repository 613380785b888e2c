#pragma once
// The error trap and the end of the program.

#include <functional>
#include <string>
#include <string_view>

#include "console/errors.hpp"

namespace sqf {

// Thrown by the end of the program to unwind to main, which returns `status` (or, after a
// termination signal, dies by that signal once everything is handed back).
struct ProgramEnd {
  int status = 0;
  int signal = 0;
};

class ErrorTrap {
 public:
  enum class State { unarmed, armed, handling, ending };

  // What the end of the program does to the world outside the trap.
  struct World {
    std::function<void()> close_files;          // close_files() with no numbers
    std::function<bool()> console_both_ways;    // stdin is the keyboard and stdout the screen
    std::function<void()> end_pause;            // "Press any key to return to DOS-" and a key
    std::function<void()> restore_screen;       // restore_screen when the screen was touched
    std::function<void()> restore_break;        // the console break setting found at start
    std::function<void(std::string_view)> write_stdout;  // byte-wise output for the report
    std::function<void(std::string_view)> note_stderr;   // one line for the sysop, after the end
  };

  explicit ErrorTrap(World world) : world_(std::move(world)) {}

  void set_error_trap(std::function<void()> handler);
  // Ends the program: closes every file, the end pause when due, hands the console back.
  [[noreturn]] void end_program();
  // The break exit, after line input has written "Ctrl-C!".
  [[noreturn]] void end_on_break();
  // The end after a termination signal: as the break exit, without the text and the pause.
  [[noreturn]] void end_on_signal(int signal);

  // Runs the form from the top level: a raised error goes to the handler while armed, to the
  // fatal report otherwise. Returns the ProgramEnd that ended the run.
  ProgramEnd run(const std::function<void()>& form);

  State state() const { return state_; }
  int current_error() const { return current_error_; }

 private:
  [[noreturn]] void fatal_report(const RuntimeError& error);
  [[noreturn]] void finish(int signal);

  World world_;
  std::function<void()> handler_;
  State state_ = State::unarmed;
  bool handling_ = false;
  int current_error_ = 0;
  std::string first_note_;
};

}  // namespace sqf
