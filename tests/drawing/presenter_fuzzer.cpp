// libFuzzer target: the presenter's random sessions (tests/drawing/presenter_session.hpp)
// with the input choosing the description and every change of the model.

#include <cstdio>
#include <cstdlib>

#include "drawing/presenter_session.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sqf::terminal_test;
  if (size == 0) return 0;
  const auto& all = session_descriptions();
  const SessionDescription& sd = all[data[0] % all.size()];
  const std::string why = run_session(sd, {data + 1, size - 1});
  if (!why.empty()) {
    std::fprintf(stderr, "%s: %s\n", sd.name.c_str(), why.c_str());
    std::abort();
  }
  return 0;
}
