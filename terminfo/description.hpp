#pragma once
// What the terminal can do, as its terminfo entry says: read once at start, then a plain
// value that the presenter composes every frame from. Tests build descriptions by hand.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>

#include "charset/charset.hpp"

namespace sqf {

// The capabilities the presenter may use. A new one is an enumerator here and its row in
// `capabilities` below, at the same place: the static_asserts catch a row out of step.
enum class Cap : std::uint8_t {
  // cursor moves
  cup,
  home,
  hpa,
  cr,
  cuu,
  cuu1,
  cud,
  cud1,
  cuf,
  cuf1,
  cub,
  cub1,
  // scrolling
  csr,
  ind,
  indn,
  il,
  il1,
  dl,
  dl1,
  // characters
  ich,
  ich1,
  dch,
  dch1,
  ech,
  // erasing
  el,
  ed,
  clear,
  // modes
  smcup,
  rmcup,
  smam,
  rmam,
  smkx,
  rmkx,
  smacs,
  rmacs,
  enacs,
  // the cursor's look
  cnorm,
  civis,
  cvvis,
  Ss,
  Se,
  // the pen
  sgr0,
  bold,
  blink,
  setaf,
  setab,
  bel,
  Sync,
  after_last  // not a capability: the count
};

struct CapName {
  Cap cap;
  std::string_view name;  // in terminfo
};

// Every capability with its terminfo name, in the order of Cap.
inline constexpr CapName capabilities[] = {
    // cursor moves
    {Cap::cup, "cup"},    // to row %p1, column %p2 (from 0)
    {Cap::home, "home"},  // to the top-left cell
    {Cap::hpa, "hpa"},    // to column %p1
    {Cap::cr, "cr"},      // to column 1
    {Cap::cuu, "cuu"},    // up %p1 rows
    {Cap::cuu1, "cuu1"},  // up one row
    {Cap::cud, "cud"},    // down %p1 rows
    {Cap::cud1, "cud1"},  // down one row
    {Cap::cuf, "cuf"},    // right %p1 columns
    {Cap::cuf1, "cuf1"},  // right one column
    {Cap::cub, "cub"},    // left %p1 columns
    {Cap::cub1, "cub1"},  // left one column
    // scrolling
    {Cap::csr, "csr"},    // scroll region rows %p1 to %p2
    {Cap::ind, "ind"},    // scroll up one line at the bottom (a line feed)
    {Cap::indn, "indn"},  // scroll up %p1 lines
    {Cap::il, "il"},      // insert %p1 lines
    {Cap::il1, "il1"},    // insert a line
    {Cap::dl, "dl"},      // delete %p1 lines
    {Cap::dl1, "dl1"},    // delete a line
    // characters
    {Cap::ich, "ich"},    // insert %p1 blanks
    {Cap::ich1, "ich1"},  // insert a blank
    {Cap::dch, "dch"},    // delete %p1 characters
    {Cap::dch1, "dch1"},  // delete a character
    {Cap::ech, "ech"},    // erase %p1 characters
    // erasing
    {Cap::el, "el"},        // to the end of the line
    {Cap::ed, "ed"},        // to the end of the screen
    {Cap::clear, "clear"},  // the whole screen, cursor home
    // modes
    {Cap::smcup, "smcup"},  // alternate screen (or the full-screen mode) on
    {Cap::rmcup, "rmcup"},  // and off
    {Cap::smam, "smam"},    // autowrap on
    {Cap::rmam, "rmam"},    // autowrap off
    {Cap::smkx, "smkx"},    // keypad transmit on
    {Cap::rmkx, "rmkx"},    // and off
    {Cap::smacs, "smacs"},  // the alternate (line-drawing) characters on
    {Cap::rmacs, "rmacs"},  // and off
    {Cap::enacs, "enacs"},  // the alternate characters made available (once, where needed)
    // the cursor's look
    {Cap::cnorm, "cnorm"},  // normal
    {Cap::civis, "civis"},  // hidden
    {Cap::cvvis, "cvvis"},  // very visible
    {Cap::Ss, "Ss"},        // shape %p1 (extended: DECSCUSR)
    {Cap::Se, "Se"},        // the terminal's own shape (extended)
    // the pen
    {Cap::sgr0, "sgr0"},    // every attribute off, default colours
    {Cap::bold, "bold"},    // bold on
    {Cap::blink, "blink"},  // blink on
    {Cap::setaf, "setaf"},  // foreground colour %p1
    {Cap::setab, "setab"},  // background colour %p1
    {Cap::bel, "bel"},      // the bell
    {Cap::Sync, "Sync"},    // synchronized output: begin with %p1 = 1, end with 0 (extended)
};
inline constexpr std::size_t cap_count = std::size(capabilities);
static_assert(cap_count == static_cast<std::size_t>(Cap::after_last), "a Cap without its row");
static_assert(
    [] {
      for (std::size_t i = 0; i < cap_count; ++i)
        if (static_cast<std::size_t>(capabilities[i].cap) != i) return false;
      return true;
    }(),
    "a row of `capabilities` out of the order of Cap");

constexpr std::string_view cap_name(Cap c) {
  return capabilities[static_cast<std::size_t>(c)].name;
}

struct TerminalDescription {
  std::string term;  // TERM as found, for messages
  // The entry's strings as written there, %-parameters and padding unexpanded; empty when
  // the entry lacks the capability.
  std::array<std::string, cap_count> strings{};
  bool auto_margins = false;      // am: writing the last column wraps to the next line
  bool newline_glitch = false;    // xenl: ... only when the next character comes
  bool background_erase = false;  // bce: erasing takes the current background
  bool hardcopy = false;          // hc: paper, nothing can be overwritten
  bool generic = false;           // gn: a line type (unknown, ibm327x), no terminal of its own
  bool xterm_extensions = false;  // XT: xterm's window operations are understood
  int colours = 0;                // colors
  bool direct_colour = false;     // RGB: setaf and setab take 24-bit values
  bool true_colour = false;       // Tc, or COLORTERM truecolor/24bit
  bool built_in = false;          // the conservative description: no usable entry
  // u9: the entry's own request for identification ("\x1b[c", "\x1bZ"), empty without.
  std::string identify;
  // acsc: pairs of a VT100 line-drawing character and the entry's character for it.
  std::string acsc;
  // The character set the terminal takes, chosen at start (see charset/); UTF-8 unless set.
  Charset charset;

  bool has(Cap c) const { return !strings[static_cast<std::size_t>(c)].empty(); }
  const std::string& string(Cap c) const { return strings[static_cast<std::size_t>(c)]; }
  void set(Cap c, std::string value) { strings[static_cast<std::size_t>(c)] = std::move(value); }
  // The capability's bytes with these parameters; empty when the entry lacks it.
  std::string expand(Cap c, std::initializer_list<int> params = {}) const;

  // Whether the form can be shown at all: it needs cursor addressing on a screen.
  bool can_place_cursor() const { return has(Cap::cup) && !hardcopy && !generic; }
  // Whether the terminal speaks ANSI control sequences: its cursor address is one (CSI,
  // 7-bit or 8-bit). No other is sent a sequence that its entry does not hold.
  bool speaks_ansi() const {
    const std::string& a = string(Cap::cup);
    return a.starts_with("\x1b[") || a.starts_with("\x9b");
  }
  // The sentence of the refusal when it cannot (for "the terminal (TERM=dumb) cannot ...").
  std::string refusal() const;
};

// The built-in description when TERM names no usable entry: a plain ANSI terminal with
// cursor addressing, erasing, scroll regions, SGR 0, bold and eight colours, and nothing of
// the alternate screen, insert or delete, cursor shapes or autowrap control.
TerminalDescription conservative_ansi(std::string_view term);

// COLORTERM's truecolor or 24bit.
bool colorterm_says_true_colour(const char* colorterm);

}  // namespace sqf
