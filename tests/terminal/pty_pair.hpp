#pragma once
// A child process run on a pseudo-terminal pair, for the terminal layer's tests.

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include "support/pty_session.hpp"

namespace sqf::testing {

using test::Pty;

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
