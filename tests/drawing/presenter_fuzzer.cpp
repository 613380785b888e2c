// libFuzzer target: one presenter session (tests/drawing/presenter_session.hpp) per input, on
// the description its first byte picks, of at most `steps` changes of the model that the
// rest chooses. Kept cheap per input so that a run reaches depth: the emulator is reset, not
// built anew, and a flush compares only the rows that changed.

#include <cstdio>
#include <cstdlib>

#include "drawing/presenter_session.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sqf::terminal_test;
  constexpr int steps = 8;
  if (size == 0) return 0;
  const auto& all = session_descriptions();
  const SessionDescription& sd = all[data[0] % all.size()];
  const std::string why = run_session(sd, {data + 1, size - 1}, nullptr, steps);
  if (!why.empty()) {
    // The same session again, each step and the bytes of each flush told.
    std::string trace;
    run_session(sd, {data + 1, size - 1}, &trace, steps);
    std::fprintf(stderr, "%s%s: %s\n", trace.c_str(), sd.name.c_str(), why.c_str());
    std::abort();
  }
  return 0;
}
