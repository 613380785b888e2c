/*
 * Runs a program in a child process, by default on a pseudo-terminal, and lets a test type at it
 * and look at its screen. Session forks the child with its streams on the pty, pipes or files, and
 * pump() moves whatever arrives into byte logs and, for the pty, into a libvterm emulator. The
 * emulator's callbacks write cursor, screen and bell state back into the Session, and its replies
 * return to the program as input. Nothing is read in the background: the screen advances only
 * while a wait or running() pumps, so tests should wait for a state before they inspect it. Once
 * the exit is collected the terminal settings are kept and the streams are read to their ends.
 */
#include "e2e/pty_harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace sqf::e2e {
namespace {

// Reads errno, so it must be called straight after the failed call, before anything else can
// change it.
[[noreturn]] void fail_system(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Takes the descriptor by reference and leaves -1, the mark for "not open" throughout, so a second
// close does nothing and cannot hit a number that has since been reused.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A write may take only part of the bytes: if 4 of 10 go out, the loop goes on with the other 6.
// Errors other than an interruption are thrown, including EAGAIN from a non-blocking descriptor
// that is full.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail_system("write");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

int open_or_fail(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) fail_system(path.c_str());
  return fd;
}

// Close-on-exec keeps these ends out of programs started by other sessions. A stray copy of a
// write end would stop the reader from ever seeing the end of the stream.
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

std::vector<std::string> full_environment(std::vector<std::string> environment) {
  for (const char* name : passed_on) {
    if (const char* value = std::getenv(name))
      environment.push_back(std::string(name) + "=" + value);
  }
  return environment;
}

// The pointers lead into the given strings, so these must outlive the result and stay unchanged
// until execve has read them. The null at the end is how execve finds the length.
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
  int in = -1;
  int out = -1;
  int err = -1;
  int controlling = -1;  // the pty slave to make the controlling terminal
  // Only descriptors opened for the child belong here. The pty slave is used as in and out as well
  // but stays with the Session, which still needs it after the fork.
  std::vector<int> owned;

  ChildFds() = default;
  // A copy would close the same descriptors a second time.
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

// Runs in the forked child and leaves only through execve or _exit, so the parent's destructors
// and exit handlers never run here. The order matters: setsid comes first because only a session
// leader can take a controlling terminal, and the streams are moved to 0, 1 and 2 before
// everything from 3 up is closed.
[[noreturn]] void exec_child(const Session::ChildFds& fds, const SessionOptions& options,
                             char** argv, char** envp) {
  ::setsid();
  if (fds.controlling >= 0) ::ioctl(fds.controlling, TIOCSCTTY, 0);
  ::dup2(fds.in, 0);
  ::dup2(fds.out, 1);
  ::dup2(fds.err, 2);
  ::close_range(3, ~0U, 0);
  // Comes before execve, so a relative program path is looked up from this folder. Status 126
  // marks a folder that could not be entered, 127 a program that could not be started.
  if (!options.folder.empty() && ::chdir(options.folder.c_str()) != 0) ::_exit(126);
  // The blocked signals are inherited through fork and execve, so the mask is emptied for the
  // program to start with none blocked.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // An ignored signal stays ignored across execve. The Session constructor ignores SIGPIPE in the
  // test process, and without this the program would inherit that.
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ}) ::signal(sig, SIG_DFL);
  const rlimit no_core{0, 0};  // a test that kills the program wants no core file
  ::setrlimit(RLIMIT_CORE, &no_core);
  // SIGXFSZ stays at its default action, as a shell starts programs under `ulimit -f`.
  if (options.file_size_limit) {
    // Soft and hard limit are set alike, so the program cannot simply raise its own limit again.
    const rlimit limit{*options.file_size_limit, *options.file_size_limit};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ::execve(argv[0], argv, envp);
  ::_exit(127);
}

CursorShape shape_of(int vterm_shape) {
  if (vterm_shape == VTERM_PROP_CURSORSHAPE_UNDERLINE) return CursorShape::underline;
  if (vterm_shape == VTERM_PROP_CURSORSHAPE_BAR_LEFT) return CursorShape::bar;
  return CursorShape::block;
}

Colour colour_of(const VTermColor& c, bool is_fg) {
  // The default test has to come first: libvterm marks a default colour with a flag on top of an
  // ordinary indexed or rgb value, which the tests below would otherwise report.
  if (is_fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return {};
  if (VTERM_COLOR_IS_INDEXED(&c)) return Colour::palette(c.indexed.idx);
  return {Colour::Kind::rgb, 0, c.rgb.red, c.rgb.green, c.rgb.blue};
}

}  // namespace

// ---- files and folders ----

TempDir::TempDir() {
  // mkdtemp replaces the six X characters in place, so the pattern must be a writable string that
  // ends in them; afterwards it holds the real path.
  std::string pattern = (std::filesystem::temp_directory_path() / "sqf-e2e-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) fail_system("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code form does not throw on a failed removal, which matters in a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives no value, while an empty file gives an empty string, so a
  // test can tell "not made" from "made but empty".
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void copy_title_image(const std::filesystem::path& folder) {
  std::filesystem::copy_file(SQF_TITLE_IMAGE, folder / "SQF-APP.DAT",
                             std::filesystem::copy_options::overwrite_existing);
}

// ---- printing ----

std::ostream& operator<<(std::ostream& out, const Colour& colour) {
  switch (colour.kind) {
    case Colour::Kind::default_colour:
      return out << "default";
    case Colour::Kind::indexed:
      return out << "palette " << colour.index;
    case Colour::Kind::rgb:
      // The channels are turned into int because a byte-sized value would be printed as a
      // character.
      return out << "rgb(" << int(colour.red) << "," << int(colour.green) << "," << int(colour.blue)
                 << ")";
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, CursorShape shape) {
  // The order must follow the enumerators of CursorShape, whose value is the index; at() throws
  // for a value beyond the table.
  constexpr std::array<const char*, 3> names = {"block", "underline", "bar"};
  return out << names.at(static_cast<std::size_t>(shape));
}

std::ostream& operator<<(std::ostream& out, const Position& position) {
  return out << "(row " << position.row << ", column " << position.column << ")";
}

std::ostream& operator<<(std::ostream& out, const Exit& exit) {
  if (exit.signal != 0) return out << "killed by signal " << exit.signal;
  return out << "exit status " << exit.status;
}

// Puts the leading bits in the first byte and six bits in each byte after it. U+00E9 takes the
// two-byte branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9. U+2554 takes three: E2 95 94. Code points
// are not checked, so a surrogate is encoded like any other value.
std::string utf8(char32_t code) {
  std::string out;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

std::string utf8(std::u32string_view codes) {
  std::string out;
  for (char32_t c : codes) out += utf8(c);
  return out;
}

// ---- termios ----

namespace {

template <typename T>
void compare_field(std::ostringstream& out, const char* name, T before, T after) {
  if (before != after)
    out << name << ": " << std::hex << before << " -> " << after << std::dec << "; ";
}

}  // namespace

// Gives one entry for each field that differs, such as "c_lflag: 8a3b -> 8a3a; ", and nothing at
// all when the settings agree, so a test can compare with "" and a failure names the field.
std::string termios_difference(const termios& before, const termios& after) {
  std::ostringstream out;
  compare_field(out, "c_iflag", before.c_iflag, after.c_iflag);
  compare_field(out, "c_oflag", before.c_oflag, after.c_oflag);
  compare_field(out, "c_cflag", before.c_cflag, after.c_cflag);
  compare_field(out, "c_lflag", before.c_lflag, after.c_lflag);
  // Control characters and the line discipline are character types; as int they print as
  // hexadecimal numbers.
  compare_field(out, "c_line", int(before.c_line), int(after.c_line));
  for (std::size_t i = 0; i < NCCS; ++i) {
    const std::string name = "c_cc[" + std::to_string(i) + "]";
    compare_field(out, name.c_str(), int(before.c_cc[i]), int(after.c_cc[i]));
  }
  compare_field(out, "input speed", cfgetispeed(&before), cfgetispeed(&after));
  compare_field(out, "output speed", cfgetospeed(&before), cfgetospeed(&after));
  return out.str();
}

// ---- the emulator ----

struct Session::Emulator {
  // The callbacks reach the Session through this reference, so the Session must stay at the same
  // address while its emulator exists.
  Session& session;
  VTerm* vt;
  VTermScreen* screen;
  // libvterm keeps a pointer to this table rather than a copy, so it has to live as long as the
  // screen does.
  VTermScreenCallbacks callbacks{};

  Emulator(Session& owner, int rows, int columns) : session(owner), vt(vterm_new(rows, columns)) {
    vterm_set_utf8(vt, 1);
    vterm_output_set_callback(vt, &Emulator::answer, this);
    screen = vterm_obtain_screen(vt);
    vterm_screen_enable_altscreen(screen, 1);
    callbacks.settermprop = &Emulator::property;
    callbacks.bell = &Emulator::bell;
    vterm_screen_set_callbacks(screen, &callbacks, this);
    // Done after the callbacks are set, so that the reset reports the starting cursor and screen
    // properties to the Session.
    vterm_screen_reset(screen, 1);
  }
  ~Emulator() { vterm_free(vt); }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  void feed(std::string_view bytes) { vterm_input_write(vt, bytes.data(), bytes.size()); }

  // The terminal's replies (to a cursor position report, for example) go back as input.
  static void answer(const char* bytes, std::size_t length, void* user) {
    // Called from inside feed() and also from press(), since libvterm sends encoded keys the same
    // way. After a hang-up there is no master left and the bytes are dropped.
    auto* self = static_cast<Emulator*>(user);
    if (self->session.master_ >= 0) write_all(self->session.master_, {bytes, length});
  }

  static int property(VTermProp prop, VTermValue* value, void* user) {
    auto& session = static_cast<Emulator*>(user)->session;
    if (prop == VTERM_PROP_CURSORVISIBLE) session.cursor_visible_ = value->boolean;
    if (prop == VTERM_PROP_CURSORSHAPE) session.cursor_shape_ = shape_of(value->number);
    if (prop == VTERM_PROP_ALTSCREEN) session.alternate_screen_ = value->boolean;
    return 1;
  }

  static int bell(void* user) {
    ++static_cast<Emulator*>(user)->session.bells_;
    return 1;
  }
};

// ---- the session ----

Session::Session(SessionOptions options) : columns_(options.columns), rows_(options.rows) {
  ::signal(SIGPIPE, SIG_IGN);  // a program that has ended must not kill the test
  emulator_ = std::make_unique<Emulator>(*this, rows_, columns_);
  spawn(options);
}

Session::~Session() {
  // SIGKILL cannot be caught or ignored, so the blocking wait that follows is not held up by a
  // program that handles signals. It also keeps the child from remaining as a zombie.
  if (pid_ > 0 && !exit_) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  for (int* fd : {&master_, &slave_, &stdin_writer_, &stderr_reader_, &stdout_reader_})
    close_fd(*fd);
}

// The master is non-blocking so that drain() can read until nothing is left. The parent keeps the
// slave open as well: termios_now() reads the settings through it, and the master does not report
// an end while it is open. The settings are recorded before the fork, so the program cannot have
// touched them yet.
void Session::open_terminal() {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows_);
  size.ws_col = static_cast<unsigned short>(columns_);
  if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) fail_system("openpty");
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  set_nonblocking(master_);
  if (::tcgetattr(slave_, &termios_before_) != 0) fail_system("tcgetattr");
}

// A file wins over a pipe, and a pipe over /dev/null. With none of them chosen, child.in keeps the
// pty slave that spawn() put there.
void Session::connect_stdin(const SessionOptions& options, ChildFds& child) {
  if (options.stdin_file) {
    child.in = child.own(open_or_fail(*options.stdin_file, O_RDONLY));
  } else if (options.stdin_pipe) {
    const auto ends = pipe_or_fail();
    child.in = child.own(ends[0]);
    // The parent holds the writing end and the child's copy is closed at its start, so
    // close_stdin() is what gives the program its end of input.
    stdin_writer_ = ends[1];
  } else if (options.no_terminal) {
    child.in = child.own(open_or_fail("/dev/null", O_RDONLY));
  }
}

void Session::connect_stdout(const SessionOptions& options, ChildFds& child) {
  if (options.stdout_file) {
    child.out = child.own(open_or_fail(*options.stdout_file, O_WRONLY | O_CREAT | O_TRUNC));
  } else if (options.no_terminal) {
    const auto ends = pipe_or_fail();
    stdout_reader_ = ends[0];
    child.out = child.own(ends[1]);
    set_nonblocking(stdout_reader_);
  }
  // Standard error is piped whether or not there is a terminal, which keeps messages off the
  // emulated screen and lets tests read them separately.
  const auto err = pipe_or_fail();
  stderr_reader_ = err[0];
  child.err = child.own(err[1]);
  set_nonblocking(stderr_reader_);
}

void Session::spawn(const SessionOptions& options) {
  std::vector<std::string> argv = options.argv;
  if (argv.empty()) argv.push_back(SQF_APP_PATH);
  std::vector<std::string> environment = full_environment(options.environment);
  // These point into argv and environment, which must not change from here to the fork. Building
  // them now also spares the child from allocating between fork and execve.
  std::vector<char*> c_argv = c_strings(argv);
  std::vector<char*> c_envp = c_strings(environment);

  // Its destructor closes the child's ends in the parent when this function returns or throws. If
  // the parent kept the writing end of an output pipe, drain() would never reach the end.
  ChildFds child;
  if (!options.no_terminal) {
    open_terminal();
    child.in = child.out = child.controlling = slave_;
  }
  // These follow the terminal set-up because they replace the slave in child.in and child.out
  // where the options ask for something else.
  connect_stdin(options, child);
  connect_stdout(options, child);
  pid_ = ::fork();
  if (pid_ < 0) fail_system("fork");
  if (pid_ == 0) exec_child(child, options, c_argv.data(), c_envp.data());
}

void Session::send(std::string_view bytes) {
  // hang_up() leaves no master either, so typing after it throws as long as the exit has not been
  // collected.
  if (master_ < 0 && !exit_) throw std::logic_error("send: the session has no terminal");
  // Keys typed at a program that has gone are lost, as on a real terminal; the test's next
  // wait reports what it sees.
  if (master_ >= 0 && !exit_) write_all(master_, bytes);
}

namespace {

// Indexed by the value of Key, so the order must match that enum: 0 is Enter, 4 is Up, and 14, 15
// and 16 are F1, F5 and F12.
constexpr std::array<VTermKey, 17> vterm_keys = {VTERM_KEY_ENTER,
                                                 VTERM_KEY_TAB,
                                                 VTERM_KEY_BACKSPACE,
                                                 VTERM_KEY_ESCAPE,
                                                 VTERM_KEY_UP,
                                                 VTERM_KEY_DOWN,
                                                 VTERM_KEY_LEFT,
                                                 VTERM_KEY_RIGHT,
                                                 VTERM_KEY_INS,
                                                 VTERM_KEY_DEL,
                                                 VTERM_KEY_HOME,
                                                 VTERM_KEY_END,
                                                 VTERM_KEY_PAGEUP,
                                                 VTERM_KEY_PAGEDOWN,
                                                 VTermKey(VTERM_KEY_FUNCTION(1)),
                                                 VTermKey(VTERM_KEY_FUNCTION(5)),
                                                 VTermKey(VTERM_KEY_FUNCTION(12))};

}  // namespace

void Session::press(Key key, unsigned modifiers) {
  if (master_ < 0 && !exit_) throw std::logic_error("press: the session has no terminal");
  if (master_ < 0 || exit_) return;
  // The emulator picks the byte sequence for the modes the program has switched on, and passes it
  // to Emulator::answer, which writes it to the pty.
  vterm_keyboard_key(emulator_->vt, vterm_keys.at(static_cast<std::size_t>(key)),
                     static_cast<VTermModifier>(modifiers));
}

void Session::write_stdin(std::string_view bytes) {
  if (stdin_writer_ < 0) throw std::logic_error("write_stdin: standard input is not a pipe");
  // This end is left blocking, so a text larger than the pipe can hold waits here until the
  // program reads.
  write_all(stdin_writer_, bytes);
}

void Session::close_stdin() {
  close_fd(stdin_writer_);
}

void Session::signal(int number) {
  // Once the exit is collected the system may give the process number to another process, so
  // nothing is sent after that.
  if (pid_ > 0 && !exit_) ::kill(pid_, number);
}

void Session::hang_up() {
  // Closing the only master hangs up the terminal: the kernel sends SIGHUP to the session leader,
  // and no more of the screen output can be read.
  close_fd(master_);
}

void Session::resize(int columns, int rows) {
  columns_ = columns;
  rows_ = rows;
  vterm_set_size(emulator_->vt, rows, columns);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  // A changed size makes the kernel send SIGWINCH to the foreground process group. The emulator
  // and columns_ and rows_ take the same numbers, or the cells read back would not match what the
  // program draws.
  if (master_ >= 0) ::ioctl(master_, TIOCSWINSZ, &size);
}

// Reads what is there without waiting; closes the descriptor at its end.
void Session::drain(int& fd, std::string& into, bool to_emulator) {
  std::array<char, 4096> buffer{};
  while (fd >= 0) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    // A pipe ends with 0, while a pty master on Linux fails with EIO once every slave is closed;
    // both count as the end.
    if (n <= 0) {
      close_fd(fd);
      return;
    }
    into.append(buffer.data(), static_cast<std::size_t>(n));
    if (to_emulator) emulator_->feed({buffer.data(), static_cast<std::size_t>(n)});
  }
}

void Session::pump(int timeout_ms) {
  std::array<pollfd, 3> fds{};
  const std::array<int, 3> watched = {master_, stderr_reader_, stdout_reader_};
  // poll skips entries with a negative descriptor, so closed or unused streams can stay in the
  // array. All three are drained afterwards whatever poll reports, which costs little because they
  // do not block.
  for (std::size_t i = 0; i < fds.size(); ++i) fds[i] = {watched[i], POLLIN, 0};
  if (::poll(fds.data(), fds.size(), timeout_ms) < 0 && errno != EINTR) fail_system("poll");
  drain(master_, output_, true);
  drain(stderr_reader_, stderr_, false);
  drain(stdout_reader_, stdout_, false);
}

// Collects the exit. Once the process has gone, the termios is kept and the slave closed,
// so the master reads everything still in flight and then reports the end.
bool Session::reap(bool block) {
  // waitpid gives up a child's status only once, so later calls answer from the stored exit.
  if (exit_) return true;
  int status = 0;
  const pid_t got = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  if (got != pid_) return false;
  exit_ = WIFSIGNALED(status) ? Exit::by_signal(WTERMSIG(status))
                              : Exit::with_status(WEXITSTATUS(status));
  if (slave_ >= 0) {
    termios after{};
    ::tcgetattr(slave_, &after);
    termios_after_ = after;
    close_fd(slave_);
  }
  return true;
}

// Everything the ended process left in the pipes and the pty, up to their ends.
void Session::drain_after_exit() {
  // The time limit is needed because a process the program itself started may still hold a stream
  // open, and its end would then not come.
  const auto until = std::chrono::steady_clock::now() + default_deadline;
  while ((master_ >= 0 || stderr_reader_ >= 0 || stdout_reader_ >= 0) &&
         std::chrono::steady_clock::now() < until) {
    pump(50);
  }
}

// The predicate is tested before the clock, so even a zero deadline gets one look. When the
// program has ended, its last output is read and the predicate is asked a final time, rather than
// waiting out a deadline for a screen that can no longer change.
bool Session::wait_for(const std::function<bool()>& predicate, Deadline deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    pump(0);
    if (predicate()) return true;
    if (reap(false)) {
      drain_after_exit();
      return predicate();
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Sleeps at most 50 ms at a time, since an exit need not wake poll: 120 ms left with no output
    // gives waits of about 50, 50 and 20.
    pump(static_cast<int>(std::min<long>(left.count(), 50)));
  }
}

bool Session::wait_for_text(int row, std::string_view text, int column, Deadline deadline) {
  return wait_for(
      [&] {
        // Takes the cells from the column to the right edge: in 80 columns, column 75 gives 80 -
        // 75 + 1 = 6. Only the beginning is compared, so other text may follow on the row.
        const std::string shown = this->text(row, column, columns_ - column + 1);
        return shown.starts_with(text);
      },
      deadline);
}

bool Session::wait_for_cursor(Position position, Deadline deadline) {
  return wait_for([&] { return cursor() == position; }, deadline);
}

std::optional<Exit> Session::wait_exit(Deadline deadline) {
  // exit_ is set by the reap() inside wait_for(), which then drains the streams, so a returned
  // exit means the output has been read too.
  if (!wait_for([&] { return exit_.has_value(); }, deadline)) return std::nullopt;
  return exit_;
}

std::optional<Exit> Session::press_until_exit(std::string_view key, Deadline deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < until) {
    if (running() && master_ >= 0) send(key);
    // Gives the program 300 ms to react before the key is sent again, so it may receive the key
    // several times.
    if (auto exit = wait_exit(300ms)) return exit;
  }
  return std::nullopt;
}

bool Session::running() {
  pump(0);
  return !reap(false);
}

bool Session::autowrap_left_on() {
  if (!exit_) throw std::logic_error("autowrap_left_on: the program is still running");
  // Two characters from the last column: with autowrap the second goes to the next row.
  emulator_->feed("\x1b[1;" + std::to_string(columns_) + "Hab");
  return cell(1, columns_).code == U'a';
}

termios Session::termios_now() const {
  // The slave is closed when the exit is collected, so from then on only the kept copy can answer.
  if (termios_after_) return *termios_after_;
  termios now{};
  if (slave_ < 0 || ::tcgetattr(slave_, &now) != 0) fail_system("tcgetattr");
  return now;
}

// ---- reading the screen ----

TermCell Session::cell(int row, int column) const {
  VTermScreenCell raw{};
  // Rows and columns count from 1 here, as in terminal escape sequences, but from 0 in libvterm.
  vterm_screen_get_cell(emulator_->screen, {row - 1, column - 1}, &raw);
  TermCell cell;
  // A cell nothing was written to holds 0 and is read as a space. Combining characters after the
  // first code are left out.
  cell.code = raw.chars[0] == 0 ? U' ' : static_cast<char32_t>(raw.chars[0]);
  cell.fg = colour_of(raw.fg, true);
  cell.bg = colour_of(raw.bg, false);
  cell.blink = raw.attrs.blink != 0;
  cell.reverse = raw.attrs.reverse != 0;
  return cell;
}

std::u32string Session::row_codes(int row) const {
  std::u32string codes;
  for (int column = 1; column <= columns_; ++column) codes += cell(row, column).code;
  return codes;
}

std::string Session::row_text(int row) const {
  std::u32string codes = row_codes(row);
  // On a blank row the search gives npos, and npos + 1 wraps round to 0, so the whole row is
  // erased as intended.
  codes.erase(codes.find_last_not_of(U' ') + 1);
  return utf8(codes);
}

std::string Session::text(int row, int column, int length) const {
  std::string out;
  // Stops at the right edge, so the result may cover fewer cells than asked for.
  for (int c = column; c < column + length && c <= columns_; ++c) out += utf8(cell(row, c).code);
  return out;
}

Position Session::cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(emulator_->vt), &pos);
  return {pos.row + 1, pos.col + 1};
}

std::string Session::dump() const {
  std::ostringstream out;
  out << "screen " << columns_ << " x " << rows_ << (alternate_screen_ ? " (alternate)" : "")
      << ", cursor " << cursor() << (cursor_visible_ ? " shown " : " hidden ") << cursor_shape_
      << "\n";
  for (int row = 1; row <= rows_; ++row) {
    out << (row < 10 ? " " : "") << row << "|" << row_text(row) << "\n";
  }
  // Standard error is part of the dump, so a test that searches the dump also finds text that
  // never reached the screen.
  if (!stderr_.empty()) out << "stderr: " << stderr_ << "\n";
  return out.str();
}

}  // namespace sqf::e2e
