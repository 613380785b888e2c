/*
 * Builds a locale by running localedef in a child process. A missing charmap or a missing
 * localedef is thrown as an exception before anything is forked. Success is then judged from the
 * exit status and from a file that localedef must have written.
 */
#include "support/locales.hpp"

#include "support/prerequisites.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <vector>

namespace sqf::test {
namespace {

std::optional<std::filesystem::path> find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  // The system folders come after PATH, so PATH wins; they serve when it is unset or lacks
  // /usr/sbin.
  std::string folders = std::string(path != nullptr ? path : "") + ":/usr/bin:/usr/sbin:/bin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    // After the last colon find returns npos, which min cuts to the length, so the final folder is
    // still tried.
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::filesystem::path candidate =
        std::filesystem::path(folders.substr(start, end - start)) / name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::string build_locale(const std::filesystem::path& folder, std::string_view charmap) {
  if (const std::string why = missing_charmap_line(charmap); !why.empty())
    throw std::runtime_error(why);
  const auto localedef = find_program("localedef");
  if (!localedef) throw std::runtime_error("no localedef: install the package libc-bin");
  const std::string name = "en_US." + std::string(charmap);
  const std::string output = (folder / name).string();
  const std::vector<std::string> args = {
      localedef->string(), "-f", std::string(charmap), "-i", "en_US", output};
  const pid_t pid = ::fork();
  if (pid == 0) {
    // These pointers borrow from args, which stays alive until execv replaces the process.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // Status 1 is a locale written with warnings.
  int status = 0;
  // Since status 1 passes too, LC_CTYPE must exist as proof of a written locale.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) > 1 || !std::filesystem::exists(output + "/LC_CTYPE"))
    throw std::runtime_error("localedef -f " + std::string(charmap) + " -i en_US " + output +
                             " failed");
  return name;
}

}  // namespace sqf::test
