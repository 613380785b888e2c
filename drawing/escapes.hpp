#pragma once
// The escape sequences the program sends that no terminfo capability names. Everything else
// comes from the terminal's description (terminfo/description.hpp). CSI is ESC [.

#include <string>
#include <string_view>

namespace sqf::esc {
inline constexpr std::string_view csi = "\x1b[";

// CSI 8;rows;columns t: xterm's window operation that asks the window to take that size.
// Sent only to entries with XT, the flag of xterm's extensions.
std::string resize_window(int columns, int rows);

// The questions asked once at start, in this order, only to a terminal whose entry speaks
// ANSI (terminal/console.cpp). CSI > c, the secondary device
// attributes: the answer names the terminal (PuTTY's turns its Ctrl-arrows on). DCS $ q SP q
// ST (DECRQSS for DECSCUSR), only to the xterm family: the cursor style the terminal shows,
// put back at every end. CSI c, the primary device attributes, last: every terminal of the
// VT100 line answers it, in order, so its answer says that no other is still coming.
inline constexpr std::string_view secondary_attributes_query = "\x1b[>c";
inline constexpr std::string_view cursor_style_query = "\x1bP$q q\x1b\\";
inline constexpr std::string_view primary_attributes_query = "\x1b[c";
// The entries' own forms of it (u9): CSI c, CSI 0 c and DECID (ESC Z).
inline constexpr std::string_view primary_attributes_queries[] = {primary_attributes_query,
                                                                  "\x1b[0c", "\x1bZ"};

// DECCKM as the entries' smkx and rmkx set it: the dialect finds it in them once, and the key
// decoder is told of it, because the cursor keys' two forms swap with it.
inline constexpr std::string_view cursor_keys_application = "\x1b[?1h";  // SS3 arrows
inline constexpr std::string_view cursor_keys_normal = "\x1b[?1l";       // CSI arrows

// CSI 38;2;r;g;b m and CSI 48;2;r;g;b m: an exact foreground or background colour, for
// terminals that COLORTERM (or the Tc flag) says take them.
std::string rgb_colour(bool foreground, int red, int green, int blue);
}  // namespace sqf::esc
