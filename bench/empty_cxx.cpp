// A program that does nothing, linked like sqf-app (C++ runtime and libtinfo): the floor for a
// piped run of a program built that way. The references keep both libraries linked.
#include <term.h>

#include <string>

int main() {
  volatile auto terminfo = &tigetstr;
  std::string text(static_cast<std::size_t>(terminfo != nullptr), 'x');
  return text.size() == 1 ? 0 : 1;
}
