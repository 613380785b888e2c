#pragma once
// A fuzz target's input, read byte by byte; past its end every byte is 0.

#include <cstddef>
#include <cstdint>

namespace sqf::test {

struct FuzzReader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool done() const { return at >= size; }
  std::uint8_t next() { return at < size ? data[at++] : 0; }
  template <typename Table>
  auto pick(const Table& table) {
    return table[next() % table.size()];
  }
};

}  // namespace sqf::test
