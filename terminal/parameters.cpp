/*
 * Turns a terminfo capability string into the bytes to send, and strips its padding marks. Each
 * call makes one Expansion: run() copies plain text and hands every % sequence to operation(),
 * whose steps pass integers to one another on a stack and append to out_. All of them share the
 * position at_, so a conditional is carried out by skipping text, without recursion. Missing
 * operands and parameters count as 0, and a skip that finds no end stops the output there.
 */
#include "terminal/parameters.hpp"

#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>

namespace sqf {

namespace {

// The stack machine of one expansion; strings are not pushed by any capability the
// presenter uses, so the stack holds integers only (%s and %l see them as numbers).
class Expansion {
 public:
  Expansion(std::string_view text, std::initializer_list<int> params) : text_(text) {
    std::size_t i = 0;
    for (int p : params)
      if (i < params_.size()) params_[i++] = p;
  }

  std::string run() {
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c != '%') {
        out_ += c;
        continue;
      }
      if (at_ >= text_.size()) break;
      if (!operation()) break;
    }
    // Padding is looked for after expansion, so a delay written with parameters has its digits by
    // then; the usual string without one is moved out uncopied.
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

  // %[[:]flags][width[.precision]][doxXs]: printf's own formatting of the popped number.
  void format() {
    if (text_[at_] == 'd') {
      // Plain %d, the form of nearly every parameter: no printf needed.
      ++at_;
      std::array<char, 16> digits{};
      const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), pop()).ptr;
      out_.append(digits.data(), end);
      return;
    }
    std::string printf_format = "%";
    if (text_[at_] == ':') ++at_;
    while (at_ < text_.size() &&
           std::string_view("-+# ").find(text_[at_]) != std::string_view::npos)
      printf_format += text_[at_++];
    while (at_ < text_.size() &&
           (std::isdigit(static_cast<unsigned char>(text_[at_])) || text_[at_] == '.'))
      printf_format += text_[at_++];
    char conversion = next();
    if (conversion == 's') conversion = 'd';
    // Nothing has been popped yet, so after an unknown conversion the number is still on the
    // stack.
    if (std::string_view("doxX").find(conversion) == std::string_view::npos) return;
    printf_format += conversion;
    std::array<char, 64> buffer{};
    const int n = std::snprintf(buffer.data(), buffer.size(), printf_format.c_str(), pop());
    // snprintf returns the length it wanted, not what it stored: a width of 100 gives n = 100, of
    // which the 63 characters in the buffer are appended.
    if (n > 0)
      out_.append(buffer.data(),
                  std::min<std::size_t>(static_cast<std::size_t>(n), buffer.size() - 1));
  }

  // Skips to the %e or %; that closes the current part (at nesting level 0); `to_end`
  // skips %e too, for the end of a then-part. Returns the character found, 0 at the end.
  char skip(bool to_end) {
    int level = 0;
    while (at_ < text_.size()) {
      // The character after a '%' is consumed with it, so the 'e' of "%%e" is not mistaken for an
      // else.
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
      case 'c':
        out_ += static_cast<char>(pop());
        break;
      case 'p': {
        const char d = next();
        // A parameter the caller did not pass is still pushed, as 0, which keeps the stack in step
        // for the operations that follow.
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
        int v = 0;
        bool negative = false;
        if (at_ < text_.size() && text_[at_] == '-') negative = true, ++at_;
        while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_])))
          v = v * 10 + (text_[at_++] - '0');
        next();  // '}'
        push(negative ? -v : v);
        break;
      }
      case 'l':
        pop(), push(0);
        break;
      case 'i':
        // For entries that count from 1: "%i%p1%d;%p2%d" with 4 and 9 gives "5;10". It must run
        // before the %p that reads the values, since it changes the stored parameters and not the
        // stack.
        params_[0] += 1, params_[1] += 1;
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
        // A true condition runs straight on into the then-part; a false one continues after the
        // matching %e or %;. With "%?%p1%{8}%<%t3%p1%d%e9%;", 2 gives "32" and 12 gives "9". In an
        // else-if chain the next condition simply follows the %e.
        if (pop() == 0 && skip(false) == '\0') return false;
        break;
      case 'e':
        // Reached only by running off the end of a then-part, so all the remaining alternatives
        // are skipped up to the closing %;.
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
    // The right operand was pushed last and comes off first: "%{10}%p1%-" with 3 gives 7, not -7.
    const int b = pop();
    const int a = pop();
    switch (op) {
      case '+':
        push(a + b);
        break;
      case '-':
        push(a - b);
        break;
      case '*':
        push(a * b);
        break;
      case '/':
        // Division and remainder by zero yield 0, as integer division by zero is undefined in C++.
        push(b == 0 ? 0 : a / b);
        break;
      case 'm':
        push(b == 0 ? 0 : a % b);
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
};

}  // namespace

std::string expand_parameters(std::string_view capability, std::initializer_list<int> params) {
  return Expansion(capability, params).run();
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
