// The terminfo names of the keys of the key map.
#include <string>
#include <utility>
#include <vector>

#include "keys/keys.hpp"

namespace sqf {
namespace {

struct Capability {
  const char* name;
  Key key;
};

// The standard capabilities of the keys of the key map.
constexpr Capability plain_capabilities[] = {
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
    {"kbs", {KeyName::backspace}},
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

std::vector<std::pair<std::string, Key>> capability_names() {
  std::vector<std::pair<std::string, Key>> names;
  for (const Capability& c : plain_capabilities) names.emplace_back(c.name, c.key);
  for (const Capability& c : modified_capabilities) {
    names.emplace_back(c.name, Key{c.key.name, 0, mod_shift});
    for (int m = 3; m <= 7; ++m)
      names.emplace_back(c.name + std::to_string(m),
                         Key{c.key.name, 0, static_cast<std::uint8_t>(m - 1)});
  }
  for (int n = 1; n <= last_function_capability; ++n) {
    const auto number = static_cast<std::uint8_t>((n - 1) % 12 + 1);
    names.emplace_back("kf" + std::to_string(n),
                       Key{KeyName::function, number, function_groups[(n - 1) / 12]});
  }
  return names;
}

}  // namespace

std::span<const std::pair<std::string, Key>> key_capabilities() {
  static const std::vector<std::pair<std::string, Key>> names = capability_names();
  return names;
}

}  // namespace sqf
