#include "terminfo/parameters.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdio>

namespace sqf {

namespace {

// Two's-complement arithmetic without the undefined behaviour of signed overflow: unsigned
// arithmetic wraps, and the conversion back is modular.
int wrap(unsigned v) {
  return static_cast<int>(v);
}
unsigned bits(int v) {
  return static_cast<unsigned>(v);
}
int quotient(int a, int b) {
  if (b == 0) return 0;
  if (a == INT_MIN && b == -1) return INT_MIN;
  return a / b;
}
int remainder_of(int a, int b) {
  if (b == 0 || b == -1) return 0;
  return a % b;
}

// The stack machine of one expansion; strings are not pushed by any capability the
// presenter uses, so the stack holds integers only (%s and %l see them as numbers).
class Expansion {
 public:
  Expansion(std::string_view text, std::initializer_list<int> params) : text_(text) {
    std::size_t i = 0;
    for (int p : params)
      if (i < params_.size()) params_[i++] = p;
  }

  std::optional<std::string> run() {
    while (at_ < text_.size()) {
      if (out_.size() > expansion_limit || too_long_) return std::nullopt;
      const char c = text_[at_++];
      if (c != '%') {
        out_ += c;
        continue;
      }
      if (at_ >= text_.size()) break;
      if (!operation()) break;
    }
    if (out_.size() > expansion_limit || too_long_) return std::nullopt;
    if (out_.find("$<") == std::string::npos) return std::move(out_);
    return without_padding(out_);
  }

 private:
  int pop() { return depth_ == 0 ? 0 : stack_[--depth_]; }
  void push(int v) {
    if (depth_ < stack_.size()) stack_[depth_++] = v;
  }
  char next() { return at_ < text_.size() ? text_[at_++] : '\0'; }

  static bool starts_format(char c) {
    return c == ':' || c == '#' || c == ' ' || c == '.' ||
           std::isdigit(static_cast<unsigned char>(c)) || c == 'd' || c == 'o' || c == 'x' ||
           c == 'X' || c == 's';
  }

  // A width or precision of digits, saturated just past the limit: more than that could
  // only make an expansion that is too long.
  int number() {
    int n = 0;
    while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) {
      n = std::min(n * 10 + (text_[at_++] - '0'), static_cast<int>(expansion_limit) + 1);
    }
    return n;
  }

  // %[[:]flags][width[.precision]][doxXs]: printf's own formatting of the popped number,
  // with a format rebuilt from what was parsed so that printf never sees a malformed one.
  void format() {
    if (text_[at_] == 'd') {
      // Plain %d, the form of nearly every parameter: no printf needed.
      ++at_;
      std::array<char, 16> digits{};
      const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), pop()).ptr;
      out_.append(digits.data(), end);
      return;
    }
    if (text_[at_] == ':') ++at_;
    constexpr std::string_view flag_bytes = "-+# 0";  // printf's leading zero among them
    std::string flags;                                // each once
    while (at_ < text_.size() && flag_bytes.find(text_[at_]) != std::string_view::npos) {
      const char f = text_[at_++];
      if (flags.find(f) == std::string::npos) flags += f;
    }
    const int width = number();
    int precision = -1;  // printf's "none"
    if (at_ < text_.size() && text_[at_] == '.') ++at_, precision = number();
    char conversion = next();
    if (conversion == 's') conversion = 'd';
    if (std::string_view("doxX").find(conversion) == std::string_view::npos) return;
    if (width > static_cast<int>(expansion_limit) ||
        precision > static_cast<int>(expansion_limit)) {
      too_long_ = true;
      return;
    }
    const bool is_signed = conversion == 'd';
    // printf leaves '#' with %d undefined, and '+' and ' ' sign only signed numbers.
    std::erase_if(flags, [&](char f) { return is_signed ? f == '#' : f == '+' || f == ' '; });
    const std::string printf_format = "%" + flags + "*.*" + conversion;
    const int value = pop();
    std::array<char, 2 * expansion_limit> buffer{};
    const int n = is_signed ? std::snprintf(buffer.data(), buffer.size(), printf_format.c_str(),
                                            width, precision, value)
                            : std::snprintf(buffer.data(), buffer.size(), printf_format.c_str(),
                                            width, precision, bits(value));
    if (n > 0)
      out_.append(buffer.data(),
                  std::min<std::size_t>(static_cast<std::size_t>(n), buffer.size() - 1));
  }

  // Skips to the %e or %; that closes the current part (at nesting level 0); `to_end`
  // skips %e too, for the end of a then-part. Returns the character found, 0 at the end.
  char skip(bool to_end) {
    int level = 0;
    while (at_ < text_.size()) {
      if (text_[at_++] != '%' || at_ >= text_.size()) continue;
      const char c = text_[at_++];
      if (c == '?') ++level;
      if (c == ';') {
        if (level == 0) return ';';
        --level;
      }
      if (c == 'e' && level == 0 && !to_end) return 'e';
    }
    return '\0';
  }

  bool operation() {
    const char c = text_[at_];
    if (starts_format(c)) {
      format();
      return true;
    }
    ++at_;
    switch (c) {
      case '%':
        out_ += '%';
        break;
      case 'c': {
        // A NUL is padding to many terminals: 0200 is sent for it, as tparm does, which a
        // 7-bit line takes as 0.
        const auto byte = static_cast<char>(pop());
        out_ += byte == '\0' ? '\200' : byte;
        break;
      }
      case 'p': {
        const char d = next();
        if (d >= '1' && d <= '9') push(params_[static_cast<std::size_t>(d - '1')]);
        break;
      }
      case 'P': {
        const char v = next();
        if (v >= 'a' && v <= 'z') dynamic_[static_cast<std::size_t>(v - 'a')] = pop();
        if (v >= 'A' && v <= 'Z') static_[static_cast<std::size_t>(v - 'A')] = pop();
        break;
      }
      case 'g': {
        const char v = next();
        if (v >= 'a' && v <= 'z') push(dynamic_[static_cast<std::size_t>(v - 'a')]);
        if (v >= 'A' && v <= 'Z') push(static_[static_cast<std::size_t>(v - 'A')]);
        break;
      }
      case '\'': {
        push(static_cast<unsigned char>(next()));
        next();  // the closing quote
        break;
      }
      case '{': {
        unsigned v = 0;
        bool negative = false;
        if (at_ < text_.size() && text_[at_] == '-') negative = true, ++at_;
        while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_])))
          v = v * 10u + static_cast<unsigned>(text_[at_++] - '0');
        next();  // '}'
        push(wrap(negative ? 0u - v : v));
        break;
      }
      case 'l':
        pop(), push(0);
        break;
      case 'i':
        params_[0] = wrap(bits(params_[0]) + 1u), params_[1] = wrap(bits(params_[1]) + 1u);
        break;
      case '!':
        push(!pop());
        break;
      case '~':
        push(~pop());
        break;
      case '?':
        break;
      case 't':
        if (pop() == 0 && skip(false) == '\0') return false;
        break;
      case 'e':
        if (skip(true) == '\0') return false;
        break;
      case ';':
        break;
      default:
        binary(c);
        break;
    }
    return true;
  }

  void binary(char op) {
    const int b = pop();
    const int a = pop();
    switch (op) {
      case '+':
        push(wrap(bits(a) + bits(b)));
        break;
      case '-':
        push(wrap(bits(a) - bits(b)));
        break;
      case '*':
        push(wrap(bits(a) * bits(b)));
        break;
      case '/':
        push(quotient(a, b));
        break;
      case 'm':
        push(remainder_of(a, b));
        break;
      case '&':
        push(a & b);
        break;
      case '|':
        push(a | b);
        break;
      case '^':
        push(a ^ b);
        break;
      case '=':
        push(a == b);
        break;
      case '<':
        push(a < b);
        break;
      case '>':
        push(a > b);
        break;
      case 'A':
        push(a && b);
        break;
      case 'O':
        push(a || b);
        break;
      default:
        push(a), push(b);
        break;  // not an operation: nothing happens
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::array<int, 9> params_{};
  std::array<int, 26> dynamic_{};
  std::array<int, 26> static_{};
  // The stack is shallow in every entry; a deeper push is dropped, as a malformed string's.
  std::array<int, 32> stack_{};
  std::size_t depth_ = 0;
  std::string out_;
  bool too_long_ = false;
};

}  // namespace

std::optional<std::string> expand_within_limit(std::string_view capability,
                                               std::initializer_list<int> params) {
  return Expansion(capability, params).run();
}

// Nothing repeats in the language, so each operation runs once at most. Without a width or
// precision, one that prints (%d %o %x %X %s %c %%, with flags) takes two bytes of the string
// at least and prints 11 at most (a 32-bit number, sign or prefix included); any other byte
// prints itself or nothing. So the expansion is at most six times the string.
bool expansion_bounded(std::string_view capability) {
  constexpr std::size_t most_per_byte = 6;
  if (capability.size() * most_per_byte > expansion_limit) return false;
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t i = 0; i + 1 < capability.size(); ++i) {
    if (capability[i] != '%') continue;
    std::size_t j = i + 1;
    const char c = capability[j];
    if (c != ':' && c != '#' && c != ' ' && c != '.' && !is_digit(c)) continue;
    if (capability[j] == ':') ++j;
    while (j < capability.size() &&
           std::string_view("-+# 0").find(capability[j]) != std::string_view::npos)
      ++j;
    if (j < capability.size() && (capability[j] == '.' || is_digit(capability[j]))) return false;
  }
  return true;
}

std::string expand_parameters(std::string_view capability, std::initializer_list<int> params) {
  return expand_within_limit(capability, params).value_or(std::string());
}

std::string without_padding(std::string_view capability) {
  std::string out;
  out.reserve(capability.size());
  for (std::size_t i = 0; i < capability.size(); ++i) {
    if (capability[i] == '$' && i + 1 < capability.size() && capability[i + 1] == '<') {
      std::size_t j = i + 2;
      while (j < capability.size() &&
             std::string_view("0123456789.*/").find(capability[j]) != std::string_view::npos)
        ++j;
      if (j < capability.size() && capability[j] == '>' && j > i + 2) {
        i = j;
        continue;
      }
    }
    out += capability[i];
  }
  return out;
}

}  // namespace sqf
