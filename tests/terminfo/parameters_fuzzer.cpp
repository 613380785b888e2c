// libFuzzer target: the %-parameter expander on any string with any parameters. The first
// byte gives the number of parameters (0 to 9), then four bytes each, then the string. No
// expansion may be longer than the limit.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "terminfo/parameters.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t count = data[0] % 10;
  if (size < 1 + 4 * count) return 0;
  int p[9] = {};
  for (std::size_t i = 0; i < count; ++i) std::memcpy(&p[i], data + 1 + 4 * i, 4);
  const std::string_view text(reinterpret_cast<const char*>(data) + 1 + 4 * count,
                              size - 1 - 4 * count);
  const auto expanded =
      sqf::expand_within_limit(text, {p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]});
  if (expanded && expanded->size() > sqf::expansion_limit) {
    std::fprintf(stderr, "expansion of %zu bytes\n", expanded->size());
    std::abort();
  }
  return 0;
}
