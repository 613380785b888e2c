// sqf-image: converts the title art between ANSI art and the image file.
//
//   sqf-image to-image IN.ans OUT.dat          ANSI art (CP437) to the image file
//   sqf-image to-ansi [--cp437] IN.dat OUT.ans  image file to ANSI art (UTF-8 glyphs for a
//                                               terminal, or CP437 for an ANSI editor)
//
// OUT may be "-" for standard output. A refused input leaves no output file behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "tools/ansi_art.hpp"

namespace {

constexpr std::string_view usage =
    "usage: sqf-image to-image IN.ans OUT.dat\n"
    "       sqf-image to-ansi [--cp437] IN.dat OUT.ans\n";

// A failure with its message ready for the sysop; main prints it and exits non-zero.
struct Failure {
  std::string message;
};

std::string system_error(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure{system_error("cannot open", path)};
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Failure{system_error("cannot read", path)};
  return bytes;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Writes through a temporary beside the target and renames it into place, so the
// target is either the old file or the whole new one.
void write_file(const std::string& path, std::string_view bytes) {
  if (path == "-") {
    if (!write_all(STDOUT_FILENO, bytes)) throw Failure{system_error("cannot write", "output")};
    return;
  }
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) throw Failure{system_error("cannot create a file beside", path)};
  const bool written = write_all(fd, bytes) && ::fchmod(fd, 0644) == 0;
  const int write_errno = errno;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
    if (!written) errno = write_errno;
    const std::string message = system_error("cannot write", path);
    ::unlink(temporary.c_str());
    throw Failure{message};
  }
}

std::string placed(const std::string& path, const sqf::ArtError& error) {
  std::string where = path + ":";
  if (error.line() > 0)
    where += std::to_string(error.line()) + ":" + std::to_string(error.column()) + ":";
  return where + " " + error.what();
}

void to_image(const std::string& in, const std::string& out) {
  const std::string art = read_file(in);
  try {
    write_file(out, sqf::cells_to_image(sqf::ansi_to_cells(sqf::strip_sauce(art))));
  } catch (const sqf::ArtError& error) {
    throw Failure{placed(in, error)};
  }
}

void to_ansi(const std::string& in, const std::string& out, sqf::Glyphs glyphs) {
  const std::string image = read_file(in);
  try {
    write_file(out, sqf::cells_to_ansi(sqf::image_to_cells(image), glyphs));
  } catch (const sqf::ArtError& error) {
    // Here line and column are the image's row and column.
    throw Failure{placed(in, error)};
  }
}

int run(const std::vector<std::string>& args) {
  if (args.size() == 3 && args[0] == "to-image") {
    to_image(args[1], args[2]);
  } else if (args.size() == 3 && args[0] == "to-ansi") {
    to_ansi(args[1], args[2], sqf::Glyphs::utf8);
  } else if (args.size() == 4 && args[0] == "to-ansi" && args[1] == "--cp437") {
    to_ansi(args[2], args[3], sqf::Glyphs::cp437);
  } else {
    std::fputs(usage.data(), stderr);
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const Failure& failure) {
    std::fprintf(stderr, "sqf-image: %s\n", failure.message.c_str());
    return 1;
  }
}
