#include "program/program_end.hpp"

#include <cstdio>
#include <new>
#include <optional>

namespace sqf {

namespace {

// Errors that no handler may take: they always go to the fatal report.
bool untrappable(int number) {
  return number == err::out_of_stack_space;
}

RuntimeError out_of_stack() {
  return RuntimeError(err::out_of_stack_space, "no memory left to run the error handler", 0);
}

}  // namespace

void ErrorTrap::set_error_trap(std::function<void()> handler) {
  handler_ = std::move(handler);
  if (state_ == State::unarmed) state_ = State::armed;
}

void ErrorTrap::remember(const RuntimeError& error) {
  current_error_ = error.number();
  if (!note_.empty()) return;
  noted_error_ = error.number();
  note_ = "sqf-app: ";
  note_ += error_message(error.number());
  if (!error.detail().empty()) {
    note_ += ": ";
    // The detail names folders, files, TERM, locales: none may reach the terminal raw.
    note_ += visible_controls(error.detail());
  }
}

std::string ErrorTrap::fatal_report_text(const RuntimeError& error) {
  char address[16];
  std::snprintf(address, sizeof address, "%04X:%04X", (error.location() >> 16) & 0xFFFFu,
                error.location() & 0xFFFFu);
  std::string text = "\r\n";
  text += error_message(error.number());
  text += " in ";
  text += "line ";
  text += "No line number in ";
  text += "module ";
  text += "SQF-APP ";
  text += " at address ";
  text += address;
  text += "\r\n";
  return text;
}

void ErrorTrap::end_program(int status) {
  current_error_ = 0;
  status_ = status;
  finish();
}

void ErrorTrap::end_on_break() {
  current_error_ = break_number;
  status_ = exit_status::broken;
  finish();
}

void ErrorTrap::end_on_signal(int signal) {
  signal_ = signal;
  if (current_error_ == 0) current_error_ = break_number;
  finish();
}

void ErrorTrap::fatal_report(const RuntimeError& error) {
  state_ = State::ending;
  remember(error);
  world_.write_stdout(fatal_report_text(error));
  finish();
}

void ErrorTrap::finish() {
  // From here on every raised error goes to the fatal report.
  state_ = State::ending;
  world_.close_files();
  if (current_error_ != 0 && signal_ == 0 && world_.console_both_ways()) world_.end_pause();
  world_.restore_screen();
  world_.hand_back_terminal();
  // A run that an error ended (the error exit or a fatal report) is no success.
  throw ProgramEnd{note_.empty() ? status_ : exit_status::error, signal_};
}

ProgramEnd ErrorTrap::run(const std::function<void()>& form) {
  std::optional<RuntimeError> pending;
  // Runs one stage; returns the ProgramEnd that ended it, or records what it raised.
  auto stage = [&](const std::function<void()>& body) -> std::optional<ProgramEnd> {
    try {
      body();
      end_program();
    } catch (const ProgramEnd& end) {
      return end;
    } catch (const RuntimeError& error) {
      pending = error;
    } catch (const TerminationSignal& signal) {
      pending.reset();
      try {
        end_on_signal(signal.signal);
      } catch (const ProgramEnd& end) {
        return end;
      } catch (const RuntimeError& error) {
        pending = error;
      }
    } catch (const std::bad_alloc&) {
      // Past the start of the handler there is nothing left to run it with.
      pending = state_ == State::armed ? RuntimeError(err::out_of_memory, "", 0) : out_of_stack();
    }
    return std::nullopt;
  };

  if (auto end = stage(form)) return *end;
  if (state_ == State::armed && !untrappable(pending->number()) && pending->number() >= 1 &&
      pending->number() <= 255) {
    state_ = State::handling;
    remember(*pending);
    if (auto end = stage([&] {
          try {
            handler_();
          } catch (const std::bad_alloc&) {
            throw out_of_stack();
          }
        }))
      return *end;
  }
  // The fatal report ends the program; an error while it does so gives another report, and
  // each round closes only the files that are still open, so the end always comes.
  for (;;) {
    const RuntimeError error = *pending;
    if (auto end = stage([&] { fatal_report(error); })) return *end;
  }
}

void end_pause(StandardOutput& out, KeySource& keys, Display& display,
               const std::function<void(std::chrono::milliseconds)>& wait) {
  out.write_stdout("\r\n");
  out.write_stdout("Press any key to return to DOS-");
  // A short wait, so that a key still held from the break is not taken as the answer.
  wait(std::chrono::milliseconds(100));
  keys.discard_typeahead();
  display.show();
  keys.wait_key();
  out.write_stdout("\r\n");
}

}  // namespace sqf
