// Raw mode, the size check and signals, in a child process on a pseudo-terminal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "drawing/escapes.hpp"
#include "errors/errors.hpp"
#include "io/write_all.hpp"
#include "pty_pair.hpp"
#include "support/files.hpp"
#include "support/window_size_request.hpp"
#include "terminal/console.hpp"
#include "terminal/output.hpp"
#include "terminal/raw_mode.hpp"

namespace sqf {
namespace {

using terminal_test::become_pty_child;
using terminal_test::Pty;
using terminal_test::read_until_shown;
using terminal_test::run_on_pty;

// The console of a run whose TERM names this entry; every test names its own, so that none
// depends on the caller's.
std::unique_ptr<Console> open_console(const char* term) {
  ::setenv("TERM", term, 1);
  // TERM has to be set before this call. The tests call this helper in the child process, so the
  // variable does not leak into later tests.
  return Console::open();
}

// Strings of the xterm-256color entry.
constexpr std::string_view xterm_smcup = "\x1b[?1049h\x1b[22;0;0t";
constexpr std::string_view xterm_rmcup = "\x1b[?1049l\x1b[23;0;0t";
constexpr std::string_view xterm_smam = "\x1b[?7h";
// Automatic margins off. Finding this after a continue shows that the program has set the terminal
// up again, beyond redrawing the text.
constexpr std::string_view xterm_rmam = "\x1b[?7l";
constexpr std::string_view xterm_cnorm = "\x1b[?12l\x1b[?25h";

TEST(RawMode, KeysArriveUntranslatedAndTheSettingsComeBackExactly) {
  Pty pty(80, 24);
  ASSERT_TRUE(pty.slave);
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave.get(), &before), 0);
  {
    auto raw = RawMode::enter(pty.slave.get());
    ASSERT_TRUE(raw);
    termios now{};
    ASSERT_EQ(tcgetattr(pty.slave.get(), &now), 0);
    EXPECT_EQ(now.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(now.c_iflag & (IXON | ICRNL), 0u);
    EXPECT_EQ(now.c_oflag & OPOST, 0u);  // the entry's bytes pass as they are
    EXPECT_EQ(now.c_cc[VMIN], 1);
    EXPECT_EQ(now.c_cc[VTIME], 0);
    // Ctrl-C, Ctrl-S, Ctrl-V and CR come through as bytes.
    ASSERT_TRUE(write_all(pty.master.get(), "\x03\x13\x16\r"));
    std::string got;
    while (got.size() < 4) {
      char buf[8];
      const ssize_t n = read(pty.slave.get(), buf, sizeof buf);
      ASSERT_GT(n, 0);
      got.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got, "\x03\x13\x16\r");
  }
  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave.get(), &after), 0);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

int tall_screen_result() {
  auto console = open_console("xterm-256color");
  try {
    console->screen().set_screen_size(80, 43);
    console->show();
  } catch (const RuntimeError& e) {
    return e.number() == err::illegal_function_call ? 10 : 11;
  }
  return 0;
}

TEST(SizeCheck, SmallTerminalIsAskedToGrowAndRefusesWhenItDoesNot) {
  Pty pty(80, 24);
  ASSERT_TRUE(pty.slave);
  const int status = run_on_pty(pty, tall_screen_result);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 10);
  // The request names rows before columns, so 80 columns by 43 rows reads 8;43;80.
  EXPECT_NE(pty.output.find("\x1b[8;43;80t"), std::string::npos);
}

TEST(SizeCheck, TerminalThatGrowsOnRequestIsGranted) {
  Pty pty(80, 24);
  ASSERT_TRUE(pty.slave);
  const int status = run_on_pty(pty, tall_screen_result, [&](pid_t) {
    // The terminal may grow only after the request is seen. Growing earlier could let the child
    // find enough rows at once, and the test would no longer cover the asking.
    ASSERT_TRUE(read_until_shown(pty, "\x1b[8;43;80t"));
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 43;
    // Setting the size on the master changes what the slave reports, and the kernel sends SIGWINCH
    // to the foreground process group.
    ioctl(pty.master.get(), TIOCSWINSZ, &ws);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SizeCheck, TallTerminalIsGrantedAtOnce) {
  Pty pty(80, 43);
  ASSERT_TRUE(pty.slave);
  const int status = run_on_pty(pty, tall_screen_result);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(test::asks_window_size(pty.output));
}

TEST(ConsoleOnPty, HandBackRestoresEverythingAfterTheAlternateScreen) {
  Pty pty(80, 43);
  ASSERT_TRUE(pty.slave);
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave.get(), &before), 0);
  const int status = run_on_pty(pty, [] {
    auto console = open_console("xterm-256color");
    if (!console->stdin_is_console() || !console->stdout_is_console()) return 2;
    termios raw{};
    tcgetattr(0, &raw);
    if ((raw.c_lflag & (ECHO | ICANON | ISIG)) != 0) return 3;
    console->screen().set_screen_size(80, 43);
    console->screen().print_line("hello");
    console->show();
    console->hand_back();
    console->hand_back();
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave.get(), &after), 0);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
  const std::size_t entered = pty.output.find(xterm_smcup);
  const std::size_t left = pty.output.rfind(xterm_rmcup);
  ASSERT_NE(entered, std::string::npos);
  ASSERT_NE(left, std::string::npos);
  EXPECT_LT(entered, left);
  EXPECT_NE(pty.output.find(xterm_smam, left), std::string::npos);
  EXPECT_NE(pty.output.find(xterm_cnorm, left), std::string::npos);
}

TEST(ConsoleOnPty, DeviceAttributesAreAskedOnceBeforeTheFirstFrameOnlyOfTheKeyboard) {
  for (bool keyboard : {true, false}) {
    SCOPED_TRACE(keyboard ? "standard input is the terminal" : "standard input is a file");
    Pty pty(80, 43);
    ASSERT_TRUE(pty.slave);
    const int status = run_on_pty(pty, [keyboard] {
      if (!keyboard) dup2(open("/dev/null", O_RDONLY), 0);
      auto console = open_console("xterm-256color");
      console->screen().set_screen_size(80, 43);
      console->screen().print_line("hello");
      console->show();
      console->screen().print_line("again");
      console->show();
      console->hand_back();
      return 0;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::size_t asked = pty.output.find(esc::secondary_attributes_query);
    const std::size_t drawn = pty.output.find("hello");
    ASSERT_NE(drawn, std::string::npos);
    if (keyboard) {
      ASSERT_NE(asked, std::string::npos);
      EXPECT_LT(asked, drawn);
      EXPECT_EQ(pty.output.find(esc::secondary_attributes_query, asked + 1), std::string::npos);
    } else {
      EXPECT_EQ(asked, std::string::npos);
    }
  }
}

TEST(ConsoleOnPty, CrashRestoresTheTerminalAndDiesOfTheSignal) {
  Pty pty(80, 43);
  ASSERT_TRUE(pty.slave);
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave.get(), &before), 0);
  const int status = run_on_pty(pty, [] {
    auto console = open_console("xterm-256color");
    console->screen().set_screen_size(80, 43);
    console->show();
    std::abort();
    return 0;
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave.get(), &after), 0);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
  const std::size_t entered = pty.output.find(xterm_smcup);
  ASSERT_NE(entered, std::string::npos);
  // The entry's own strings, in one write: the states it set undone, the last set first, and
  // its own cursor shape after cnorm.
  EXPECT_NE(pty.output.find("\x1b(B\x1b[m\x1b[?1049l\x1b[23;0;0t\x1b[?1l\x1b>\x1b[?7h"
                            "\x1b[?12l\x1b[?25h\x1b[2 q\r",
                            entered),
            std::string::npos);
}

TEST(ConsoleOnPty, CrashOnAnEntryWithoutAlternateScreenLeavesItCleared) {
  Pty pty(80, 43);
  ASSERT_TRUE(pty.slave);
  const int status = run_on_pty(pty, [] {
    auto console = open_console("linux");
    console->screen().set_screen_size(80, 43);
    console->screen().print_line("form");
    console->show();
    std::abort();
    return 0;
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(pty.output.ends_with("\x1b[m\x0f\x1b[H\x1b[J\x1b[?7h\x1b[?25h\x1b[?0c"))
      << pty.output.substr(pty.output.size() - 40);
}

TEST(ConsoleOnPty, TerminalThatCannotPlaceTheCursorIsRefusedUntouched) {
  Pty pty(80, 43);
  ASSERT_TRUE(pty.slave);
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave.get(), &before), 0);
  const int status = run_on_pty(pty, [] {
    auto console = open_console("dumb");
    try {
      console->screen().set_screen_size(80, 43);
    } catch (const RuntimeError& e) {
      // After the refusal the usual error report still runs through the console, and none of it
      // may reach the terminal: the output is compared with an empty string below.
      console->screen().set_screen_size(80, 25);
      console->screen().print_line("Error executing program!");
      console->hand_back();
      const bool ok = e.number() == err::illegal_function_call &&
                      e.detail() == "the terminal (TERM=dumb) cannot place the cursor";
      return ok ? 0 : 2;
    }
    // Reached when no error was thrown, so status 1 means the size was granted and 2 means the
    // wrong error.
    return 1;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(pty.output, "");
  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave.get(), &after), 0);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

// A signal that ends the run ends the key wait: what the parent does while the child waits,
// and the signal the child then reports.
TEST(ConsoleOnPty, EndingSignalEndsTheKeyWaitAndHandBackDoesNotHang) {
  struct Case {
    const char* what;
    bool tall;  // the form's screen drawn before the wait, so that the hand-back has work
    std::function<void(Pty&, pid_t)> parent;
    int signal;
  };
  const Case cases[] = {
      {"a termination signal", false, [](Pty&, pid_t pid) { kill(pid, SIGTERM); }, SIGTERM},
      {"the terminal goes away", true, [](Pty& pty, pid_t) { pty.master.reset(); }, SIGHUP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pty pty(80, 43);
    ASSERT_TRUE(pty.slave);
    const int status = run_on_pty(
        pty,
        [&c] {
          auto console = open_console("xterm-256color");
          if (c.tall) console->screen().set_screen_size(80, 43);
          console->screen().print_line("waiting");
          try {
            console->show();  // as whoever waits does
            console->keys().wait_key();
          } catch (const TerminationSignal& s) {
            console->hand_back();
            return s.signal;
          }
          return 0;
        },
        [&](pid_t pid) {
          ASSERT_TRUE(read_until_shown(pty, "waiting"));
          c.parent(pty, pid);
        });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.signal);
  }
}

TEST(ConsoleOnPty, ResizeWhileWaitingRedrawsAtOnceAndCtrlCIsAKey) {
  Pty pty(80, 43);
  ASSERT_TRUE(pty.slave);
  const int status = run_on_pty(
      pty,
      [] {
        auto console = open_console("xterm-256color");
        console->screen().set_screen_size(80, 43);
        console->screen().print_line("still here");
        console->show();  // as whoever waits does
        const std::optional<Key> key = console->keys().wait_key();
        return key && key->code == 3 ? 0 : 1;
      },
      [&](pid_t) {
        ASSERT_TRUE(read_until_shown(pty, "still here"));
        const std::size_t seen = pty.output.size();
        winsize ws{};
        ws.ws_col = 100;
        ws.ws_row = 50;
        ioctl(pty.master.get(), TIOCSWINSZ, &ws);
        EXPECT_TRUE(read_until_shown(pty, "still here", seen));
        write_all(pty.master.get(), "\x03");
      });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The key wait sleeps in a read that signals end by making its descriptor non-blocking: that
// descriptor must be the program's own, never the shell's, and a key typed after the signals
// still arrives whole.
TEST(ConsoleOnPty, SignalsDuringTheKeyWaitLoseNoKeyAndLeaveTheInputBlocking) {
  Pty pty(80, 43);
  ASSERT_TRUE(pty.slave);
  const int status = run_on_pty(
      pty,
      [] {
        auto console = open_console("xterm-256color");
        console->screen().set_screen_size(80, 43);
        console->screen().print_line("waiting");
        console->show();  // as whoever waits does
        const std::optional<Key> key = console->keys().wait_key();
        const bool blocking = (::fcntl(STDIN_FILENO, F_GETFL) & O_NONBLOCK) == 0;
        return key && key->code == 'k' && blocking ? 0 : 1;
      },
      [&](pid_t child) {
        ASSERT_TRUE(read_until_shown(pty, "waiting"));
        for (int i = 0; i < 5; ++i) {
          const std::size_t seen = pty.output.size();
          ::kill(child, SIGWINCH);
          // Each resize is served by a repaint before the next is sent.
          ASSERT_TRUE(read_until_shown(pty, "waiting", seen));
        }
        write_all(pty.master.get(), "k");
      });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// CPU time the process has used, in clock ticks.
long cpu_ticks(pid_t pid) {
  const std::string text = test::read_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

TEST(ConsoleOnPty, ResizeStormLeavesTheKeyWaitIdle) {
  Pty pty(80, 43);
  ASSERT_TRUE(pty.slave);
  const int status = run_on_pty(
      pty,
      [] {
        auto console = open_console("xterm-256color");
        console->screen().set_screen_size(80, 43);
        console->screen().print_line("waiting");
        console->show();  // as whoever waits does
        const std::optional<Key> key = console->keys().wait_key();
        return key && key->code == 'q' ? 0 : 1;
      },
      [&](pid_t pid) {
        ASSERT_TRUE(read_until_shown(pty, "waiting"));
        // Pairs of signals a few hundred microseconds apart, as a window manager sends them.
        for (int i = 0; i < 200; ++i) {
          kill(pid, SIGWINCH);
          usleep(i % 2 == 0 ? 300 : 3000);
        }
        pty.drain_once();
        const long before = cpu_ticks(pid);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < until) pty.drain_once();
        const long used = cpu_ticks(pid) - before;
        // A waiting program uses next to nothing; one that spins uses the whole second.
        EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 10) << "ticks used while waiting: " << used;
        write_all(pty.master.get(), "q");
      });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A job on the pty as a shell starts one: the shell leads the pty's session and waits for
// the job, which runs in a process group of its own in the foreground, so that stop signals
// stop it. The shell reports what became of the job: 'S' stopped, 'C' continued, 'E' ended.
class Job {
 public:
  Job(Pty& pty, const std::function<int()>& body) : pty_(pty) {
    int report[2];
    // On failure the members keep their -1, so pid() returns -1 and the destructor has nothing to
    // clean up.
    if (pipe(report) != 0) return;
    shell_ = fork();
    if (shell_ == 0) {
      close(report[0]);
      close(pty.master.get());
      // A new session is needed before the pty can become its controlling terminal, and without
      // that there is no foreground group and no job control.
      setsid();
      ioctl(pty.slave.get(), TIOCSCTTY, 0);
      // Ignored so that moving the foreground group cannot stop the shell itself. The job inherits
      // this through fork and has to set the default again.
      signal(SIGTTOU, SIG_IGN);
      const pid_t job = fork();
      if (job == 0) {
        setpgid(0, 0);
        signal(SIGTTOU, SIG_DFL);
        dup2(pty.slave.get(), 0);
        dup2(pty.slave.get(), 1);
        while (tcgetpgrp(0) != getpgrp()) usleep(1000);
        // The body starts only once the job is in the foreground; a background job that changes
        // the terminal's settings would be stopped at once.
        _exit(body());
      }
      // Both sides set the group, so it exists whichever process runs first and tcsetpgrp() can
      // name it.
      setpgid(job, job);
      tcsetpgrp(pty.slave.get(), job);
      // The job's pid goes down the pipe before any event byte, and the constructor reads exactly
      // that much.
      [[maybe_unused]] ssize_t w = write(report[1], &job, sizeof job);
      for (;;) {
        int status = 0;
        if (waitpid(job, &status, WUNTRACED | WCONTINUED) < 0) _exit(99);
        const char event = WIFSTOPPED(status) ? 'S' : WIFCONTINUED(status) ? 'C' : 'E';
        w = write(report[1], &event, 1);
        if (event == 'E') _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 100);
      }
    }
    // The parent keeps only the read end; its own copy of the write end would hold off end of
    // file.
    close(report[1]);
    reports_ = report[0];
    if (read(reports_, &job_, sizeof job_) != sizeof job_) job_ = -1;
  }
  ~Job() {
    // SIGKILL ends a stopped job too. The job is the shell's child, so only the shell can be
    // reaped here.
    if (job_ > 0) kill(job_, SIGKILL);
    if (shell_ > 0) {
      kill(shell_, SIGKILL);
      waitpid(shell_, nullptr, 0);
    }
    if (reports_ >= 0) close(reports_);
  }
  pid_t pid() const { return job_; }

  // Pumps the pty's output and the shell's reports until `event` is reported.
  bool wait_event(char event) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{reports_, POLLIN, 0};
      // The poll does not wait, so the loop keeps draining the pty and the job cannot block on its
      // output while an event is awaited.
      if (poll(&p, 1, 0) > 0) {
        char got = 0;
        if (read(reports_, &got, 1) != 1) return false;
        // Other events are consumed and dropped, so waits must follow the order in which the
        // events happen.
        if (got == event) return true;
      }
      pty_.drain_once();
    }
    return false;
  }
  // The shell's exit status: the job's.
  int wait_shell() {
    int status = 0;
    waitpid(shell_, &status, 0);
    // Both are cleared because the processes are gone and their numbers may be reused; the
    // destructor then kills nothing.
    shell_ = -1;
    job_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  Pty& pty_;
  pid_t shell_ = -1;
  pid_t job_ = -1;
  int reports_ = -1;
};

bool is_raw(const termios& t) {
  return (t.c_lflag & (ICANON | ECHO | ISIG)) == 0 && (t.c_iflag & (IXON | ICRNL)) == 0;
}

// Stopped by job control, the program hands the terminal back (SIGTSTP; SIGSTOP cannot be
// caught); continued, it takes raw mode and the screen again and draws it all anew.
TEST(ConsoleOnPty, StopHandsTheTerminalBackAndContinueTakesItAgain) {
  const struct {
    int stop;
    bool handed_back;
  } cases[] = {{SIGTSTP, true}, {SIGSTOP, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(strsignal(c.stop));
    Pty pty(80, 43);
    ASSERT_TRUE(pty.slave);
    termios before{};
    ASSERT_EQ(tcgetattr(pty.slave.get(), &before), 0);
    Job job(pty, [] {
      auto console = open_console("xterm-256color");
      console->screen().set_screen_size(80, 43);
      console->screen().print_line("the form");
      console->show();  // as whoever waits does
      const std::optional<Key> key = console->keys().wait_key();
      return key && key->code == 'q' ? 0 : 1;
    });
    ASSERT_GT(job.pid(), 0);
    ASSERT_TRUE(read_until_shown(pty, "the form"));
    std::size_t mark = pty.output.size();
    kill(job.pid(), c.stop);
    ASSERT_TRUE(job.wait_event('S'));
    termios stopped{};
    ASSERT_EQ(tcgetattr(pty.master.get(), &stopped), 0);
    if (c.handed_back) {
      EXPECT_EQ(std::memcmp(&before, &stopped, sizeof before), 0) << "raw mode left on";
      // Written before the stop; the shell may report the stop before we have read it all.
      EXPECT_TRUE(pty.read_until([mark](const std::string& out) {
        return out.find(xterm_rmcup, mark) != std::string::npos &&
               out.find(xterm_smam, mark) != std::string::npos;
      })) << "not handed back";
    } else {
      // What a shell does to a job that stopped without a word.
      ASSERT_EQ(tcsetattr(pty.master.get(), TCSANOW, &before), 0);
    }
    mark = pty.output.size();
    kill(job.pid(), SIGCONT);
    ASSERT_TRUE(job.wait_event('C'));
    EXPECT_TRUE(read_until_shown(pty, "the form", mark)) << "not drawn again";
    EXPECT_NE(pty.output.find(xterm_rmam, mark), std::string::npos);
    termios again{};
    ASSERT_EQ(tcgetattr(pty.master.get(), &again), 0);
    EXPECT_TRUE(is_raw(again)) << "raw mode not taken again";
    ASSERT_TRUE(write_all(pty.master.get(), "q"));
    ASSERT_TRUE(job.wait_event('E'));
    EXPECT_EQ(job.wait_shell(), 0);
  }
}

// A terminal that stops reading must not keep the program from ending: a termination
// signal ends the blocked output, and the hand-back gives up on the terminal.
TEST(ConsoleOnPty, TerminationSignalEndsOutputThatTheTerminalDoesNotTake) {
  Pty pty(80, 43);
  ASSERT_TRUE(pty.slave);
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave.get(), &before), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    become_pty_child(pty);
    auto console = open_console("xterm-256color");
    try {
      console->screen().set_screen_size(80, 43);
      for (int i = 0;; ++i) {
        console->screen().print_line(std::string(79, static_cast<char>('a' + i % 26)));
        console->show();
      }
    } catch (const TerminationSignal& s) {
      console->hand_back();
      _exit(s.signal == SIGTERM ? 42 : 1);
    }
    _exit(2);
  }
  // Unread output piles up until the program's writes wait.
  int queued = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int still = 0; still < 5 && std::chrono::steady_clock::now() < deadline;) {
    int now = 0;
    ioctl(pty.master.get(), FIONREAD, &now);
    still = now == queued && now > 0 ? still + 1 : 0;
    queued = now;
    pollfd none{-1, 0, 0};
    poll(&none, 1, 50);
  }
  ASSERT_GT(queued, 0);
  kill(pid, SIGTERM);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline + std::chrono::seconds(10)) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      FAIL() << "the program waits for a terminal that takes nothing";
    }
    pollfd none{-1, 0, 0};
    poll(&none, 1, 10);
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 42);
  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave.get(), &after), 0);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

}  // namespace
}  // namespace sqf
