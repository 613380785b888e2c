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

#include "errors/errors.hpp"
#include "pty_pair.hpp"
#include "terminal/console.hpp"
#include "terminal/output.hpp"
#include "terminal/raw_mode.hpp"

namespace sqf {
namespace {

using testing::Pty;
using testing::run_on_pty;

// The console of a run whose TERM names this entry.
std::unique_ptr<Console> open_console(const char* term) {
  ::setenv("TERM", term, 1);
  return Console::open();
}

// Strings of the xterm-256color entry.
constexpr std::string_view xterm_smcup = "\x1b[?1049h\x1b[22;0;0t";
constexpr std::string_view xterm_rmcup = "\x1b[?1049l\x1b[23;0;0t";
constexpr std::string_view xterm_smam = "\x1b[?7h";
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
  auto console = Console::open();
  try {
    console->screen().set_screen_size(80, 43);
    console->flush();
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
  EXPECT_NE(pty.output.find("\x1b[8;43;80t"), std::string::npos);
}

TEST(SizeCheck, TerminalThatGrowsOnRequestIsGranted) {
  Pty pty(80, 24);
  ASSERT_TRUE(pty.slave);
  const int status = run_on_pty(pty, tall_screen_result, [&](pid_t) {
    ASSERT_TRUE(pty.read_until(
        [](const std::string& out) { return out.find("\x1b[8;43;80t") != std::string::npos; }));
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 43;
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
  EXPECT_EQ(pty.output.find("\x1b[8;"), std::string::npos);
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
    console->flush();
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

TEST(ConsoleOnPty, CrashRestoresTheTerminalAndDiesOfTheSignal) {
  Pty pty(80, 43);
  ASSERT_TRUE(pty.slave);
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave.get(), &before), 0);
  const int status = run_on_pty(pty, [] {
    auto console = open_console("xterm-256color");
    console->screen().set_screen_size(80, 43);
    console->flush();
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
  // The entry's own strings, in one write: the mode it set undone and its own cursor.
  EXPECT_NE(pty.output.find("\x1b(B\x1b[m\x1b[?1049l\x1b[23;0;0t\x1b[?7h\x1b[?1l\x1b>"
                            "\x1b[2 q\x1b[?12l\x1b[?25h\r",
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
    console->flush();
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
      console->screen().set_screen_size(80, 25);
      console->screen().print_line("Error executing program!");
      console->hand_back();
      const bool ok = e.number() == err::illegal_function_call &&
                      e.detail() == "the terminal (TERM=dumb) cannot place the cursor";
      return ok ? 0 : 2;
    }
    return 1;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(pty.output, "");
  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave.get(), &after), 0);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

TEST(ConsoleOnPty, TerminationSignalEndsTheKeyWait) {
  Pty pty(80, 43);
  ASSERT_TRUE(pty.slave);
  const int status = run_on_pty(
      pty,
      [] {
        auto console = Console::open();
        console->screen().print_line("waiting");
        try {
          console->keys().wait_key();
        } catch (const TerminationSignal& s) {
          console->hand_back();
          return s.signal;
        }
        return 0;
      },
      [&](pid_t pid) {
        ASSERT_TRUE(pty.read_until(
            [](const std::string& out) { return out.find("waiting") != std::string::npos; }));
        kill(pid, SIGTERM);
      });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), SIGTERM);
}

TEST(ConsoleOnPty, HangUpEndsTheWaitAndHandBackDoesNotHang) {
  Pty pty(80, 43);
  ASSERT_TRUE(pty.slave);
  const int status = run_on_pty(
      pty,
      [] {
        auto console = Console::open();
        console->screen().set_screen_size(80, 43);
        console->screen().print_line("waiting");
        try {
          console->keys().wait_key();
        } catch (const TerminationSignal& s) {
          console->hand_back();
          return s.signal;
        }
        return 0;
      },
      [&](pid_t) {
        ASSERT_TRUE(pty.read_until(
            [](const std::string& out) { return out.find("waiting") != std::string::npos; }));
        pty.master = TerminalFd();  // the terminal goes away
      });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), SIGHUP);
}

TEST(ConsoleOnPty, ResizeWhileWaitingRedrawsAtOnceAndCtrlCIsAKey) {
  Pty pty(80, 43);
  ASSERT_TRUE(pty.slave);
  const int status = run_on_pty(
      pty,
      [] {
        auto console = Console::open();
        console->screen().set_screen_size(80, 43);
        console->screen().print_line("still here");
        const std::optional<Key> key = console->keys().wait_key();
        return key && key->code == 3 ? 0 : 1;
      },
      [&](pid_t) {
        ASSERT_TRUE(pty.read_until(
            [](const std::string& out) { return out.find("still here") != std::string::npos; }));
        const std::size_t seen = pty.output.size();
        winsize ws{};
        ws.ws_col = 100;
        ws.ws_row = 50;
        ioctl(pty.master.get(), TIOCSWINSZ, &ws);
        EXPECT_TRUE(pty.read_until([seen](const std::string& out) {
          return out.find("still here", seen) != std::string::npos;
        }));
        write_all(pty.master.get(), "\x03");
      });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// CPU time the process has used, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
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
        auto console = Console::open();
        console->screen().set_screen_size(80, 43);
        console->screen().print_line("waiting");
        const std::optional<Key> key = console->keys().wait_key();
        return key && key->code == 'q' ? 0 : 1;
      },
      [&](pid_t pid) {
        ASSERT_TRUE(pty.read_until(
            [](const std::string& out) { return out.find("waiting") != std::string::npos; }));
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

}  // namespace
}  // namespace sqf
