/*
 * Runs a program on a pseudo-terminal or on pipes and plays the terminal for it. After the fork,
 * output moves only when a caller waits or polls: pump waits for input, drain stores the bytes and
 * feeds those from the master to the emulated screen, and the emulator's replies go back through
 * the master. Collecting the exit also saves the final termios and closes the slave, so that the
 * rest of the output can be read up to its end. wait_for joins these steps in one loop, on which
 * the waits for text, cursor and exit are built.
 */
#include "support/pty_session.hpp"

#include "support/prerequisites.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "io/write_all.hpp"

namespace sqf::test {
namespace {

// Reads errno, so call it straight after the failing call, before anything else can change it.
[[noreturn]] void fail_system(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

void write_or_fail(int fd, std::string_view bytes) {
  if (!write_all(fd, bytes)) fail_system("write");
}

// The mode 0644 counts only when flags hold O_CREAT. Close-on-exec keeps the original descriptor
// out of the program, which gets a dup2 copy instead.
int open_or_fail(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) fail_system(path.c_str());
  return fd;
}

std::array<int, 2> pipe_or_fail() {
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) fail_system("pipe2");
  return ends;
}

void set_nonblocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// The sanitizers read their options from the environment; a test run under them passes
// its own on to the program.
constexpr std::array passed_on = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};

// An entry the test gave itself wins over the caller's, even when its value is empty.
std::vector<std::string> full_environment(std::vector<std::string> environment) {
  for (const char* name : passed_on) {
    const std::string entry = std::string(name) + "=";
    const bool given = std::ranges::any_of(
        environment, [&](const std::string& e) { return e.starts_with(entry); });
    if (const char* value = std::getenv(name); value && !given)
      environment.push_back(entry + value);
  }
  return environment;
}

// The pointers lead into the strings' own buffers, so the vector must outlive them and stay
// unchanged until execve. The null at the end is how execve finds the end of the list.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

// Where the child's standard streams come from, prepared before the fork. Descriptors
// opened only for the child are closed in the parent once it has forked (or failed to).
struct Session::ChildFds {
  // Still -1 at the fork means that the program starts with standard input closed.
  int in = -1;
  int out = -1;
  int err = -1;
  int controlling = -1;  // the pty slave to make the controlling terminal
  // Only what own() has recorded is closed here. The slave is left out because the session keeps
  // it open until the program has ended.
  std::vector<int> owned;

  ChildFds() = default;
  ChildFds(const ChildFds&) = delete;
  ChildFds& operator=(const ChildFds&) = delete;
  ~ChildFds() {
    for (int fd : owned) ::close(fd);
  }
  int own(int fd) {
    owned.push_back(fd);
    return fd;
  }
};

namespace {

// Runs in the child and never returns: it ends in execve or _exit, so neither the destructors nor
// the exit handlers copied from the test process run there.
[[noreturn]] void exec_child(const Session::ChildFds& fds, const SessionOptions& options,
                             char** argv, char** envp) {
  ::setsid();
  // Only a session leader without a controlling terminal can take one, so setsid has to come
  // first.
  if (fds.controlling >= 0) ::ioctl(fds.controlling, TIOCSCTTY, 0);
  if (fds.in >= 0) ::dup2(fds.in, 0);
  ::dup2(fds.out, 1);
  ::dup2(fds.err, 2);
  // With descriptor 0 free, the first file the program opens will get that number.
  if (fds.in < 0) ::close(0);
  ::close_range(3, ~0U, 0);
  // The folder changes before execve, so a relative argv[0] is looked up from the new folder.
  // Status 126 marks a failed chdir, 127 a failed execve.
  if (!options.folder.empty() && ::chdir(options.folder.c_str()) != 0) ::_exit(126);
  // Blocked and ignored signals survive an exec. The session's constructor ignores SIGPIPE, for
  // one, and the program would inherit that without this reset.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ}) ::signal(sig, SIG_DFL);
  const rlimit no_core{0, 0};  // a test that kills the program wants no core file
  ::setrlimit(RLIMIT_CORE, &no_core);
  // SIGXFSZ stays at its default action, as a shell starts programs under `ulimit -f`.
  if (options.file_size_limit) {
    const rlimit limit{*options.file_size_limit, *options.file_size_limit};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ::execve(argv[0], argv, envp);
  ::_exit(127);
}

}  // namespace

// ---- descriptors and pseudo-terminal pairs ----

void Fd::reset(int fd) {
  // The old descriptor is closed before the new one is stored, so fd must not be the one already
  // held.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Pty::Pty(int columns, int rows) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  int m = -1, s = -1;
  // On failure both ends stay at -1, and callers find out by testing master.
  if (::openpty(&m, &s, nullptr, nullptr, &size) == 0) master.reset(m), slave.reset(s);
}

// The condition is tested before each read, so output gathered earlier can satisfy it at once.
// Polling in slices of 50 ms bounds how late the deadline is noticed.
bool Pty::read_until(const std::function<bool(const std::string&)>& until, Deadline deadline) {
  const auto give_up = std::chrono::steady_clock::now() + deadline;
  while (!until(output)) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    pollfd p{master.get(), POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      char buffer[4096];
      const ssize_t n = ::read(master.get(), buffer, sizeof buffer);
      if (n > 0) output.append(buffer, static_cast<std::size_t>(n));
      // The end comes only when no process holds the slave open, this object's own slave included.
      // The condition was last tested before this read, so it gets a final look.
      if (n <= 0) return until(output);
    }
  }
  return true;
}

void Pty::drain_once() {
  pollfd p{master.get(), POLLIN, 0};
  if (::poll(&p, 1, 20) > 0) {
    char buffer[4096];
    const ssize_t n = ::read(master.get(), buffer, sizeof buffer);
    if (n > 0) output.append(buffer, static_cast<std::size_t>(n));
  }
}

// ---- printing ----

std::ostream& operator<<(std::ostream& out, const Exit& exit) {
  if (exit.signal != 0) return out << "killed by signal " << exit.signal;
  return out << "exit status " << exit.status;
}

// ---- termios ----

namespace {

template <typename T>
void compare_field(std::ostringstream& out, const char* name, T before, T after) {
  if (before != after)
    out << name << ": " << std::hex << before << " -> " << after << std::dec << "; ";
}

}  // namespace

std::string termios_difference(const termios& before, const termios& after) {
  std::ostringstream out;
  compare_field(out, "c_iflag", before.c_iflag, after.c_iflag);
  compare_field(out, "c_oflag", before.c_oflag, after.c_oflag);
  compare_field(out, "c_cflag", before.c_cflag, after.c_cflag);
  compare_field(out, "c_lflag", before.c_lflag, after.c_lflag);
  // cc_t is an unsigned char, which a stream prints as a character, hence int. A c_cc[0] going
  // from 3 to 28 reads "c_cc[0]: 3 -> 1c; ", in hex.
  compare_field(out, "c_line", int(before.c_line), int(after.c_line));
  for (std::size_t i = 0; i < NCCS; ++i) {
    const std::string name = "c_cc[" + std::to_string(i) + "]";
    compare_field(out, name.c_str(), int(before.c_cc[i]), int(after.c_cc[i]));
  }
  compare_field(out, "input speed", cfgetispeed(&before), cfgetispeed(&after));
  compare_field(out, "output speed", cfgetospeed(&before), cfgetospeed(&after));
  return out.str();
}

// ---- the session ----

Session::Session(SessionOptions options)
    : wait_slice_(options.wait_slice),
      trace_(std::move(options.trace)),
      putty_answer_(options.putty_answer),
      putty_arrows_(options.putty_arrows),
      answers_(options.answers),
      screen_(options.columns, options.rows) {
  ::signal(SIGPIPE, SIG_IGN);  // a program that has ended must not kill the test
  if (!options.terminal_charset.empty()) screen_.set_charset(options.terminal_charset);
  // The terminal's replies (to a cursor position report, for example) go back as input.
  screen_.on_reply([this](std::string_view bytes) {
    // press() sets this while it wants a key's bytes for itself; they must not reach the program
    // yet.
    if (captured_ != nullptr) {
      captured_->append(bytes);
      return;
    }
    // The answer is swapped before answer() sees it, so the chosen way of answering applies to the
    // replacement as well.
    if (putty_answer_ && bytes.starts_with("\x1b[>") && bytes.ends_with('c'))
      bytes = "\x1b[>0;136;0c";
    // Bytes that arise while program output is being fed are answers to queries. Others come from
    // keys and are written unchanged.
    if (feeding_) {
      answer(bytes);
    } else if (master_) {
      write_terminal(bytes);
    }
  });
  // This goes to the emulator alone and never appears in output(). A style of 4 feeds ESC [4 q.
  if (options.cursor_style) screen_.feed("\x1b[" + std::to_string(*options.cursor_style) + " q");
  // A program whose TERM names no entry would run on the plain ANSI description and fail
  // the test for a reason that its output does not name.
  for (const std::string& e : options.environment)
    if (e.starts_with("TERM=") && e.size() > 5 &&
        !has_terminfo_entry(e.substr(5), options.environment))
      throw std::runtime_error(missing_entry_line(e.substr(5)));
  spawn(options);
}

Session::~Session() {
  // Once the exit is collected the pid may belong to another process, so it is no longer
  // signalled. SIGKILL cannot be caught, so the blocking wait after it ends.
  if (pid_ > 0 && !exit_) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
}

void Session::open_terminal() {
  // The window has its size before the fork, so the program's first look at it agrees with the
  // emulator.
  Pty pty(screen_.columns(), screen_.rows());
  if (!pty.master) fail_system("openpty");
  master_ = std::move(pty.master);
  slave_ = std::move(pty.slave);
  ::fcntl(master_.get(), F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_.get(), F_SETFD, FD_CLOEXEC);
  // drain() reads until EAGAIN and would hang on a blocking master.
  set_nonblocking(master_.get());
  if (::tcgetattr(slave_.get(), &termios_before_) != 0) fail_system("tcgetattr");
}

// The first source that applies wins: file, pipe, then /dev/null without a terminal. With none of
// them the slave set by spawn() stays.
void Session::connect_stdin(const SessionOptions& options, ChildFds& child) {
  if (options.stdin_file) {
    child.in = child.own(open_or_fail(*options.stdin_file, O_RDONLY));
  } else if (options.stdin_pipe) {
    const auto ends = pipe_or_fail();
    child.in = child.own(ends[0]);
    stdin_writer_.reset(ends[1]);
  } else if (options.no_terminal) {
    child.in = child.own(open_or_fail("/dev/null", O_RDONLY));
  }
  // This overrides whatever was chosen above; a descriptor opened there is still in owned and gets
  // closed.
  if (options.stdin_closed) child.in = -1;
}

void Session::connect_stdout(const SessionOptions& options, ChildFds& child) {
  if (options.stdout_file) {
    child.out = child.own(open_or_fail(*options.stdout_file, O_WRONLY | O_CREAT | O_TRUNC));
  } else if (options.stdout_full_pipe) {
    const auto ends = pipe_or_fail();
    // The read end has to stay open: without a reader, writes would fail with EPIPE rather than
    // block.
    stdout_unread_.reset(ends[0]);
    child.out = child.own(ends[1]);
    // Filled to the brim, then blocking again, as a shell's pipe is.
    set_nonblocking(ends[1]);
    const std::string block(4096, 'x');
    // The loop ends when a write fails with EAGAIN. A pipe of 65536 bytes takes 16 blocks, and the
    // 17th fails.
    while (::write(ends[1], block.data(), block.size()) > 0) {
    }
    ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) & ~O_NONBLOCK);
  } else if (options.no_terminal) {
    const auto ends = pipe_or_fail();
    stdout_reader_.reset(ends[0]);
    child.out = child.own(ends[1]);
    set_nonblocking(stdout_reader_.get());
  }
  if (options.stderr_on_terminal && !options.no_terminal) {
    // The slave belongs to the session, so it is not passed to own().
    child.err = slave_.get();
    return;
  }
  const auto err = pipe_or_fail();
  stderr_reader_.reset(err[0]);
  child.err = child.own(err[1]);
  set_nonblocking(stderr_reader_.get());
}

void Session::spawn(const SessionOptions& options) {
  std::vector<std::string> argv = options.argv;
  if (argv.empty()) argv.push_back(SQF_APP_PATH);
  std::vector<std::string> environment = full_environment(options.environment);
  // Built before the fork from argv and environment, which must not change from here on.
  std::vector<char*> c_argv = c_strings(argv);
  std::vector<char*> c_envp = c_strings(environment);

  ChildFds child;
  if (!options.no_terminal) {
    open_terminal();
    // The connect calls below may replace in and out, but controlling stays, so a program with
    // redirected streams can still open /dev/tty.
    child.in = child.out = child.controlling = slave_.get();
  }
  connect_stdin(options, child);
  connect_stdout(options, child);
  started_at_ = std::chrono::steady_clock::now();
  pid_ = ::fork();
  if (pid_ < 0) fail_system("fork");
  // Only the parent gets past this line. Leaving the function closes its copies of the child's
  // pipe ends; if they stayed open, the readers would never see the end of the output.
  if (pid_ == 0) exec_child(child, options, c_argv.data(), c_envp.data());
}

void Session::send(std::string_view bytes) {
  // A missing terminal counts as misuse while no exit has been collected, and that includes the
  // time after hang_up().
  if (!master_ && !exit_) throw std::logic_error("send: the session has no terminal");
  // Keys typed at a program that has gone are lost, as on a real terminal; the test's next
  // wait reports what it sees.
  if (master_ && !exit_) write_terminal(bytes);
}

void Session::answer(std::string_view bytes) {
  using Answers = SessionOptions::Answers;
  // Only the primary device attributes start with CSI ? and end in c; a secondary answer starts
  // with CSI > and is not taken for one.
  const bool primary = bytes.starts_with("\x1b[?") && bytes.ends_with('c');
  switch (answers_) {
    case Answers::emulator:
      break;
    case Answers::none:
      return;
    case Answers::primary_only:
      if (!primary) return;
      bytes = "\x1b[?6c";
      break;
    case Answers::one_write:
      // Answers pile up until the primary one arrives. A secondary answer followed by a primary
      // one thus leaves as a single write, in that order.
      held_ += bytes;
      if (!primary) return;
      bytes = held_;
      break;
    case Answers::byte_by_byte:
      // A slow line: each byte its own write, a little apart, so that each is its own read.
      for (char c : bytes) {
        if (master_) write_terminal({&c, 1});
        std::this_thread::sleep_for(2ms);
      }
      return;
  }
  if (master_) write_terminal(bytes);
  // In the one_write case bytes is a view of held_, so it may be cleared only after the write.
  held_.clear();
}

void Session::write_terminal(std::string_view bytes) {
  if (trace_) trace_('>', bytes);
  write_or_fail(master_.get(), bytes);
}

void Session::press(TermKey key, unsigned modifiers) {
  if (!master_ && !exit_) throw std::logic_error("press: the session has no terminal");
  if (!master_ || exit_) return;
  const bool arrow =
      key == TermKey::up || key == TermKey::down || key == TermKey::left || key == TermKey::right;
  // The emulator knows which cursor-key mode is on, so it is asked for the plain arrow, whose
  // bytes are captured and changed to the other mode's form.
  if (putty_arrows_ && arrow && modifiers == ctrl) {
    std::string plain;
    captured_ = &plain;
    screen_.press(key);
    captured_ = nullptr;
    // The three bytes are ESC, the introducer and the letter, so ESC O A becomes ESC [ A and the
    // reverse.
    if (plain.size() == 3) plain[1] = plain[1] == 'O' ? '[' : 'O';
    write_terminal(plain);
    return;
  }
  screen_.press(key, modifiers);
}

void Session::write_stdin(std::string_view bytes) {
  if (!stdin_writer_) throw std::logic_error("write_stdin: standard input is not a pipe");
  write_or_fail(stdin_writer_.get(), bytes);
}

void Session::close_stdin() {
  // Closing the only write end in the test gives the program end of file once it has read what is
  // left.
  stdin_writer_.reset();
}

void Session::signal(int number) {
  if (pid_ > 0 && !exit_) ::kill(pid_, number);
}

void Session::hang_up() {
  master_.reset();
}

void Session::resize(int columns, int rows) {
  screen_.resize(columns, rows);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  // Setting the size makes the kernel send SIGWINCH to the terminal's foreground processes. The
  // emulator already has the new size by then, so the redraw lands on a matching screen.
  if (master_) ::ioctl(master_.get(), TIOCSWINSZ, &size);
}

// Reads what is there without waiting; closes the descriptor at its end.
void Session::drain(Fd& fd, std::string& into, bool to_emulator) {
  std::array<char, 4096> buffer{};
  while (fd) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    // A pipe ends with 0, while on Linux a master whose slave is closed everywhere fails with EIO.
    // Both close the descriptor, which ends the loop and takes it out of later polls.
    if (n <= 0) {
      fd.reset();
      return;
    }
    const std::string_view bytes(buffer.data(), static_cast<std::size_t>(n));
    into.append(bytes);
    if (to_emulator) {
      last_output_at_ = std::chrono::steady_clock::now();
      if (trace_) trace_('<', bytes);
      // Raised only around feed(), so that replies made inside it go through answer().
      feeding_ = true;
      screen_.feed(bytes);
      feeding_ = false;
    }
  }
}

void Session::pump(int timeout_ms) {
  std::array<pollfd, 3> fds{};
  // A closed Fd gives -1, which poll skips. With all three closed, pump simply sleeps for the
  // timeout.
  const std::array<int, 3> watched = {master_.get(), stderr_reader_.get(), stdout_reader_.get()};
  for (std::size_t i = 0; i < fds.size(); ++i) fds[i] = {watched[i], POLLIN, 0};
  if (::poll(fds.data(), fds.size(), timeout_ms) < 0 && errno != EINTR) fail_system("poll");
  // All three are drained whatever poll reported. They are non-blocking, so one with nothing to
  // read returns at once.
  drain(master_, output_, true);
  drain(stderr_reader_, stderr_, false);
  drain(stdout_reader_, stdout_, false);
}

// Collects the exit. Once the process has gone, the termios is kept and the slave closed,
// so the master reads everything still in flight and then reports the end.
bool Session::reap(bool block) {
  if (exit_) return true;
  int status = 0;
  // A process can be waited for only once, which is why exit_ is kept and tested first.
  const pid_t got = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  if (got != pid_) return false;
  exit_ = WIFSIGNALED(status) ? Exit::by_signal(WTERMSIG(status))
                              : Exit::with_status(WEXITSTATUS(status));
  if (slave_) {
    termios after{};
    ::tcgetattr(slave_.get(), &after);
    termios_after_ = after;
    slave_.reset();
  }
  return true;
}

// Everything the ended process left in the pipes and the pty, up to their ends.
void Session::drain_after_exit() {
  // A process that the program left behind may still hold a pipe or the slave open, so the ends
  // might never come; the deadline stops the wait.
  const auto until = std::chrono::steady_clock::now() + default_deadline;
  while ((master_ || stderr_reader_ || stdout_reader_) &&
         std::chrono::steady_clock::now() < until) {
    pump(50);
  }
}

bool Session::wait_for(const std::function<bool()>& predicate, Deadline deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  // Takes in what has already arrived, so the first test sees the current screen even with a
  // deadline of 0.
  pump(0);
  for (;;) {
    if (predicate()) return true;
    // No more output can come from the program itself, so the rest is read and the predicate's
    // last answer is final, without waiting for the deadline.
    if (reap(false)) {
      drain_after_exit();
      return predicate();
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // With 120 ms left and a slice of 50, silent polls last about 50, 50 and 20 ms.
    pump(static_cast<int>(std::min<long>(left.count(), wait_slice_.count())));
  }
}

bool Session::read_for(Deadline timeout) {
  const std::size_t before = output_.size();
  pump(static_cast<int>(timeout.count()));
  return output_.size() > before;
}

void Session::wait_quiet(Deadline quiet, Deadline deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (read_for(quiet) && std::chrono::steady_clock::now() < until) {
  }
}

bool Session::wait_for_text(int row, std::string_view text, int column, Deadline deadline) {
  return wait_for(
      [&] {
        // Reads from column to the right edge: column 71 of 80 gives 10 columns.
        const std::string shown = this->text(row, column, columns() - column + 1);
        return shown.starts_with(text);
      },
      deadline);
}

bool Session::wait_for_cursor(Position position, Deadline deadline) {
  return wait_for([&] { return cursor() == position; }, deadline);
}

std::optional<Exit> Session::wait_exit(Deadline deadline) {
  // wait_for() itself sets exit_ through reap(), and drains before the last test, so an exit
  // returned from here comes with the output read.
  if (!wait_for([&] { return exit_.has_value(); }, deadline)) return std::nullopt;
  return exit_;
}

std::optional<Exit> Session::press_until_exit(std::string_view key, Deadline deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < until) {
    if (running() && master_) send(key);
    // Each round waits up to 300 ms before the key is sent again, so the last one may run past the
    // deadline.
    if (auto exit = wait_exit(300ms)) return exit;
  }
  return std::nullopt;
}

bool Session::running() {
  // Asking also reads pending output and may collect the exit, so the screen can change.
  pump(0);
  return !reap(false);
}

bool Session::autowrap_left_on() {
  if (!exit_) throw std::logic_error("autowrap_left_on: the program is still running");
  // Two characters from the last column: with autowrap the second goes to the next row.
  screen_.feed("\x1b[1;" + std::to_string(columns()) + "Hab");
  return cell(1, columns()).code == U'a';
}

termios Session::termios_now() const {
  // The slave is closed once the exit is collected, so from then on the saved copy answers.
  if (termios_after_) return *termios_after_;
  termios now{};
  if (!slave_ || ::tcgetattr(slave_.get(), &now) != 0) fail_system("tcgetattr");
  return now;
}

std::string Session::dump() const {
  std::string out = screen_.dump();
  if (!stderr_.empty()) out += "stderr: " + stderr_ + "\n";
  return out;
}

}  // namespace sqf::test
