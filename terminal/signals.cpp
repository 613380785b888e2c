#include "terminal/signals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <string_view>

namespace sqf {

namespace signals {

volatile std::sig_atomic_t arrived = 0;

namespace {

int pipe_fds[2] = {-1, -1};
volatile std::sig_atomic_t resize_flag = 0;
volatile std::sig_atomic_t termination_flag = 0;
volatile std::sig_atomic_t stop_flag = 0;
volatile std::sig_atomic_t continue_flag = 0;
bool installed = false;
volatile std::sig_atomic_t wake_input_fd = -1;
volatile std::sig_atomic_t wake_input_flags = 0;

// What the crash restore needs, set before the terminal is changed.
volatile std::sig_atomic_t crash_fd = -1;
volatile std::sig_atomic_t crash_form_screen = 0;
termios crash_termios{};
const termios* crash_saved_from = nullptr;  // what crash_termios was copied from

// One precomputed string each, so the handler makes one write: leave everything as a
// shell expects it.
struct RestoreText {
  std::array<char, 512> bytes{};
  std::size_t size = 0;
  void set(std::string_view text) {
    size = std::min(text.size(), bytes.size());
    std::copy_n(text.data(), size, bytes.data());
  }
};
RestoreText restore_form_screen;
RestoreText restore_startup_screen;

constexpr std::array<int, 4> termination_signals{SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr std::array<int, 4> crash_signals{SIGSEGV, SIGBUS, SIGFPE, SIGABRT};
constexpr std::array<int, 3> stop_signals{SIGTSTP, SIGTTIN, SIGTTOU};

struct Saved {
  int signal;
  struct sigaction action;
};
std::array<Saved, termination_signals.size() + crash_signals.size() + stop_signals.size() + 4>
    saved_actions{};
std::size_t saved_count = 0;

void wake() {
  const int saved_errno = errno;
  const char byte = 1;
  [[maybe_unused]] ssize_t ignored = ::write(pipe_fds[1], &byte, 1);
  arrived = 1;
  if (const int fd = wake_input_fd; fd >= 0) ::fcntl(fd, F_SETFL, wake_input_flags | O_NONBLOCK);
  errno = saved_errno;
}

void on_resize(int) {
  resize_flag = 1;
  wake();
}

void on_termination(int sig) {
  termination_flag = sig;
  wake();
}

void on_stop(int sig) {
  stop_flag = sig;
  wake();
}

void on_continue(int) {
  continue_flag = 1;
  wake();
}

void on_crash(int sig) {
  restore_terminal_now();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

struct sigaction action_of(void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  return action;
}

// Installs `handler`; returns the action found.
const struct sigaction& set_handler(int sig, void (*handler)(int), int flags) {
  const struct sigaction action = action_of(handler, flags);
  Saved& saved = saved_actions[saved_count++];
  saved.signal = sig;
  ::sigaction(sig, &action, &saved.action);
  return saved.action;
}

// A stop signal that the parent has us ignore (no job control) stays ignored.
void set_stop_handler(int sig) {
  const struct sigaction& found = set_handler(sig, on_stop, SA_RESTART);
  if (found.sa_handler == SIG_IGN) ::sigaction(sig, &found, nullptr);
}

}  // namespace

void install() {
  if (installed) return;
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) pipe_fds[0] = pipe_fds[1] = -1;
  saved_count = 0;
  // SA_RESTART: file operations elsewhere never see EINTR; the waits here use poll, which
  // returns on a signal regardless.
  set_handler(SIGPIPE, SIG_IGN, 0);
  set_handler(SIGXFSZ, SIG_IGN, 0);  // a write past the file size limit fails with EFBIG
  set_handler(SIGWINCH, on_resize, SA_RESTART);
  for (int sig : termination_signals) set_handler(sig, on_termination, SA_RESTART);
  for (int sig : crash_signals) set_handler(sig, on_crash, SA_RESETHAND | SA_NODEFER);
  for (int sig : stop_signals) set_stop_handler(sig);
  set_handler(SIGCONT, on_continue, SA_RESTART);
  installed = true;
}

void uninstall() {
  if (!installed) return;
  for (std::size_t i = saved_count; i-- > 0;)
    ::sigaction(saved_actions[i].signal, &saved_actions[i].action, nullptr);
  saved_count = 0;
  for (int& fd : pipe_fds) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  wake_input_fd = -1;
  arrived = 0;
  resize_flag = 0;
  termination_flag = 0;
  stop_flag = 0;
  continue_flag = 0;
  installed = false;
}

int wake_fd() {
  return pipe_fds[0];
}

void drain() {
  // Called when a wait knows a signal has written to the pipe (poll found it readable, or a
  // handler woke the key read), never on a guess from the flags: a byte left behind would
  // keep every later poll returning at once.
  if (pipe_fds[0] < 0) return;
  char buffer[64];
  while (::read(pipe_fds[0], buffer, sizeof buffer) > 0) {
  }
}

void set_wake_input(int fd, int blocking_flags) {
  wake_input_fd = -1;
  wake_input_flags = blocking_flags & ~O_NONBLOCK;
  wake_input_fd = fd;
}

void input_blocking_again() {
  if (const int fd = wake_input_fd; fd >= 0) ::fcntl(fd, F_SETFL, wake_input_flags);
}

bool take_resize() {
  if (resize_flag == 0) return false;
  resize_flag = 0;
  return true;
}

int take_termination() {
  const int sig = termination_flag;
  termination_flag = 0;
  return sig;
}

void set_crash_restore_texts(std::string_view form_screen, std::string_view startup_screen) {
  const int fd = crash_fd;
  crash_fd = -1;
  restore_form_screen.set(form_screen);
  restore_startup_screen.set(startup_screen);
  crash_fd = fd;
}

int take_stop() {
  const int sig = stop_flag;
  stop_flag = 0;
  return sig;
}

bool take_continue() {
  if (continue_flag == 0) return false;
  continue_flag = 0;
  return true;
}

void stop_now(int sig) {
  // The default action stops the process; the handler comes back once it runs again.
  struct sigaction caught {};
  const struct sigaction stop = action_of(SIG_DFL, 0);
  ::sigaction(sig, &stop, &caught);
  sigset_t only{};
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigset_t before{};
  ::sigprocmask(SIG_UNBLOCK, &only, &before);
  ::raise(sig);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  ::sigaction(sig, &caught, nullptr);
}

[[gnu::hot]] void arm_crash_restore(int fd, const termios* saved, bool form_screen) {
  // Armed at every flush: most find it armed as wanted already.
  if (fd >= 0 && crash_fd == fd && saved == crash_saved_from &&
      crash_form_screen == (form_screen ? 1 : 0))
    return;
  crash_fd = -1;
  crash_saved_from = saved;
  if (saved != nullptr) crash_termios = *saved;
  crash_form_screen = form_screen ? 1 : 0;
  crash_fd = fd;
}

void disarm_crash_restore() {
  crash_fd = -1;
}

void restore_terminal_now() {
  const int fd = crash_fd;
  if (fd < 0) return;
  const RestoreText& text = crash_form_screen != 0 ? restore_form_screen : restore_startup_screen;
  if (text.size > 0) {
    [[maybe_unused]] ssize_t ignored = ::write(fd, text.bytes.data(), text.size);
  }
  ::tcsetattr(fd, TCSANOW, &crash_termios);
}

}  // namespace signals
}  // namespace sqf
