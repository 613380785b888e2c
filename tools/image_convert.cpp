// sqf-image: converts the title image between ANSI art and the image file.
//
//   sqf-image to-image [--cp437] IN.ans OUT.dat   ANSI art to the image file
//   sqf-image to-ansi [--cp437] IN.dat OUT.ans    the image file to ANSI art
//
// The art is UTF-8 with LF row ends, as a terminal shows it, or with --cp437 code page 437
// bytes with CR LF, as ANSI editors keep it. IN and OUT may be "-" for standard input and
// standard output. A refused input leaves no output file behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "io/write_all.hpp"
#include "tools/ansi_art.hpp"

namespace {

constexpr std::string_view synopsis =
    "Usage: sqf-image to-image [--cp437] IN OUT\n"
    "       sqf-image to-ansi [--cp437] IN OUT\n"
    "       sqf-image --help | --version\n";

constexpr std::string_view description =
    "\n"
    "Converts the title image of sqf-app (SQF-APP.DAT) to ANSI art and back.\n"
    "\n"
    "  to-image  ANSI art (80 columns, at most 43 rows) to a title image\n"
    "  to-ansi   a title image to ANSI art\n"
    "  --cp437   the art in code page 437 with CR LF row ends, as ANSI editors keep it;\n"
    "            without it UTF-8 with LF row ends, as a terminal shows it\n"
    "  IN, OUT   file names; \"-\" is standard input or standard output\n"
    "\n"
    "More: man sqf-image.\n";

// A failure with its message ready for the user; main prints it and exits with `status`.
struct Failure {
  std::string message;
  int status = 1;
};

[[noreturn]] void usage_error(const std::string& what) {
  throw Failure{what + "\n" + std::string(synopsis) + "Try 'sqf-image --help' for more.", 2};
}

std::string system_error(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

std::string shown_name(const std::string& path) {
  return path == "-" ? "standard input" : path;
}

// The whole input, from a file or from standard input; a folder, an empty input and every
// failing read are refused with their reason.
std::string read_input(const std::string& path) {
  const bool standard_input = path == "-";
  const int fd = standard_input ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Failure{system_error("cannot open", path)};
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    if (!standard_input) ::close(fd);
    throw Failure{shown_name(path) + ": is a folder, not a file"};
  }
  std::string bytes;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      bytes.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const std::string message = system_error("cannot read", shown_name(path));
      if (!standard_input) ::close(fd);
      throw Failure{message};
    }
  }
  if (!standard_input) ::close(fd);
  if (bytes.empty()) throw Failure{shown_name(path) + ": is empty"};
  return bytes;
}

// Writes through a temporary beside the target and renames it into place, so the
// target is either the old file or the whole new one.
void write_file(const std::string& path, std::string_view bytes) {
  if (path == "-") {
    if (!sqf::write_all(STDOUT_FILENO, bytes))
      throw Failure{system_error("cannot write", "standard output")};
    return;
  }
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) throw Failure{system_error("cannot create a file beside", path)};
  const bool written = sqf::write_all(fd, bytes) && ::fchmod(fd, 0644) == 0;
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
  std::string where = shown_name(path) + ":";
  if (error.line() > 0)
    where += std::to_string(error.line()) + ":" + std::to_string(error.column()) + ":";
  return where + " " + error.what();
}

bool is_title_image(std::string_view bytes) {
  try {
    sqf::image_to_cells(bytes);
    return true;
  } catch (const sqf::ArtError&) {
    return false;
  }
}

void to_image(const std::string& in, const std::string& out, sqf::Glyphs glyphs) {
  const std::string art = read_input(in);
  // Converted again as art, an image's header and cells would make a picture of noise.
  if (is_title_image(art))
    throw Failure{shown_name(in) +
                  ": is a title image already, not ANSI art (to-ansi converts it)"};
  try {
    const std::vector<sqf::Cell> cells = sqf::ansi_to_cells(sqf::strip_sauce(art), glyphs);
    if (cells.empty()) throw sqf::ArtError("the art draws nothing");
    write_file(out, sqf::cells_to_image(cells));
  } catch (const sqf::ArtError& error) {
    throw Failure{placed(in, error)};
  }
}

void to_ansi(const std::string& in, const std::string& out, sqf::Glyphs glyphs) {
  const std::string image = read_input(in);
  try {
    write_file(out, sqf::cells_to_ansi(sqf::image_to_cells(image), glyphs));
  } catch (const sqf::ArtError& error) {
    // Here line and column are the image's row and column.
    throw Failure{placed(in, error)};
  }
}

int run(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--help") {
      const std::string text = std::string(synopsis) + std::string(description);
      return sqf::write_all(STDOUT_FILENO, text) ? 0 : 1;
    }
    if (arg == "--version")
      return sqf::write_all(STDOUT_FILENO, "sqf-image " SQF_VERSION "\n") ? 0 : 1;
  }
  if (args.empty()) usage_error("sqf-image: no command given");
  const std::string& command = args[0];
  if (command != "to-image" && command != "to-ansi")
    usage_error("sqf-image: unknown command '" + command + "'");
  sqf::Glyphs glyphs = sqf::Glyphs::utf8;
  std::vector<std::string> files;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--cp437") {
      glyphs = sqf::Glyphs::cp437;
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      usage_error("sqf-image: unknown option '" + args[i] + "'");
    } else {
      files.push_back(args[i]);
    }
  }
  if (files.size() != 2) usage_error("sqf-image: " + command + " takes an input and an output");
  if (command == "to-image") {
    to_image(files[0], files[1], glyphs);
  } else {
    to_ansi(files[0], files[1], glyphs);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const Failure& failure) {
    const std::string text = (failure.status == 2 ? "" : "sqf-image: ") + failure.message + "\n";
    sqf::write_all(STDERR_FILENO, text);
    return failure.status;
  } catch (const std::exception& error) {
    // Nothing else is expected; still a message and a failure, never an abort.
    const std::string text = std::string("sqf-image: ") + error.what() + "\n";
    sqf::write_all(STDERR_FILENO, text);
    return 1;
  }
}
