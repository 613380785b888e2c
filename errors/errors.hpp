#pragma once
// Run-time errors: the one way a service operation fails.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace sqf {

// The errors the services raise and the untrappable ones, one row each: the name the code
// uses, the number and the message. The numbers below, the messages of error_message() and
// the fatal report all come from these rows.
// clang-format off
#define SQF_ERRORS(row)                                         \
  row(illegal_function_call,   5,  "Illegal function call")    \
  row(out_of_memory,           7,  "Out of memory")            \
  row(device_fault,            25, "Device fault")             \
  row(out_of_stack_space,      28, "Out of stack space")       \
  row(bad_file_name_or_number, 52, "Bad file name or number")  \
  row(file_not_found,          53, "File not found")           \
  row(bad_file_mode,           54, "Bad file mode")            \
  row(file_already_open,       55, "File already open")        \
  row(device_io_error,         57, "Device I/O error")         \
  row(disk_full,               61, "Disk full")                \
  row(input_past_end,          62, "Input past end of file")   \
  row(too_many_files,          67, "Too many files")           \
  row(device_unavailable,      68, "Device unavailable")       \
  row(permission_denied,       70, "Permission denied")        \
  row(disk_not_ready,          71, "Disk not ready")           \
  row(disk_media_error,        72, "Disk-media error")         \
  row(path_file_access_error,  75, "Path/File access error")   \
  row(path_not_found,          76, "Path not found")
// clang-format on

// The error numbers by name.
namespace err {
#define SQF_ERROR_NUMBER(name, number, message) inline constexpr int name = number;
SQF_ERRORS(SQF_ERROR_NUMBER)
#undef SQF_ERROR_NUMBER
}  // namespace err

// A raised run-time error. `detail` says what failed in words for the sysop (for example
// the file name); it never reaches the screen, only the one-line note on standard error.
class RuntimeError : public std::exception {
 public:
  RuntimeError(int number, std::string detail, std::uint32_t location)
      : number_(number), detail_(std::move(detail)), location_(location) {}
  int number() const noexcept { return number_; }
  const std::string& detail() const noexcept { return detail_; }
  // Identifier of the failing call, shown by the fatal report as XXXX:XXXX.
  std::uint32_t location() const noexcept { return location_; }
  const char* what() const noexcept override;

 private:
  int number_;
  std::string detail_;
  std::uint32_t location_;
};

// The place of a call, filled in by default arguments at the caller (the builtins work on
// every compiler we build with, where std::source_location does not).
struct CallSite {
  const char* file = __builtin_FILE();
  unsigned line = __builtin_LINE();
};

// Fails the calling operation with the numbered error. Never returns.
[[noreturn]] void raise_error(int number, std::string_view detail = {}, CallSite where = {});

// A stable identifier of a call site, derived from its file and line.
std::uint32_t location_of(const CallSite& where);

// A termination signal (SIGTERM, SIGHUP, SIGINT, SIGQUIT from another process) seen by the
// terminal; thrown out of a wait so that the program ends in its main flow.
struct TerminationSignal {
  int signal;
};

// The message of an error number; "Unprintable error" for a number without one.
std::string_view error_message(int number);

// `bytes` (a name: a folder, a file, TERM, a locale or character set, a terminal's answer)
// fit for a message on a terminal: every control byte as \xHH (C0, DEL, the C1 controls
// whether raw or UTF-8-encoded, and any byte outside a well-formed UTF-8 character), and the
// backslash as \\, so that a name can neither drive the terminal nor pass for another.
std::string visible_controls(std::string_view bytes);

}  // namespace sqf
