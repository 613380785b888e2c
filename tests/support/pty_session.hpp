#pragma once
// A program in a fresh pseudo-terminal (or with no terminal at all): everything it writes is
// fed into a libvterm screen of the same size, and the caller types keys, waits for what it
// expects to see, reads cells back, sends signals and collects the exit. The end-to-end tests
// run the real program in it, the benchmark the program and its peers.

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

#include "support/vterm_screen.hpp"

namespace sqf::test {

using namespace std::chrono_literals;
using Deadline = std::chrono::milliseconds;
// Generous: the suite also runs under sanitizers on a loaded two-core machine.
inline constexpr Deadline default_deadline = 20s;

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

// A file descriptor, closed with its owner.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1);
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// A pseudo-terminal pair of a given size, for a test that is the terminal itself: it writes
// keys to the master and reads the output there, and uses the slave in its own process or
// in a child it forks. Both ends stay closed when no pseudo-terminal can be had.
struct Pty {
  Pty(int columns, int rows);
  // Reads the output into `output` until `until` holds, the deadline passes or the slave
  // side has gone.
  bool read_until(const std::function<bool(const std::string&)>& until,
                  Deadline deadline = default_deadline);
  // Reads what arrives within a short while.
  void drain_once();

  Fd master;
  Fd slave;
  std::string output;
};

struct SessionOptions {
  std::vector<std::string> argv;  // empty: the program under test, no arguments
  std::filesystem::path folder;   // working folder; empty: the caller's own
  int columns = 80;
  int rows = 43;
  // The whole environment; the caller's sanitizer option variables are passed on unless it
  // names them.
  std::vector<std::string> environment = {"TERM=xterm-256color", "LANG=C.UTF-8",
                                          "PATH=/usr/bin:/bin"};
  std::optional<std::filesystem::path> stdin_file;   // standard input from this file
  bool stdin_pipe = false;                           // standard input from a pipe: write_stdin
  bool stdin_closed = false;                         // started with standard input closed
  std::optional<std::filesystem::path> stdout_file;  // standard output into this file
  // Standard output a pipe that is full from the start and never read.
  bool stdout_full_pipe = false;
  std::optional<std::uint64_t> file_size_limit;  // RLIMIT_FSIZE in bytes, SIGXFSZ default
  // No terminal at all: standard input, output and error are files or pipes, and the
  // process is in a session of its own, so /dev/tty cannot be opened.
  bool no_terminal = false;
  // Standard error on the terminal too, as a shell leaves it (readline draws there); else it
  // is a pipe of its own, kept apart from the screen.
  bool stderr_on_terminal = false;
  // The longest a wait sleeps before it looks at its condition again: a condition may change
  // without any output (the terminal's modes, for example).
  Deadline wait_slice = 50ms;
  // Sees every chunk of bytes, as it goes: '>' written to the terminal (keys and the
  // emulator's replies), '<' read from it.
  std::function<void(char direction, std::string_view bytes)> trace;
  // PuTTY's ways on top of libvterm's: its answer to the secondary device-attributes query
  // (CSI > 0;136;0 c), and Ctrl with an arrow sent as that arrow in the other cursor-key
  // mode's form (SS3 while the cursor keys are normal, CSI while they are application keys).
  bool putty_answer = false;
  bool putty_arrows = false;
  // How the terminal answers the program's queries: as libvterm does (each as it comes),
  // not at all, only the primary device attributes as the Linux console does (CSI ? 6 c),
  // every answer gathered up to the primary one's into one write, or one byte a write.
  enum class Answers { emulator, none, primary_only, one_write, byte_by_byte };
  Answers answers = Answers::emulator;
  // The cursor style (DECSCUSR 0-6) the terminal shows when the program starts.
  std::optional<int> cursor_style;
  // The character set the terminal takes, as an iconv name ("IBM437", "ISO-8859-1"); empty
  // for UTF-8. Keys typed with send() are bytes of that set.
  std::string terminal_charset;
};

class Session {
 public:
  explicit Session(SessionOptions options);
  ~Session();  // kills a process that is still running
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Typing, as a terminal sends keys: "\r" Enter, "\x1b[D" Left, "\x03" Ctrl-C.
  void send(std::string_view bytes);
  void press(TermKey key, unsigned modifiers = no_modifier);
  void write_stdin(std::string_view bytes);
  void close_stdin();
  void signal(int number);
  // The terminal goes away (a dropped line): the master side is closed.
  void hang_up();
  // The terminal changes size: the pty's window size and the emulator's.
  void resize(int columns, int rows);

  // Waits up to `timeout` for output and reads what there is; whether the terminal gave any.
  bool read_for(Deadline timeout);
  // Reads until `quiet` passes without a byte from the terminal (or the deadline passes).
  void wait_quiet(Deadline quiet, Deadline deadline = default_deadline);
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
  const VtermScreen& screen() const { return screen_; }
  int columns() const { return screen_.columns(); }
  int rows() const { return screen_.rows(); }
  std::u32string row_codes(int row) const { return screen_.row_codes(row); }
  std::string row_text(int row) const { return screen_.row_text(row); }
  std::string text(int row, int column, int length) const {
    return screen_.text(row, column, length);
  }
  TermCell cell(int row, int column) const { return screen_.cell(row, column); }
  Position cursor() const { return screen_.cursor(); }
  bool cursor_visible() const { return screen_.cursor_visible(); }
  CursorLook cursor_shape() const { return screen_.cursor_shape(); }
  bool on_alternate_screen() const { return screen_.on_alternate_screen(); }
  int bells() const { return screen_.bells(); }
  // Whether the terminal, as the program left it, wraps text at the right edge (DECAWM):
  // found by writing two characters at the end of row 1, so only after the program's end.
  bool autowrap_left_on();
  // The screen as text with row numbers and the cursor, and standard error, for failure
  // messages.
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
  // Just before the fork, and the read that brought the terminal's last byte.
  std::chrono::steady_clock::time_point started_at() const { return started_at_; }
  std::chrono::steady_clock::time_point last_output_at() const { return last_output_at_; }

  struct ChildFds;

 private:
  void spawn(const SessionOptions& options);
  void open_terminal();
  void connect_stdin(const SessionOptions& options, ChildFds& child);
  void connect_stdout(const SessionOptions& options, ChildFds& child);
  void write_terminal(std::string_view bytes);
  void answer(std::string_view bytes);  // an answer of the emulator to the program's query
  void pump(int timeout_ms);
  void drain(Fd& fd, std::string& into, bool to_emulator);
  bool reap(bool block);
  void drain_after_exit();

  Fd master_;
  Fd slave_;
  Fd stdin_writer_;
  Fd stderr_reader_;
  Fd stdout_reader_;
  Fd stdout_unread_;  // the read end of a full standard output, held and never read
  pid_t pid_ = -1;
  std::optional<Exit> exit_;
  termios termios_before_{};
  std::optional<termios> termios_after_;
  std::string output_;
  std::string stderr_;
  std::string stdout_;
  std::chrono::steady_clock::time_point started_at_;
  std::chrono::steady_clock::time_point last_output_at_;
  Deadline wait_slice_;
  std::function<void(char, std::string_view)> trace_;
  bool putty_answer_;
  bool putty_arrows_;
  SessionOptions::Answers answers_;
  bool feeding_ = false;  // the emulator reads the program's output: its bytes are answers
  std::string held_;      // answers gathered for one write
  std::string* captured_ = nullptr;  // the emulator's bytes go here rather than to the program
  VtermScreen screen_;
};

}  // namespace sqf::test
