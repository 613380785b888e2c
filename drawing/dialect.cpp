#include "drawing/dialect.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "drawing/escapes.hpp"
#include "terminfo/parameters.hpp"

namespace sqf {

namespace {

// Colours

struct Rgb {
  std::uint8_t r, g, b;
};

// The 16 text colours as the VGA shows them.
constexpr std::array<Rgb, 16> vga_palette{{
    {0x00, 0x00, 0x00},
    {0x00, 0x00, 0xAA},
    {0x00, 0xAA, 0x00},
    {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00},
    {0xAA, 0x00, 0xAA},
    {0xAA, 0x55, 0x00},
    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55},
    {0x55, 0x55, 0xFF},
    {0x55, 0xFF, 0x55},
    {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55},
    {0xFF, 0x55, 0xFF},
    {0xFF, 0xFF, 0x55},
    {0xFF, 0xFF, 0xFF},
}};

// Whether the string holds an SGR sequence (CSI ... m, 7-bit or 8-bit).
bool holds_sgr(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::size_t j = i;
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[')
      j = i + 2;
    else if (s[i] == '\x9b')
      j = i + 1;
    else
      continue;
    while (j < s.size() && s[j] >= 0x20 && s[j] <= 0x3F) ++j;
    if (j < s.size() && s[j] == 'm') return true;
  }
  return false;
}

int packed(int colour) {
  const Rgb c = vga_palette[static_cast<std::size_t>(colour)];
  return (c.r << 16) | (c.g << 8) | c.b;
}

// How an attribute shows under a colour model: colour values for setaf and setab (-1: the
// terminal's default), and the attributes.
struct Look {
  int fg = -1;
  int bg = -1;
  bool bold = false;
  bool blink = false;
};

// The last DECCKM in a mode string: whether it leaves the cursor keys in application mode.
std::optional<bool> cursor_keys_in(std::string_view s) {
  const std::size_t application = s.rfind(esc::cursor_keys_application);
  const std::size_t normal = s.rfind(esc::cursor_keys_normal);
  if (application == std::string_view::npos && normal == std::string_view::npos) return {};
  if (normal == std::string_view::npos) return true;
  return application != std::string_view::npos && application > normal;
}

}  // namespace

std::string Dialect::clear_and_home() const {
  std::string s = str(Cap::clear);
  if (s.empty()) return param(Cap::cup, 0, 0) + str(Cap::ed);
  // ansi.sys's clear is ED 2 alone, which its imitators (and libvterm) take without homing.
  if (has(Cap::home) && s.find(str(Cap::home)) == std::string::npos) s += str(Cap::home);
  return s;
}

Dialect::Dialect(TerminalDescription d) : description(std::move(d)), glyphs(description) {
  plain.resize(cap_count);
  for (std::size_t i = 0; i < cap_count; ++i) {
    const std::string& s = description.strings[i];
    plain[i] = without_padding(s);
  }
  // scoansi's el and ed start with SGR 0, ansi-emx's clear sets its colours.
  for (const Cap c : {Cap::el, Cap::ed, Cap::clear})
    if (holds_sgr(str(c))) pen_resetting.push_back(c);
  attributes = has(Cap::sgr0);
  const bool setters = attributes && has(Cap::setaf) && has(Cap::setab);
  if (!setters || description.colours < 8)
    colours = ColourModel::none;
  else if (description.direct_colour)
    colours = ColourModel::direct;
  else if (description.true_colour)
    colours = ColourModel::rgb_sgr;
  else if (description.colours >= 16)
    colours = ColourModel::sixteen;
  else
    colours = ColourModel::eight;
  // A shape can only be used where the terminal's own one can be put back.
  const auto console_mode = [](const std::string& s) {
    return s.find("\x1b[?") != std::string::npos && !s.empty() && s.back() == 'c';
  };
  if (has(Cap::Ss) && has(Cap::Se))
    shapes = ShapeControl::ss;
  else if (console_mode(str(Cap::cvvis)) && console_mode(str(Cap::cnorm)) && has(Cap::civis))
    shapes = ShapeControl::console_modes;
  else
    shapes = ShapeControl::none;
  alternate = has(Cap::smcup) && has(Cap::rmcup);
  autowrap_control = description.auto_margins && has(Cap::rmam) && has(Cap::smam);
  sync = has(Cap::Sync);
  // The states, one line each, where the entry has what sets and undoes them.
  const auto state = [this](TerminalState s, bool wanted, StateBytes bytes) {
    if (wanted && !bytes.undo.empty()) states.define(s, std::move(bytes));
  };
  state(TerminalState::cursor_shape, shapes == ShapeControl::ss, {"", str(Cap::Se)});
  state(TerminalState::cursor_visibility, true, {"", str(Cap::cnorm)});
  state(TerminalState::autowrap, autowrap_control && has(Cap::rmam),
        {str(Cap::rmam), str(Cap::smam), true});
  state(TerminalState::keypad, has(Cap::smkx), {str(Cap::smkx), str(Cap::rmkx), true});
  cursor_keys_at_take = cursor_keys_in(str(Cap::smkx));
  cursor_keys_at_end = cursor_keys_in(str(Cap::rmkx));
  // The alternate characters: made available (enacs, where the entry needs it) and left
  // again; the flushes leave them already, a crash in the middle of one may not.
  state(TerminalState::line_drawing, glyphs.uses_alternate(),
        {str(Cap::enacs), str(Cap::rmacs), true});
  state(TerminalState::alternate_screen, alternate, {str(Cap::smcup), str(Cap::rmcup)});
  state(TerminalState::synchronized_output, sync, {param(Cap::Sync, 1), param(Cap::Sync, 0)});
  // Inline drawing needs relative moves both ways, and a last column that never scrolls.
  const bool wraps = description.auto_margins && !autowrap_control;
  inline_possible = alternate && has(Cap::cr) && has(Cap::ind) &&
                    (has(Cap::cuu) || has(Cap::cuu1)) && (has(Cap::cud) || has(Cap::cud1)) &&
                    (has(Cap::hpa) || has(Cap::cuf) || has(Cap::cuf1)) &&
                    (!wraps || description.newline_glitch);
  // cup prints two numbers of one digit at least; home is shorter still where it is used.
  shortest_address = std::min(has(Cap::home) ? str(Cap::home).size() : std::string::npos,
                              param(Cap::cup, 0, 0).size());
}

std::string Dialect::param(Cap c, int a) const {
  if (a < 0 || a >= memo_values) return description.expand(c, {a});
  if (memo_.empty()) memo_.resize(cap_count);
  auto& values = memo_[static_cast<std::size_t>(c)];
  // Grown as far as the values asked for, within room made once.
  if (values.capacity() == 0) values.reserve(memo_values);
  if (values.size() <= static_cast<std::size_t>(a)) values.resize(static_cast<std::size_t>(a) + 1);
  auto& slot = values[static_cast<std::size_t>(a)];
  if (!slot) slot = description.expand(c, {a});
  return *slot;
}

std::optional<std::string> Dialect::repeated(Cap one, Cap many, int n) const {
  Cheapest k;
  if (has(many)) k.offer(param(many, n));
  if (has(one)) k.offer_repeated(str(one), n);
  return std::move(k.best());
}

namespace {

Look look_of(const Dialect& dialect, std::uint8_t attribute) {
  const int fg = foreground_of(attribute);
  const int bg = background_of(attribute);
  Look look;
  look.blink = blink_of(attribute) && dialect.has(Cap::blink) && dialect.attributes;
  switch (dialect.colours) {
    case ColourModel::none:
      look.bold = fg >= 8 && dialect.has(Cap::bold) && dialect.attributes;
      break;
    case ColourModel::eight:
      look.fg = ansi_colour_order[static_cast<std::size_t>(fg & 7)];
      look.bg = ansi_colour_order[static_cast<std::size_t>(bg)];
      look.bold = fg >= 8 && dialect.has(Cap::bold);
      break;
    case ColourModel::sixteen:
      look.fg = (fg >= 8 ? 8 : 0) + ansi_colour_order[static_cast<std::size_t>(fg & 7)];
      look.bg = ansi_colour_order[static_cast<std::size_t>(bg)];
      break;
    case ColourModel::direct:
    case ColourModel::rgb_sgr:
      look.fg = packed(fg);
      look.bg = packed(bg);
      break;
  }
  return look;
}

std::string colour_bytes(const Dialect& dialect, bool foreground, int value) {
  if (dialect.colours != ColourModel::rgb_sgr)
    return dialect.param(foreground ? Cap::setaf : Cap::setab, value);
  return esc::rgb_colour(foreground, (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

}  // namespace

const std::string& Dialect::colour(bool foreground, int pc) const {
  auto& slot = colours_[static_cast<std::size_t>(foreground ? pc : 16 + pc)];
  if (!slot) {
    const Look look = look_of(*this, static_cast<std::uint8_t>(foreground ? pc : pc << 4));
    slot = colour_bytes(*this, foreground, foreground ? look.fg : look.bg);
  }
  return *slot;
}

std::string Dialect::pen_change(PenState from, std::uint8_t to) const {
  if (from.kind == Pen::attribute && from.attribute == to) return {};
  if (!attributes) return {};
  const Look want = look_of(*this, to);
  Look have;
  bool reset = from.kind == Pen::unknown;
  if (from.kind == Pen::attribute) {
    have = look_of(*this, from.attribute);
    // Attributes and colours are only ever switched off all together.
    reset = (have.bold && !want.bold) || (have.blink && !want.blink) ||
            (have.fg >= 0 && want.fg < 0) || (have.bg >= 0 && want.bg < 0);
  }
  std::string s;
  if (reset) {
    s += str(Cap::sgr0);
    have = {};
  }
  if (want.fg != have.fg) s += colour(true, foreground_of(to));
  if (want.bg != have.bg) s += colour(false, background_of(to));
  if (want.bold && !have.bold) s += str(Cap::bold);
  if (want.blink && !have.blink) s += str(Cap::blink);
  return s;
}

bool Dialect::erase_fits(std::uint8_t attribute) const {
  // An erased cell takes the pen's background with bce, the terminal's default without;
  // without colours that default is what every cell shows. Blink does not survive it.
  if (blink_of(attribute) || !attributes) return false;
  return colours == ColourModel::none || description.background_erase;
}

}  // namespace sqf
