#pragma once
// What the terminal can do, as its terminfo entry says: read once at start, then a plain
// value that the presenter composes every frame from. Tests build descriptions by hand.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "charset/charset.hpp"

namespace sqf {

// The capabilities the presenter may use, by their terminfo names.
enum class Cap : std::uint8_t {
  // cursor moves
  cup,   // to row %p1, column %p2 (from 0)
  home,  // to the top-left cell
  hpa,   // to column %p1
  cr,    // to column 1
  cuu,   // up %p1 rows
  cuu1,  // up one row
  cud,   // down %p1 rows
  cud1,  // down one row
  cuf,   // right %p1 columns
  cuf1,  // right one column
  cub,   // left %p1 columns
  cub1,  // left one column
  // scrolling
  csr,   // scroll region rows %p1 to %p2
  ind,   // scroll up one line at the bottom (a line feed)
  indn,  // scroll up %p1 lines
  il,    // insert %p1 lines
  il1,   // insert a line
  dl,    // delete %p1 lines
  dl1,   // delete a line
  // characters
  ich,   // insert %p1 blanks
  ich1,  // insert a blank
  dch,   // delete %p1 characters
  dch1,  // delete a character
  ech,   // erase %p1 characters
  // erasing
  el,     // to the end of the line
  ed,     // to the end of the screen
  clear,  // the whole screen, cursor home
  // modes
  smcup,  // alternate screen (or the full-screen mode) on
  rmcup,  // and off
  smam,   // autowrap on
  rmam,   // autowrap off
  smkx,   // keypad transmit on
  rmkx,   // and off
  smacs,  // the alternate (line-drawing) characters on
  rmacs,  // and off
  enacs,  // the alternate characters made available (once, where an entry needs it)
  // the cursor's look
  cnorm,  // normal
  civis,  // hidden
  cvvis,  // very visible
  Ss,     // shape %p1 (extended: DECSCUSR)
  Se,     // the terminal's own shape (extended)
  // the pen
  sgr0,   // every attribute off, default colours
  bold,   // bold on
  blink,  // blink on
  setaf,  // foreground colour %p1
  setab,  // background colour %p1
  bel,    // the bell
  Sync,   // synchronized output: begin with %p1 = 1, end with 0 (extended)
};
inline constexpr std::size_t cap_count = static_cast<std::size_t>(Cap::Sync) + 1;

// The terminfo name of each capability, in the order of Cap.
inline constexpr std::array<std::string_view, cap_count> cap_names = {
    "cup",  "home", "hpa",  "cr",    "cuu",   "cuu1",  "cud",   "cud1",  "cuf",   "cuf1",
    "cub",  "cub1", "csr",  "ind",   "indn",  "il",    "il1",   "dl",    "dl1",   "ich",
    "ich1", "dch",  "dch1", "ech",   "el",    "ed",    "clear", "smcup", "rmcup", "smam",
    "rmam", "smkx", "rmkx", "smacs", "rmacs", "enacs", "cnorm", "civis", "cvvis", "Ss",
    "Se",   "sgr0", "bold", "blink", "setaf", "setab", "bel",   "Sync"};

struct TerminalDescription {
  std::string term;  // TERM as found, for messages
  // The entry's strings as written there, %-parameters and padding unexpanded; empty when
  // the entry lacks the capability.
  std::array<std::string, cap_count> strings{};
  bool auto_margins = false;      // am: writing the last column wraps to the next line
  bool newline_glitch = false;    // xenl: ... only when the next character comes
  bool background_erase = false;  // bce: erasing takes the current background
  bool hardcopy = false;          // hc: paper, nothing can be overwritten
  bool xterm_extensions = false;  // XT: xterm's window operations are understood
  int colours = 0;                // colors
  bool direct_colour = false;     // RGB: setaf and setab take 24-bit values
  bool true_colour = false;       // Tc, or COLORTERM truecolor/24bit
  bool built_in = false;          // the conservative description: no usable entry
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
  bool can_place_cursor() const { return has(Cap::cup) && !hardcopy; }
  // The sentence of the refusal when it cannot (for "the terminal (TERM=dumb) cannot ...").
  std::string refusal() const;
};

// The built-in description when TERM names no usable entry: a plain ANSI terminal with
// cursor addressing, erasing, scroll regions, SGR 0, bold and eight colours, and nothing of
// the alternate screen, insert or delete, cursor shapes or autowrap control.
TerminalDescription conservative_ansi(std::string_view term);

// Reads TERM's entry through libtinfo (never printing, never exiting), with COLORTERM;
// the built-in description when there is no usable entry.
TerminalDescription read_description(const char* term, const char* colorterm);

// COLORTERM's truecolor or 24bit.
bool colorterm_says_true_colour(const char* colorterm);

}  // namespace sqf
