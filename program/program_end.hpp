#pragma once
// The error trap and the end of the program.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "errors/errors.hpp"
#include "io/standard_output.hpp"
#include "keys/key_source.hpp"
#include "screen/display.hpp"

namespace sqf {

// The program's exit statuses, one for each way a run ends.
namespace exit_status {
inline constexpr int completed = 0;  // an application written
inline constexpr int error = 1;      // the error exit or a fatal report
inline constexpr int usage = 2;      // a command line the program does not take
inline constexpr int abandoned = 3;  // an empty required answer: nothing of the run kept
inline constexpr int broken = 4;     // the break exit: what was typed so far kept
}  // namespace exit_status

// Thrown by the end of the program to unwind to main, which returns `status` (or, after a
// termination signal, dies by that signal once the console is handed back): the status that
// the end asked for, `error` after the error exit or a fatal report whatever it asked for.
struct ProgramEnd {
  int status = exit_status::completed;
  int signal = 0;
};

class ErrorTrap {
 public:
  enum class State { unarmed, armed, handling, ending };

  // The current error number that the break exit leaves: no message has it.
  static constexpr int break_number = 0x10000;

  // What the end of the program does to the world outside the trap.
  struct World {
    std::function<void()> close_files;                   // close_files() with no numbers
    std::function<bool()> console_both_ways;             // stdin the keyboard, stdout the screen
    std::function<void()> end_pause;                     // "Press any key..." and one key
    std::function<void()> restore_screen;                // back to the start-up screen
    std::function<void()> hand_back_terminal;            // the terminal as found at start
    std::function<void(std::string_view)> write_stdout;  // the report's byte-wise output
  };

  explicit ErrorTrap(World world) : world_(std::move(world)) {}

  void set_error_trap(std::function<void()> handler);
  // Ends the program: closes every file, the end pause when due, hands the console back.
  [[noreturn]] void end_program(int status = exit_status::completed);
  // The break exit, after line input has written "Ctrl-C!".
  [[noreturn]] void end_on_break();
  // The end after a termination signal: as the break exit, without the text and the pause.
  [[noreturn]] void end_on_signal(int signal);

  // Runs the form from the top level: a raised error goes to the handler while armed, to the
  // fatal report otherwise; whatever the handler or the end raises goes to the fatal report.
  // Returns how the program ended.
  ProgramEnd run(const std::function<void()>& form);

  State state() const { return state_; }
  int current_error() const { return current_error_; }
  // One line for the sysop naming the first error that ended the run ("" if none).
  const std::string& note() const { return note_; }
  // The number of the error that note() names (0 if none).
  int noted_error() const { return noted_error_; }

  // The fatal report's bytes for an error.
  static std::string fatal_report_text(const RuntimeError& error);

 private:
  [[noreturn]] void fatal_report(const RuntimeError& error);
  [[noreturn]] void finish();
  void remember(const RuntimeError& error);

  World world_;
  std::function<void()> handler_;
  State state_ = State::unarmed;
  int current_error_ = 0;
  int signal_ = 0;
  int status_ = exit_status::completed;
  std::string note_;
  int noted_error_ = 0;
};

// The end pause: "Press any key to return to DOS-", a short wait (`wait`, where the program
// waits for everything else), typed-ahead keys dropped, the screen shown, one key read.
void end_pause(StandardOutput& out, KeySource& keys, Display& display,
               const std::function<void(std::chrono::milliseconds)>& wait);

}  // namespace sqf
