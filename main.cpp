// sqf-app: the application form generator of the Silver Quill Federation.

#include <unistd.h>

#include <csignal>
#include <string>

#include "editor/line_input.hpp"
#include "files/files.hpp"
#include "form/driver.hpp"
#include "form/settings.hpp"
#include "program/program_end.hpp"
#include "terminal/console.hpp"

namespace {

constexpr std::string_view usage =
    "Usage: sqf-app [--help | --version]\n"
    "\n"
    "Asks the questions of the Silver Quill Federation's application form on an\n"
    "80 x 43 colour text screen and appends the answers to the application file.\n"
    "\n"
    "Files, in the current folder:\n"
    "  SQF-APP.DAT  the title image, read at start (required)\n"
    "  SQF-APP.APP  the application file; each completed run adds one application,\n"
    "               an abandoned run (empty required answer) deletes it\n"
    "\n"
    "Keys: Enter accepts a line; Left, Right, Home, End, Ctrl-Left, Ctrl-Right move;\n"
    "Backspace, Del, Ctrl-End, Esc erase; Ins switches overwrite/insert; Tab; Ctrl-T\n"
    "shows the key labels; Ctrl-C stops, keeping what was written.\n"
    "\n"
    "More: man sqf-app, and the README.\n";

// Answers --help and --version before the terminal is touched; other arguments are ignored.
bool answered_option(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::string text;
    if (arg == "--help") {
      text = usage;
    } else if (arg == "--version") {
      text = "sqf-app " + std::string(sqf::settings::version) + "\n";
    } else {
      continue;
    }
    [[maybe_unused]] ssize_t ignored = write(STDOUT_FILENO, text.data(), text.size());
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace sqf;
  if (answered_option(argc, argv)) return 0;
  std::unique_ptr<Console> console = Console::open();
  Screen& screen = console->screen();
  Files files;
  ErrorTrap trap(ErrorTrap::World{
      .close_files = [&] { files.close_files(); },
      .console_both_ways =
          [&] { return console->stdin_is_console() && console->stdout_is_console(); },
      .end_pause =
          [&] {
            end_pause(*console, console->keys(),
                      [&](std::chrono::milliseconds length) { console->pause(length); });
          },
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
