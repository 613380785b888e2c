#pragma once
// Files for a test run: a fresh folder, whole files in and out, the built title image.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sqf::test {

// A folder made fresh for one run and removed with everything in it afterwards.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "sqf-e2e");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A fresh folder made the current folder for the life of the object; afterwards the folder
// current before is current again, and the fresh one is removed with everything in it
// (folders a test made read-only included).
class FreshCurrentFolder {
 public:
  explicit FreshCurrentFolder(std::string_view prefix);
  ~FreshCurrentFolder();
  FreshCurrentFolder(const FreshCurrentFolder&) = delete;
  FreshCurrentFolder& operator=(const FreshCurrentFolder&) = delete;
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  std::filesystem::path previous_;
  TempDir dir_;
};

// A terminfo folder of its own for the life of the object: the entries of `source` compiled
// into it (tic -x), and TERMINFO pointing there; TERMINFO as found afterwards.
class TempTerminfo {
 public:
  explicit TempTerminfo(std::string_view source);
  ~TempTerminfo();
  TempTerminfo(const TempTerminfo&) = delete;
  TempTerminfo& operator=(const TempTerminfo&) = delete;
  const std::filesystem::path& path() const { return dir_.path(); }
  // Whether tic compiled the source.
  bool compiled() const { return compiled_; }

 private:
  TempDir dir_{"sqf-terminfo"};
  std::optional<std::string> before_;
  bool compiled_ = false;
};

// The whole content of a file as bytes; nullopt when it cannot be read (missing).
std::optional<std::string> read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);
// Copies the built title image into a folder as SQF-APP.DAT.
void copy_title_image(const std::filesystem::path& folder);

}  // namespace sqf::test
