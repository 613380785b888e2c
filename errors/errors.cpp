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

// The messages of the error table's rows.
constexpr std::array messages{
#define SQF_ERROR_MESSAGE(name, number, message) Message{err::name, message},
    SQF_ERRORS(SQF_ERROR_MESSAGE)
#undef SQF_ERROR_MESSAGE
};

}  // namespace

const char* RuntimeError::what() const noexcept {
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

void raise_error(int number, std::string_view detail, CallSite where) {
  throw RuntimeError(number, std::string(detail), location_of(where));
}

}  // namespace sqf
