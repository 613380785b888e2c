/*
 * Finds the title image and hands its path to load_image_file. The current folder is tried first,
 * then the data folder, then a folder derived from the running executable's path. The first path
 * not reported missing is final: a fault while loading it does not resume the search.
 */
#include "image/title_path.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "errors/errors.hpp"
#include "files/files.hpp"
#include "image/image.hpp"

namespace sqf {

namespace {

// Only a name that is not there sends the search on; a file that exists but cannot be read
// is the sysop's to hear about, not to be passed over for another copy.
bool missing(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

std::string folder_of_file(const std::string& path) {
  const auto slash = path.rfind('/');
  // For /x the slash is at 0, and max keeps it as the folder.
  return slash == std::string::npos ? "." : path.substr(0, std::max<std::size_t>(slash, 1));
}

}  // namespace

std::vector<std::string> installed_title_folders(const TitleFolders& folders,
                                                 std::string_view executable) {
  std::vector<std::string> found{folders.data_folder};
  if (executable.empty() || folders.beside_program.empty()) return found;
  // Worked out on the text alone: /opt/a/bin/form with ../share/a gives /opt/a/share/a.
  const std::filesystem::path program_folder =
      std::filesystem::path(executable).parent_path() / folders.beside_program;
  std::string beside = program_folder.lexically_normal().string();
  // A trailing slash would make the same folder compare as different.
  if (beside.size() > 1 && beside.ends_with('/')) beside.pop_back();
  if (beside != folders.data_folder) found.push_back(std::move(beside));
  return found;
}

std::string executable_path() {
  std::string path(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return "";
    // readlink cuts a long path silently, so a completely filled buffer is doubled and read again.
    if (static_cast<std::size_t>(n) < path.size()) {
      path.resize(static_cast<std::size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

void load_title_image(Screen& screen, std::string_view name, const TitleFolders& folders) {
  const std::string here = resolve_name(name);
  if (!missing(here)) {
    load_image_file(screen, here, name);
    return;
  }
  std::string looked_in = folder_of_file(here);
  for (const std::string& folder : installed_title_folders(folders, executable_path())) {
    const std::string path = folder + "/" + std::string(name);
    if (!missing(path)) {
      // The full path is shown, so an error tells which copy failed.
      load_image_file(screen, path, path);
      return;
    }
    looked_in += ", " + folder;
  }
  raise_error(err::file_not_found, std::string(name) + " (looked in " + looked_in + ")");
}

}  // namespace sqf
