// A start that a termination signal ends at once: before the program has changed anything on
// the terminal, a read of its start-up (the terminfo entry, the locale, the character set's
// modules) may block on a FIFO or a slow file system, and a signal must still end it.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>

#include "e2e/form_script.hpp"
#include "support/locales.hpp"

namespace sqf::e2e {
namespace {

// What the program reads at start, made a FIFO that nobody writes.
struct StartupFifo {
  const char* name;
  // Makes the FIFO in `folder` and sets the environment that leads the program to it; false
  // when the test's prerequisites are missing.
  bool (*make)(const std::filesystem::path& folder, std::vector<std::string>& env);
};

bool make_fifo(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  return ::mkfifo(path.c_str(), 0600) == 0;
}

const StartupFifo startup_fifos[] = {
    {"CurrentTerminfo",
     [](const std::filesystem::path& folder, std::vector<std::string>& env) {
       env = {"TERM=xterm", "TERMINFO=" + (folder / "T").string(), "LANG=C.UTF-8"};
       return make_fifo(folder / "T/x/xterm");
     }},
    {"TerminfoDirsEntry",
     [](const std::filesystem::path& folder, std::vector<std::string>& env) {
       env = {"TERM=xterm", "TERMINFO_DIRS=" + (folder / "T").string(), "LANG=C.UTF-8"};
       return make_fifo(folder / "T/x/xterm");
     }},
    {"LocaleCtype",
     [](const std::filesystem::path& folder, std::vector<std::string>& env) {
       env = {"TERM=xterm-256color", "LOCPATH=" + (folder / "L").string(),
              "LC_ALL=xx_XX.ISO-8859-1"};
       return make_fifo(folder / "L/xx_XX.ISO-8859-1/LC_CTYPE");
     }},
    {"GconvModules",
     [](const std::filesystem::path& folder, std::vector<std::string>& env) {
       // A real 8-bit locale, so that its set's conversion is looked up.
       std::filesystem::create_directories(folder / "L");
       const std::string locale = build_locale(folder / "L", "ISO-8859-1");
       env = {"TERM=xterm-256color", "LOCPATH=" + (folder / "L").string(), "LC_ALL=" + locale,
              "GCONV_PATH=" + (folder / "G").string()};
       return make_fifo(folder / "G/gconv-modules");
     }},
};

struct FifoCase {
  StartupFifo fifo;
  int signal;
};

// The process sleeps in the open() of a FIFO (the kernel's wait for a writer).
bool blocked_opening_a_fifo(pid_t pid) {
  std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
  std::string where;
  std::getline(wchan, where);
  std::ifstream syscall_now("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  syscall_now >> number;
  return where == "wait_for_partner" && number == SYS_openat;
}

class E2eStartupFifo : public ::testing::TestWithParam<FifoCase> {};

TEST_P(E2eStartupFifo, ATerminationSignalEndsTheBlockedStartByThatSignal) {
  const FifoCase& c = GetParam();
  TempDir folder;
  copy_title_image(folder.path());
  SessionOptions options;
  options.folder = folder.path();
  options.environment.clear();
  if (!c.fifo.make(folder.path(), options.environment))
    GTEST_SKIP() << "localedef is missing (Debian: the libc-bin and locales packages)";
  options.environment.push_back("PATH=/usr/bin:/bin");
  Session s(options);
  const auto deadline = std::chrono::steady_clock::now() + default_deadline;
  while (!blocked_opening_a_fifo(s.pid()) && s.running() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(blocked_opening_a_fifo(s.pid())) << "never blocked on the FIFO\n" << s.dump();

  const auto sent = std::chrono::steady_clock::now();
  s.signal(c.signal);
  const std::optional<Exit> exit = s.wait_exit();
  const auto took =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent);
  ASSERT_TRUE(exit) << "still running after the signal\n" << s.dump();
  EXPECT_EQ(*exit, Exit::by_signal(c.signal));
  std::cout << "ended " << took.count() << " ms after " << sigabbrev_np(c.signal) << "\n";
  // Nothing was changed on the terminal, and no file was made.
  EXPECT_EQ(s.output(), "");
  EXPECT_EQ(termios_difference(s.termios_before(), s.termios_now()), "");
  EXPECT_FALSE(std::filesystem::exists(folder / "SQF-APP.APP"));
}

std::vector<FifoCase> fifo_cases() {
  std::vector<FifoCase> cases;
  for (const StartupFifo& fifo : startup_fifos)
    for (int signal : {SIGTERM, SIGINT}) cases.push_back({fifo, signal});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Reads, E2eStartupFifo, ::testing::ValuesIn(fifo_cases()),
                         [](const auto& info) {
                           return std::string(info.param.fifo.name) +
                                  sigabbrev_np(info.param.signal);
                         });

}  // namespace
}  // namespace sqf::e2e
