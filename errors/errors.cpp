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
  // Usable as a C string because error_message returns only views of whole string literals, which
  // end in a NUL and outlive the exception.
  return error_message(number_).data();
}

std::string_view error_message(int number) {
  for (const auto& m : messages)
    if (m.number == number) return m.text;
  return "Unprintable error";
}

namespace {

// The length of the well-formed UTF-8 character at the start of `s` that is no control
// (U+0080-U+009F are the C1 controls); 0 when there is none.
std::size_t printable_utf8_length(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07u;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0u) != 0x80u) return 0;
    value = (value << 6) | (byte(i) & 0x3Fu);
  }
  // Overlong forms, surrogates and values past U+10FFFF are no characters.
  constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < least[length] || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return 0;
  return value <= 0x9F ? 0 : length;
}

}  // namespace

std::string visible_controls(std::string_view bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7F) {
      if (c == '\\') shown += '\\';
      shown += static_cast<char>(c);
      ++i;
      continue;
    }
    if (const std::size_t length = c >= 0x80 ? printable_utf8_length(bytes.substr(i)) : 0) {
      shown += bytes.substr(i, length);
      i += length;
      continue;
    }
    shown += "\\x";
    shown += hex[c >> 4];
    shown += hex[c & 0xFu];
    ++i;
  }
  return shown;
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
