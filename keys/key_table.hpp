#pragma once
// The built-in key table: the sequences that terminals send for their keys, written as data
// (plain sequences, xterm's modifier templates, the vt220 family) and expanded and sorted by
// the compiler.

#include <cstdint>
#include <string_view>

#include "keys/keys.hpp"

namespace sqf::key_table {

constexpr Key key(KeyName name, std::uint8_t mods = mod_none) {
  return {name, 0, mods};
}
constexpr Key fkey(std::uint8_t n, std::uint8_t mods = mod_none) {
  return {KeyName::function, n, mods};
}
constexpr Key ch(char c) {
  return {KeyName::character, static_cast<std::uint8_t>(c)};
}

// What a sorted prefix-free table holds of `bytes`: the entry itself, or entries that start
// with it (`prefix`), or neither.
struct Found {
  const Key* key = nullptr;
  bool prefix = false;
};

// The built-in entry for `bytes`, or whether entries start with it.
Found find_fixed(std::string_view bytes);
// Whether the built-in table holds `bytes`, a prefix of it or an extension of it.
bool overlaps_fixed(std::string_view bytes);

}  // namespace sqf::key_table
