// The terminfo names of the keys of the key map.
#include <array>
#include <string_view>

#include "keys/keys.hpp"

namespace sqf {
namespace {

struct Capability {
  std::string_view name;
  Key key;
};

// The standard capabilities of the keys of the key map. The order is the order of precedence
// where an entry gives two of them one string: Backspace first (adm3a's Left is its ^H, and
// putty-sco's Delete its ^?), then the plain keys before the modified and function keys.
constexpr Capability plain_capabilities[] = {
    {"kbs", {KeyName::backspace}},
    {"kcuu1", {KeyName::up}},
    {"kcud1", {KeyName::down}},
    {"kcub1", {KeyName::left}},
    {"kcuf1", {KeyName::right}},
    {"khome", {KeyName::home}},
    {"kend", {KeyName::end}},
    {"kich1", {KeyName::insert}},
    {"kdch1", {KeyName::del}},
    {"kpp", {KeyName::page_up}},
    {"knp", {KeyName::page_down}},
    {"kcbt", {KeyName::back_tab}},
    {"kent", {KeyName::character, '\r'}},
    // the keypad's zero and operators (extended names), which type their characters
    {"kpZRO", {KeyName::character, '0'}},
    {"kpADD", {KeyName::character, '+'}},
    {"kpSUB", {KeyName::character, '-'}},
    {"kpMUL", {KeyName::character, '*'}},
    {"kpDIV", {KeyName::character, '/'}},
    {"kpDOT", {KeyName::character, '.'}},
    {"kpCMA", {KeyName::character, ','}},
};

// Shifted keys, named "kLFT" and so on; with a digit 3-7 appended (extended names) the
// digit is the xterm modifier parameter: 3 Alt, 4 Shift+Alt, 5 Ctrl, 6 Shift+Ctrl, 7 Alt+Ctrl.
constexpr Capability modified_capabilities[] = {
    {"kUP", {KeyName::up}},         {"kDN", {KeyName::down}},  {"kLFT", {KeyName::left}},
    {"kRIT", {KeyName::right}},     {"kHOM", {KeyName::home}}, {"kEND", {KeyName::end}},
    {"kIC", {KeyName::insert}},     {"kDC", {KeyName::del}},   {"kPRV", {KeyName::page_up}},
    {"kNXT", {KeyName::page_down}},
};

// kf13 and up count on in groups of twelve, each group one modifier combination (the
// numbering of the xterm entries); kf63 is the last.
constexpr std::uint8_t function_groups[] = {
    mod_none, mod_shift, mod_ctrl, mod_ctrl | mod_shift, mod_alt, mod_alt | mod_shift};
constexpr int last_function_capability = 63;

constexpr std::size_t capability_count =
    std::size(plain_capabilities) + std::size(modified_capabilities) * 6 + last_function_capability;

constexpr KeyCapability named(std::string_view name, int number, Key key) {
  KeyCapability c{};
  std::size_t n = 0;
  for (char ch : name) c.name[n++] = ch;
  if (number >= 10) c.name[n++] = static_cast<char>('0' + number / 10);
  if (number > 0) c.name[n++] = static_cast<char>('0' + number % 10);
  c.key = key;
  return c;
}

// Built by the compiler: the names with their numbers appended.
constexpr std::array<KeyCapability, capability_count> capability_names() {
  std::array<KeyCapability, capability_count> names{};
  std::size_t n = 0;
  for (const Capability& c : plain_capabilities) names[n++] = named(c.name, 0, c.key);
  for (const Capability& c : modified_capabilities) {
    names[n++] = named(c.name, 0, Key{c.key.name, 0, mod_shift});
    for (int m = 3; m <= 7; ++m)
      names[n++] = named(c.name, m, Key{c.key.name, 0, static_cast<std::uint8_t>(m - 1)});
  }
  for (int f = 1; f <= last_function_capability; ++f) {
    const auto number = static_cast<std::uint8_t>((f - 1) % 12 + 1);
    names[n++] = named("kf", f, Key{KeyName::function, number, function_groups[(f - 1) / 12]});
  }
  return names;
}

constexpr std::array<KeyCapability, capability_count> capabilities = capability_names();

}  // namespace

std::span<const KeyCapability> key_capabilities() {
  return capabilities;
}

}  // namespace sqf
