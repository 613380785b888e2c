#include "image/image.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "errors/errors.hpp"
#include "errors/system_errors.hpp"
#include "files/files.hpp"
#include "image/image_format.hpp"
#include "io/descriptor.hpp"

namespace sqf {

namespace {

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// ENOENT names either the file or a folder on the way to it.
int missing_number(const std::string& path) {
  struct stat info {};
  const std::string folder = folder_of(path);
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return err::path_not_found;
  return err::file_not_found;
}

class ImageFile {
 public:
  ImageFile(const std::string& path, std::string_view shown) {
    // O_NONBLOCK keeps a FIFO of that name from hanging the open; it is refused below.
    fd_ = Descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd_) {
      const int error = errno;
      raise_error(error == ENOENT ? missing_number(path) : error_for_errno(error, Doing::loading),
                  shown);
    }
    struct stat info {};
    if (::fstat(fd_.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
      const bool folder = S_ISDIR(info.st_mode);
      raise_error(folder ? err::path_file_access_error : err::file_not_found, shown);
    }
    // A writer that holds an exclusive lock is another process's claim on the file.
    // File systems without locks answer otherwise; the image is then read unlocked.
    if (::flock(fd_.get(), LOCK_SH | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EAGAIN))
      raise_error(err::permission_denied, shown);
  }

  // Reads until the span is full or the file ends, and returns the count; a failing read
  // leaves its errno in `error` and still counts the bytes that came before it.
  std::size_t read_into(std::span<std::uint8_t> into, int& error) {
    std::size_t got = 0;
    error = 0;
    while (got < into.size()) {
      const ssize_t n = ::read(fd_.get(), into.data() + got, into.size() - got);
      if (n > 0) {
        got += static_cast<std::size_t>(n);
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        error = errno;
        break;
      }
    }
    return got;
  }

  void close_now() { fd_.close_now(); }

 private:
  Descriptor fd_;
};

[[noreturn]] void raise_short(int read_error, std::string_view shown) {
  raise_error(error_for_errno(read_error, Doing::reading), shown);
}

}  // namespace

void load_image(Screen& screen, std::string_view name) {
  load_image_file(screen, resolve_name(name), name);
}

void load_image_file(Screen& screen, const std::string& path, std::string_view name) {
  ImageFile file(path, name);

  std::array<std::uint8_t, image_format::header_size> header_bytes{};
  int error = 0;
  if (file.read_into(header_bytes, error) < header_bytes.size()) {
    file.close_now();
    raise_short(error, name);
  }
  // The marker is not checked: an image is loaded by its words alone.
  const image_format::Header header = image_format::read_header(header_bytes);

  std::vector<std::uint8_t> data;
  try {
    data.resize(header.length);
  } catch (const std::bad_alloc&) {
    raise_error(err::out_of_memory, name);
  }
  const std::size_t got = file.read_into(data, error);
  file.close_now();

  // Other segments name memory that this program does not have; such data is dropped.
  if (header.segment == image_format::text_screen_segment)
    screen.store_cell_bytes(header.offset, std::span<const std::uint8_t>(data).first(got));
  if (got < header.length) raise_short(error, name);
}

}  // namespace sqf
