#pragma once
// Signals, as the terminal needs them: flags and a self-pipe that the event loop serves.

#include <termios.h>

#include <csignal>
#include <string_view>

namespace sqf {

// Signals, as the terminal needs them. SIGWINCH, the termination, stop and continue signals
// only set a flag and wake the self-pipe; crash signals restore the terminal and die with the
// default action.
namespace signals {
// Set by every handler after its own flag: the waits look at this one flag first.
extern volatile std::sig_atomic_t arrived;
// Whether a signal has arrived since the last take; cleared before the caller takes the
// flags, so that one arriving meanwhile sets it again.
inline bool take_arrived() {
  if (arrived == 0) return false;
  arrived = 0;
  return true;
}
// Installs the handlers (once per process); SIGPIPE and SIGXFSZ are ignored.
void install();
// Puts back the dispositions found before install().
void uninstall();
// The read end of the self-pipe, readable after a signal; -1 before install().
int wake_fd();
// Empties the self-pipe; for the wait that found it readable or was woken by a handler.
void drain();
// The terminal input that a key wait reads in blocking mode, a descriptor of its own with
// `blocking_flags` (its F_GETFL flags, without O_NONBLOCK); -1: none. A signal makes it
// non-blocking, so that a read in progress or about to start returns at once; the wait
// then serves the flags and makes it blocking again.
void set_wake_input(int fd, int blocking_flags);
void input_blocking_again();
bool take_resize();
// The termination signal that arrived (and clears it), else 0.
int take_termination();
// The stop signal that arrived (SIGTSTP, SIGTTIN, SIGTTOU; clears it), else 0.
int take_stop();
// Whether the process was continued (SIGCONT) since the last look.
bool take_continue();
// Stops the process by `sig`'s default action; returns once it has been continued.
void stop_now(int sig);
// The two texts of the crash restore, composed once at start from the terminal's
// description: while the form's own screen shows, and while the start-up screen does. Set
// before arming; longer texts are cut.
void set_crash_restore_texts(std::string_view form_screen, std::string_view startup_screen);
// Which text the crash restore writes and which settings it puts back; fd -1 disarms it.
void arm_crash_restore(int fd, const termios* saved, bool form_screen);
void disarm_crash_restore();
// The crash restore itself: one literal write and tcsetattr. Async-signal-safe.
void restore_terminal_now();
}  // namespace signals

}  // namespace sqf
