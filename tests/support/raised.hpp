#pragma once
// What an operation raised, for tests that expect a service to fail in its one way.

#include <cstdint>
#include <functional>
#include <string>

#include "errors/errors.hpp"

namespace sqf::test {

// The error an operation raised; number 0 when it raised none.
struct Raised {
  int number = 0;
  std::string detail;
  std::uint32_t location = 0;
};

inline Raised raised_error(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const RuntimeError& error) {
    return {error.number(), error.detail(), error.location()};
  }
  return {};
}

// The error number an operation raises, or 0 when it raises none.
inline int raised(const std::function<void()>& operation) {
  return raised_error(operation).number;
}

}  // namespace sqf::test
