/*
 * Gives tests throwaway folders, environment and files by tying each change to an object's life.
 * Constructors throw if the folder cannot be made, while the destructors pass error codes to the
 * file system calls so that cleanup does not throw. The two larger guards hold a TempDir member,
 * whose folder goes only after their own destructor body has run.
 */
#include "support/files.hpp"

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace sqf::test {

TempDir::TempDir(std::string_view prefix) {
  // mkdtemp overwrites the six X's in place, so the pattern must be a writable string; afterwards
  // it holds the real name.
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// previous_ is declared before dir_, so it is read first; if entering the folder throws, dir_ is
// already built and removes it.
FreshCurrentFolder::FreshCurrentFolder(std::string_view prefix)
    : previous_(std::filesystem::current_path()), dir_(prefix) {
  std::filesystem::current_path(dir_.path());
}

FreshCurrentFolder::~FreshCurrentFolder() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
  // A folder made read-only must become writable again for its files to go.
  for (auto it = std::filesystem::recursive_directory_iterator(dir_.path(), ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
}

TempTerminfo::TempTerminfo(std::string_view source) {
  const std::filesystem::path file = dir_ / "entries.src";
  // The stream is closed when write_file returns, so tic reads the whole source.
  write_file(file, source);
  const std::string command =
      "tic -x -o '" + dir_.path().string() + "' '" + file.string() + "' 2>&1";
  // A failed compile does not throw: TERMINFO is still redirected, and the caller must check
  // compiled().
  compiled_ = std::system(command.c_str()) == 0;
  // Copied before setenv, which may invalidate getenv's pointer; before_ stays empty if the
  // variable was unset, so the destructor unsets it again.
  if (const char* found = std::getenv("TERMINFO")) before_ = found;
  ::setenv("TERMINFO", dir_.path().c_str(), 1);
}

TempTerminfo::~TempTerminfo() {
  if (before_)
    ::setenv("TERMINFO", before_->c_str(), 1);
  else
    ::unsetenv("TERMINFO");
}

// An empty file gives an empty string, not nullopt.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream in a failed state, so this one check covers it.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void copy_title_image(const std::filesystem::path& folder) {
  std::filesystem::copy_file(SQF_TITLE_IMAGE, folder / "SQF-APP.DAT",
                             std::filesystem::copy_options::overwrite_existing);
}

}  // namespace sqf::test
