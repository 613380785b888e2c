#pragma once
// What the files tests share: a fresh temporary folder per test, files read and written
// whole, and checks made in a forked child (as nobody, where file permissions must apply).

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "errors/errors.hpp"
#include "files/files.hpp"
#include "support/files.hpp"
#include "support/raised.hpp"

namespace sqf::files_test {

namespace fs = std::filesystem;

constexpr char marker = 0x1A;

using test::Raised;
using test::raised;
using test::raised_error;
using test::read_file;

using test::write_file;

// Bytes that differ from offset to offset, so a block in the wrong place shows.
inline std::string pattern_bytes(std::size_t count, char seed = 'a') {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(seed + i % 23);
  return bytes;
}

// Runs `body` in a forked child and returns what it reports: "" when all went well, a text
// saying what went wrong otherwise. With `unprivileged`, a child running as root first
// becomes nobody, so that file permissions apply to it.
inline std::string in_child(const std::function<std::string()>& body, bool unprivileged = false) {
  int channel[2];
  if (::pipe(channel) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    ::close(channel[0]);
    std::string report;
    if (unprivileged && ::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      if (!nobody || ::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
          ::setuid(nobody->pw_uid) != 0)
        report = "SKIP";
    }
    if (report.empty()) {
      try {
        report = body();
      } catch (const std::exception& error) {
        report = std::string("unexpected exception: ") + error.what();
      }
    }
    if (!report.empty() && ::write(channel[1], report.data(), report.size()) < 0) _exit(2);
    _exit(0);
  }
  ::close(channel[1]);
  std::string report;
  char chunk[256];
  for (ssize_t got; (got = ::read(channel[0], chunk, sizeof chunk)) > 0;) report.append(chunk, got);
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report += " (child did not end normally)";
  return report;
}

// Checks inside a child, reported as text.
inline std::string expect_number(const char* what, int got, int want) {
  if (got == want) return "";
  return std::string(what) + ": raised " + std::to_string(got) + ", expected " +
         std::to_string(want) + "; ";
}

// Every test runs in a fresh temporary folder as its current folder.
class FilesTest : public ::testing::Test {
 protected:
  // Lets the unprivileged child reach the folder.
  void open_folder_to_all() { fs::permissions(folder_, fs::perms::all); }

  test::FreshCurrentFolder current_{"files_test"};
  const fs::path folder_ = current_.path();
  Files files_;
};

}  // namespace sqf::files_test
