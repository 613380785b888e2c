#pragma once
// A child process run on a pseudo-terminal pair, for the terminal layer's tests.

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/pty_session.hpp"

namespace sqf::terminal_test {

using test::Pty;

// In a forked child: the pty's slave becomes its controlling terminal, standard input and
// standard output.
inline void become_pty_child(Pty& pty) {
  close(pty.master.get());
  setsid();
  ioctl(pty.slave.get(), TIOCSCTTY, 0);
  dup2(pty.slave.get(), 0);
  dup2(pty.slave.get(), 1);
}

// Reads until the output from `from` on holds `text`.
inline bool read_until_shown(Pty& pty, std::string_view text, std::size_t from = 0) {
  return pty.read_until(
      [&](const std::string& out) { return out.find(text, from) != std::string::npos; });
}

// Runs `body` in a child whose standard input, output and controlling terminal are the pty's
// slave; returns the child's wait status. `parent` runs meanwhile with the child's pid.
int run_on_pty(Pty& pty, const std::function<int()>& body,
               const std::function<void(pid_t)>& parent = {}) {
  const pid_t pid = fork();
  if (pid == 0) {
    become_pty_child(pty);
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

}  // namespace sqf::terminal_test
