// sqf-app: the application form generator of the Silver Quill Federation.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "charset/charset.hpp"
#include "editor/line_input.hpp"
#include "errors/system_errors.hpp"
#include "files/files.hpp"
#include "form/application_file.hpp"
#include "form/driver.hpp"
#include "form/settings.hpp"
#include "io/write_all.hpp"
#include "program/program_end.hpp"
#include "terminal/console.hpp"

namespace {

constexpr std::string_view usage_line =
    "Usage: sqf-app [--charset=utf-8|cp437|locale] [--help | --version]\n";

// What --help prints after the usage line.
constexpr std::string_view help =
    "\n"
    "Asks the questions of the Silver Quill Federation's application form on an\n"
    "80 x 43 colour text screen and appends the answers to the application file.\n"
    "\n"
    "Files, in the current folder:\n"
    "  SQF-APP.DAT  the title image, read at start; when the current folder has none,\n"
    "               the copy installed with the program\n"
    "  SQF-APP.APP  the application file; each completed run adds one application,\n"
    "               an abandoned run (empty required answer) takes back what it wrote\n"
    "\n"
    "Keys: Enter accepts a line; Left, Right, Home, End, Ctrl-Left, Ctrl-Right move;\n"
    "Backspace, Del, Ctrl-End, Esc erase; Ins switches overwrite/insert; Tab; Ctrl-T\n"
    "shows the key labels; Ctrl-C stops, keeping what was written.\n"
    "\n"
    "--charset=SET  the terminal's character set: utf-8, cp437 (code page 437), or\n"
    "               locale (the default): code page 437 where TERM names a PC ANSI\n"
    "               terminal, else the locale's set (UTF-8 in the C locale)\n"
    "\n"
    "More: man sqf-app, and the README, ";

// A standard descriptor left closed would be taken by the first file or pipe opened, which
// would then be read as the keyboard or written as the screen: each closed one is
// /dev/null instead (a closed standard input is so an empty one).
void open_closed_standard_descriptors() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor: this one, as those below it are open.
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

// Nothing is left to tell about a standard error that takes nothing.
void write_text(int fd, std::string_view text) {
  static_cast<void>(sqf::write_all(fd, text));
}

// The answer to --help or --version: status 0 once standard output has taken it whole,
// else the error status with a note on standard error.
int answer_on_stdout(std::string_view text, std::string_view what) {
  const sqf::WriteOutcome written = sqf::write_all(STDOUT_FILENO, text);
  if (written) return 0;
  write_text(STDERR_FILENO, "sqf-app: " +
                                std::string(sqf::error_message(
                                    sqf::error_for_errno(written.error, sqf::Doing::writing))) +
                                ": standard output did not take the " + std::string(what) + " (" +
                                std::strerror(written.error) + ")\n");
  return sqf::exit_status::error;
}

// Refuses the command line with a usage message on standard error.
int usage_error(const std::string& what) {
  write_text(STDERR_FILENO, "sqf-app: " + what + "\n" + std::string(usage_line) +
                                "Try 'sqf-app --help' for more.\n");
  return sqf::exit_status::usage;
}

struct CommandLine {
  std::optional<int> answered;  // the status when the form is not to run
  sqf::CharsetOption charset = sqf::CharsetOption::locale;
};

// Answers the command line before the terminal is touched: --help and --version on standard
// output (status 0), anything else a usage message on standard error (the usage status).
// --charset=SET chooses the terminal's character set (the last one given counts).
CommandLine read_command_line(int argc, char** argv) {
  constexpr std::string_view charset_option = "--charset=";
  CommandLine line;
  std::string_view answer;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "--version") {
      if (answer.empty()) answer = arg;
    } else if (arg.starts_with(charset_option)) {
      const std::string_view name = arg.substr(charset_option.size());
      const auto option = sqf::parse_charset_option(name);
      if (!option)
        return {usage_error("unknown character set '" + sqf::visible_controls(name) +
                            "' (--charset takes utf-8, cp437 or locale)"),
                line.charset};
      line.charset = *option;
    } else {
      return {usage_error("unknown argument '" + sqf::visible_controls(arg) + "'"), line.charset};
    }
  }
  if (answer == "--help") {
    line.answered = answer_on_stdout(
        std::string(usage_line) + std::string(help) + std::string(sqf::settings::readme) + "\n",
        "help");
  } else if (answer == "--version") {
    line.answered =
        answer_on_stdout("sqf-app " + std::string(sqf::settings::version) + "\n", "version");
  }
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace sqf;
  open_closed_standard_descriptors();
  // A write to a pipe nobody reads (standard output or error, to the end) fails like any
  // other write: the run still closes its files, restores the terminal and sets its status.
  std::signal(SIGPIPE, SIG_IGN);
  const CommandLine line = read_command_line(argc, argv);
  if (line.answered) return *line.answered;
  std::unique_ptr<Console> console = Console::open(line.charset);
  Screen& screen = console->screen();
  Files files;
  form::Progress progress;
  ErrorTrap trap(ErrorTrap::World{
      .close_files = [&] { form::close_files_at_end(files, progress); },
      .console_both_ways =
          [&] { return console->stdin_is_console() && console->stdout_is_console(); },
      .end_pause =
          [&] {
            end_pause(*console, console->keys(), *console,
                      [&](std::chrono::milliseconds length) { console->pause(length); });
          },
      .restore_screen =
          [&] {
            if (screen.touched()) screen.restore_screen();
          },
      .hand_back_terminal = [&] { console->hand_back(); },
      .write_stdout = [&](std::string_view bytes) { console->write_stdout(bytes); },
  });
  LineInput input(screen, console->keys(), *console, *console, [&] { trap.end_on_break(); });
  // The install's folders come from the build, per program: the tests' copy looks in the
  // build tree, so that an installed copy never stands in for a title image they took away.
  form::Services services{
      screen, input, files, trap, {SQF_DATA_FOLDER, SQF_DATA_FOLDER_FROM_PROGRAM}, progress};

  const ProgramEnd end = trap.run([&] { form::run_form(services); });
  console->hand_back();
  // What ended the run, then what it left in the application file.
  std::string notes;
  if (!trap.note().empty()) notes += trap.note() + "\n";
  if (const std::string note = progress.end_note(trap.noted_error() == err::input_past_end);
      !note.empty())
    notes += note + "\n";
  write_text(STDERR_FILENO, notes);
  const int signal = end.signal != 0 ? end.signal : console->unserved_termination();
  if (signal != 0) {
    console.reset();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
  return end.status;
}
