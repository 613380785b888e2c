#pragma once
// What the key decoder's tests share: keys written briefly, bytes fed in timed bursts, and
// keys and bytes shown readably in failure messages.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "keys/keys.hpp"
#include "support/escaped.hpp"

namespace sqf::keys_test {

constexpr Key ch(unsigned code, std::uint8_t mods = mod_none) {
  return {KeyName::character, static_cast<std::uint8_t>(code), mods};
}
constexpr Key key(KeyName name, std::uint8_t mods = mod_none) {
  return {name, 0, mods};
}
constexpr Key fn(std::uint8_t n, std::uint8_t mods = mod_none) {
  return {KeyName::function, n, mods};
}

// Bytes as a terminal delivers them, each burst followed by a pause in which nothing comes:
// the timer runs out in a pause as long as the time the decoder asks for.
struct Burst {
  std::string bytes;
  int pause_ms;
};

inline std::vector<Key> decode_timed(KeyDecoder& decoder, std::initializer_list<Burst> bursts) {
  std::vector<Key> out;
  for (const Burst& burst : bursts) {
    for (char c : burst.bytes) decoder.feed(static_cast<std::uint8_t>(c), out);
    if (decoder.pending() && burst.pause_ms >= decoder.timeout_ms()) decoder.timeout(out);
  }
  return out;
}

// Bursts each followed by the Esc timeout.
inline std::vector<Key> decode(KeyDecoder& decoder, std::initializer_list<std::string> bursts) {
  std::vector<Key> out;
  for (const std::string& burst : bursts) {
    std::vector<Key> keys = decode_timed(decoder, {{burst, KeyDecoder::esc_timeout_ms}});
    out.insert(out.end(), keys.begin(), keys.end());
  }
  return out;
}

inline std::vector<Key> decode(std::initializer_list<std::string> bursts) {
  KeyDecoder decoder;
  return decode(decoder, bursts);
}

inline std::string describe_all(const std::vector<Key>& keys) {
  std::string text;
  for (const Key& k : keys) text.append("[").append(describe(k)).append("] ");
  return text;
}

using test::escaped;

struct Case {
  std::initializer_list<std::string> bursts;
  std::vector<Key> expected;
};

inline void expect_cases(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    std::string input;
    for (const std::string& burst : c.bursts) input += escaped(burst) + " | ";
    EXPECT_EQ(describe_all(decode(c.bursts)), describe_all(c.expected)) << "input " << input;
  }
}

}  // namespace sqf::keys_test
