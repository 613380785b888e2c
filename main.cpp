// sqf-app: the application form generator of the Silver Quill Federation.

#include <unistd.h>

#include <csignal>
#include <string>

#include "console/console.hpp"
#include "console/files.hpp"
#include "console/line_input.hpp"
#include "console/program_end.hpp"
#include "form/driver.hpp"

int main() {
  using namespace sqf;
  std::unique_ptr<Console> console = Console::open();
  Screen& screen = console->screen();
  Files files;
  ErrorTrap trap(ErrorTrap::World{
      .close_files = [&] { files.close_files(); },
      .console_both_ways =
          [&] { return console->stdin_is_console() && console->stdout_is_console(); },
      .end_pause = [&] { end_pause(*console, console->keys()); },
      .restore_screen =
          [&] {
            if (screen.touched()) screen.restore_screen();
          },
      .restore_break = [&] { console->hand_back(); },
      .write_stdout = [&](std::string_view bytes) { console->write_stdout(bytes); },
  });
  LineInput input(screen, console->keys(), *console, [&] { trap.end_on_break(); });
  form::Services services{screen, input, files, trap};

  const ProgramEnd end = trap.run([&] { form::run_form(services); });
  console->hand_back();
  if (!trap.note().empty()) {
    const std::string line = trap.note() + "\n";
    [[maybe_unused]] ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
  }
  if (end.signal != 0) {
    console.reset();
    std::signal(end.signal, SIG_DFL);
    std::raise(end.signal);
  }
  return end.status;
}
