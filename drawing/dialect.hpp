#pragma once
// The terminal's description with the choices that follow from it made once at start: the
// colour model, the cursor shapes, the states it changes on the terminal, and the bytes of
// a pen change.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drawing/glyphs.hpp"
#include "drawing/terminal_state.hpp"
#include "drawing/undo_list.hpp"
#include "screen/screen.hpp"
#include "terminfo/description.hpp"

namespace sqf {

// How the 16 PC colours reach the terminal.
enum class ColourModel : std::uint8_t {
  none,     // no colours: bright foregrounds as bold where the entry has it
  eight,    // a bright foreground is bold plus the base colour
  sixteen,  // the terminal's 16 palette colours (16, 88, 256 colour entries)
  direct,   // RGB: setaf and setab take the VGA colours as 24-bit values
  rgb_sgr,  // Tc or COLORTERM: the VGA colours as SGR 38;2 and 48;2
};

// How the cursor's shape is set, if at all.
enum class ShapeControl : std::uint8_t {
  none,
  ss,             // Ss with a DECSCUSR number, Se at the end
  console_modes,  // the Linux console: cnorm is the normal shape, cvvis the block one
};

// The description, with the choices that follow from it made once at start.
struct Dialect {
  explicit Dialect(TerminalDescription d);

  TerminalDescription description;
  GlyphTable glyphs;  // each code's bytes in the terminal's character set
  ColourModel colours;
  ShapeControl shapes;
  bool attributes;        // sgr0, so bold and blink can be switched off again
  bool alternate;         // smcup and rmcup
  bool inline_possible;   // the start-up screen drawn below the prompt with relative moves
  bool autowrap_control;  // am with rmam and smam: autowrap is off while the form runs
  bool sync;              // the entry's own synchronized output
  std::size_t shortest_address = 0;  // no cursor address (cup, or home) is shorter
  // Every state the program may change on the terminal, with its bytes: the presenter's
  // undo list starts from it (nothing in effect).
  UndoList states;
  // The cursor keys' mode (DECCKM) that the keypad's smkx and rmkx leave, where they set one:
  // true for application keys (SS3 arrows).
  std::optional<bool> cursor_keys_at_take;
  std::optional<bool> cursor_keys_at_end;

  bool has(Cap c) const { return !plain[static_cast<std::size_t>(c)].empty(); }
  // Whether the capability (el, ed, clear) sets the pen itself: after it the pen is the
  // terminal's default.
  bool resets_pen(Cap c) const {
    return std::find(pen_resetting.begin(), pen_resetting.end(), c) != pen_resetting.end();
  }
  // The capability without parameters (and without padding).
  const std::string& str(Cap c) const { return plain[static_cast<std::size_t>(c)]; }
  // Counts and columns repeat from row to row: each is expanded once.
  std::string param(Cap c, int a) const;
  std::string param(Cap c, int a, int b) const { return description.expand(c, {a, b}); }
  // `one` written `n` times, or its parameterised form `many` with n, whichever is shorter;
  // nullopt when the terminal has neither.
  std::optional<std::string> repeated(Cap one, Cap many, int n) const;

  // Clears the screen with the cursor at the top-left cell: clear (with home where clear
  // does not hold it), else cup and ed.
  std::string clear_and_home() const;
  // The SGR that takes the pen from `from` to `to`; empty when nothing changes.
  std::string pen_change(PenState from, std::uint8_t to) const;
  // The bytes that set a PC foreground or background colour, each expanded once, when first
  // used: a frame changes colour hundreds of times, among few colours.
  const std::string& colour(bool foreground, int pc) const;
  // Whether an erase with the pen at `attribute` leaves the cells that the model wants
  // for blanks of that attribute.
  bool erase_fits(std::uint8_t attribute) const;

 private:
  mutable std::array<std::optional<std::string>, 16 + 8> colours_;  // foregrounds, backgrounds
  std::vector<std::string> plain;
  std::vector<Cap> pen_resetting;  // see resets_pen
  // The one-parameter expansions made so far, by capability and value (below memo_values).
  static constexpr int memo_values = 256;
  mutable std::vector<std::vector<std::optional<std::string>>> memo_;
};

// Keeps the shortest of the byte strings offered (the first of equals); none while nothing
// was offered.
class Cheapest {
 public:
  void offer(std::optional<std::string> bytes) {
    if (bytes && beats(bytes->size())) best_ = std::move(bytes);
  }
  // `one` written `n` times, built only when it is the shortest so far.
  void offer_repeated(std::string_view one, int n) {
    if (!beats(one.size() * static_cast<std::size_t>(n))) return;
    std::string s;
    for (int i = 0; i < n; ++i) s += one;
    best_ = std::move(s);
  }
  std::optional<std::string>& best() { return best_; }

 private:
  bool beats(std::size_t size) const { return !best_ || size < best_->size(); }
  std::optional<std::string> best_;
};

// A cell that looks blank: a space (or code 0) on black, which is what a cleared row shows.
inline bool looks_blank(const Cell& cell) {
  return (cell.code == 0x20 || cell.code == 0) && background_of(cell.attribute) == 0;
}

}  // namespace sqf
