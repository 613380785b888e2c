#pragma once
// A pseudo-terminal pair for the terminal layer's tests, and a child process run on it.

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "terminal/output.hpp"

namespace sqf::testing {

struct Pty {
  Pty(int columns, int rows) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(columns);
    ws.ws_row = static_cast<unsigned short>(rows);
    int m = -1, s = -1;
    if (openpty(&m, &s, nullptr, nullptr, &ws) == 0) master = TerminalFd(m), slave = TerminalFd(s);
  }
  // Reads what the program wrote until `until` holds or the deadline passes.
  bool read_until(const std::function<bool(const std::string&)>& until,
                  std::chrono::seconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!until(output)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd p{master.get(), POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        char buf[4096];
        const ssize_t n = read(master.get(), buf, sizeof buf);
        if (n > 0) output.append(buf, static_cast<std::size_t>(n));
        if (n <= 0) return until(output);
      }
    }
    return true;
  }
  // Reads what is there within a short while.
  void drain_once() {
    pollfd p{master.get(), POLLIN, 0};
    if (poll(&p, 1, 20) > 0) {
      char buf[4096];
      const ssize_t n = read(master.get(), buf, sizeof buf);
      if (n > 0) output.append(buf, static_cast<std::size_t>(n));
    }
  }
  TerminalFd master;
  TerminalFd slave;
  std::string output;
};

// Runs `body` in a child whose standard input, output and controlling terminal are the pty's
// slave; returns the child's wait status. `parent` runs meanwhile with the child's pid.
int run_on_pty(Pty& pty, const std::function<int()>& body,
               const std::function<void(pid_t)>& parent = {}) {
  const pid_t pid = fork();
  if (pid == 0) {
    close(pty.master.get());
    setsid();
    ioctl(pty.slave.get(), TIOCSCTTY, 0);
    dup2(pty.slave.get(), 0);
    dup2(pty.slave.get(), 1);
    _exit(body());
  }
  if (parent) parent(pid);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the child hangs";
      kill(pid, SIGKILL);
    }
    pty.drain_once();
  }
  pty.drain_once();
  return status;
}

}  // namespace sqf::testing
