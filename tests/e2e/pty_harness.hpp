#pragma once
// End-to-end harness: runs a program in a fresh pseudo-terminal (or with no terminal at all),
// feeds everything it writes into a libvterm terminal of the same size, and lets a test type
// keys, wait for what it expects to see, read cells back and collect the exit.

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace sqf::e2e {

using namespace std::chrono_literals;
using Deadline = std::chrono::milliseconds;
// Generous: the suite also runs under sanitizers on a loaded two-core machine.
inline constexpr Deadline default_deadline = 20s;

// A folder made fresh for one test and removed with everything in it afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The whole content of a file as bytes; nullopt when it cannot be read (missing).
std::optional<std::string> read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);
// Copies the built title image into a folder as SQF-APP.DAT.
void copy_title_image(const std::filesystem::path& folder);

// A terminal colour as libvterm holds it.
struct Colour {
  enum class Kind { default_colour, indexed, rgb };
  Kind kind = Kind::default_colour;
  int index = 0;  // palette index when indexed
  std::uint8_t red = 0, green = 0, blue = 0;
  static Colour palette(int index) { return {Kind::indexed, index}; }
  friend bool operator==(const Colour&, const Colour&) = default;
};
std::ostream& operator<<(std::ostream& out, const Colour& colour);

struct TermCell {
  char32_t code = U' ';  // an empty cell reads as a blank
  Colour fg;
  Colour bg;
  bool blink = false;
  bool reverse = false;
};

// The cursor's look as the terminal draws it (DECSCUSR).
enum class CursorShape { block, underline, bar };
std::ostream& operator<<(std::ostream& out, CursorShape shape);

struct Position {
  int row = 1;  // from 1, as the program counts
  int column = 1;
  friend bool operator==(const Position&, const Position&) = default;
};
std::ostream& operator<<(std::ostream& out, const Position& position);

// How a process ended: its exit status, or the signal that killed it.
struct Exit {
  int status = -1;
  int signal = 0;
  static Exit with_status(int status) { return {status, 0}; }
  static Exit by_signal(int signal) { return {-1, signal}; }
  friend bool operator==(const Exit&, const Exit&) = default;
};
std::ostream& operator<<(std::ostream& out, const Exit& exit);

// Every field that differs between two termios, named; empty when they are the same.
std::string termios_difference(const termios& before, const termios& after);

// Keys a test presses through the emulator, which encodes them as a terminal does
// (cursor keys follow the application-cursor mode the program has set, for example).
enum class Key {
  enter,
  tab,
  backspace,
  escape,
  up,
  down,
  left,
  right,
  insert,
  del,
  home,
  end,
  page_up,
  page_down,
  f1,
  f5,
  f12
};
enum Modifier : unsigned { no_modifier = 0, shift = 1, alt = 2, ctrl = 4 };

struct SessionOptions {
  std::vector<std::string> argv;  // empty: the program under test, no arguments
  std::filesystem::path folder;   // working folder; empty: the harness's own
  int columns = 80;
  int rows = 43;
  // The whole environment; the sanitizer option variables of the harness are passed on.
  std::vector<std::string> environment = {"TERM=xterm-256color", "LANG=C.UTF-8",
                                          "PATH=/usr/bin:/bin"};
  std::optional<std::filesystem::path> stdin_file;   // standard input from this file
  bool stdin_pipe = false;                           // standard input from a pipe: write_stdin
  std::optional<std::filesystem::path> stdout_file;  // standard output into this file
  std::optional<std::uint64_t> file_size_limit;      // RLIMIT_FSIZE in bytes, SIGXFSZ default
  // No terminal at all: standard input, output and error are files or pipes, and the
  // process is in a session of its own, so /dev/tty cannot be opened.
  bool no_terminal = false;
};

class Session {
 public:
  explicit Session(SessionOptions options);
  ~Session();  // kills a process that is still running
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Typing, as a terminal sends keys: "\r" Enter, "\x1b[D" Left, "\x03" Ctrl-C.
  void send(std::string_view bytes);
  void press(Key key, unsigned modifiers = no_modifier);
  void write_stdin(std::string_view bytes);
  void close_stdin();
  void signal(int number);
  // The terminal goes away (a dropped line): the master side is closed.
  void hang_up();
  // The terminal changes size: the pty's window size and the emulator's.
  void resize(int columns, int rows);

  // Polls the program's output until the predicate holds or the deadline passes.
  bool wait_for(const std::function<bool()>& predicate, Deadline deadline = default_deadline);
  // Row `row` starts with `text` (UTF-8) at column `column`.
  bool wait_for_text(int row, std::string_view text, int column = 1,
                     Deadline deadline = default_deadline);
  bool wait_for_cursor(Position position, Deadline deadline = default_deadline);
  std::optional<Exit> wait_exit(Deadline deadline = default_deadline);
  // Sends `key` again and again (a key typed too early may be discarded) until the process
  // has ended; then as wait_exit.
  std::optional<Exit> press_until_exit(std::string_view key = "x",
                                       Deadline deadline = default_deadline);
  bool running();

  // The emulated screen, rows and columns from 1.
  int columns() const { return columns_; }
  int rows() const { return rows_; }
  std::u32string row_codes(int row) const;  // every column
  std::string row_text(int row) const;      // UTF-8, blanks at the right end trimmed
  std::string text(int row, int column, int length) const;  // UTF-8, as it stands
  TermCell cell(int row, int column) const;
  Position cursor() const;
  bool cursor_visible() const { return cursor_visible_; }
  CursorShape cursor_shape() const { return cursor_shape_; }
  bool on_alternate_screen() const { return alternate_screen_; }
  int bells() const { return bells_; }
  // Whether the terminal, as the program left it, wraps text at the right edge (DECAWM):
  // found by writing two characters at the end of row 1, so only after the program's end.
  bool autowrap_left_on();
  // The screen as text with row numbers and the cursor, for failure messages.
  std::string dump() const;

  // Everything the program wrote to the terminal, its standard error and (with
  // no_terminal and no stdout_file) its standard output.
  const std::string& output() const { return output_; }
  std::size_t bytes_written() const { return output_.size(); }
  const std::string& stderr_text() const { return stderr_; }
  const std::string& stdout_text() const { return stdout_; }

  // The terminal's settings before the program started and now (the slave side stays open
  // while the program runs; after its end, the settings it left behind).
  const termios& termios_before() const { return termios_before_; }
  termios termios_now() const;
  pid_t pid() const { return pid_; }

  struct Emulator;
  struct ChildFds;

 private:
  void spawn(const SessionOptions& options);
  void open_terminal();
  void connect_stdin(const SessionOptions& options, ChildFds& child);
  void connect_stdout(const SessionOptions& options, ChildFds& child);
  void pump(int timeout_ms);
  void drain(int& fd, std::string& into, bool to_emulator);
  bool reap(bool block);
  void drain_after_exit();

  int columns_;
  int rows_;
  int master_ = -1;
  int slave_ = -1;
  int stdin_writer_ = -1;
  int stderr_reader_ = -1;
  int stdout_reader_ = -1;
  pid_t pid_ = -1;
  std::optional<Exit> exit_;
  termios termios_before_{};
  std::optional<termios> termios_after_;
  std::string output_;
  std::string stderr_;
  std::string stdout_;
  bool cursor_visible_ = true;
  CursorShape cursor_shape_ = CursorShape::block;
  bool alternate_screen_ = false;
  int bells_ = 0;
  std::unique_ptr<Emulator> emulator_;
};

// UTF-8 of one code point and of a run of them.
std::string utf8(char32_t code);
std::string utf8(std::u32string_view codes);

}  // namespace sqf::e2e
