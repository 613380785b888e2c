/*
 * Turns an error number and the place of the failing call into a thrown RuntimeError. The
 * exception keeps only the number, the detail and a hash of the call site; the message text is
 * looked up in a constant table when asked for.
 */
#include "errors/errors.hpp"

#include <array>
#include <cstring>
#include <utility>

namespace sqf {

namespace {

struct Message {
  int number;
  std::string_view text;
};

// The messages of the trappable errors the services raise, and of the untrappable ones.
constexpr std::array messages{
    Message{5, "Illegal function call"},
    Message{7, "Out of memory"},
    Message{25, "Device fault"},
    Message{28, "Out of stack space"},
    Message{52, "Bad file name or number"},
    Message{53, "File not found"},
    Message{54, "Bad file mode"},
    Message{55, "File already open"},
    Message{57, "Device I/O error"},
    Message{61, "Disk full"},
    Message{62, "Input past end of file"},
    Message{67, "Too many files"},
    Message{68, "Device unavailable"},
    Message{70, "Permission denied"},
    Message{71, "Disk not ready"},
    Message{72, "Disk-media error"},
    Message{75, "Path/File access error"},
    Message{76, "Path not found"},
};

}  // namespace

const char* RuntimeError::what() const noexcept {
  // Usable as a C string because error_message returns only views of whole string literals, which
  // end in a NUL and outlive the exception.
  return error_message(number_).data();
}

std::string_view error_message(int number) {
  for (const auto& m : messages)
    if (m.number == number) return m.text;
  return "Unprintable error";
}

std::uint32_t location_of(const CallSite& where) {
  // FNV-1a over the file's base name and the line: stable across builds and folders.
  const char* file = where.file;
  if (const char* slash = std::strrchr(file, '/')) file = slash + 1;
  std::uint32_t hash = 2166136261u;
  for (const char* p = file; *p; ++p) hash = (hash ^ static_cast<unsigned char>(*p)) * 16777619u;
  for (std::uint32_t line = where.line; line; line >>= 8) hash = (hash ^ (line & 0xFF)) * 16777619u;
  return hash;
}

// A helper that calls this without passing `where` records its own line, not its caller's.
void raise_error(int number, std::string_view detail, CallSite where) {
  throw RuntimeError(number, std::string(detail), location_of(where));
}

}  // namespace sqf
