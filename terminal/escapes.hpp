#pragma once
// Every escape sequence the program sends, in one table. CSI is ESC [. Parameterised
// sequences are built by the helpers below from the prefix and final bytes named here.

#include <string>
#include <string_view>

namespace sqf::esc {
inline constexpr std::string_view bell = "\a";             // BEL: sound the bell
inline constexpr std::string_view carriage_return = "\r";  // CR: column 1
inline constexpr std::string_view line_feed = "\n";        // LF: next line, scrolls at the bottom
inline constexpr std::string_view backspace = "\b";        // BS: one column left
inline constexpr std::string_view sgr_reset = "\x1b[0m";   // SGR 0: default colours
inline constexpr std::string_view erase_line_right = "\x1b[K";  // EL 0: erase to line end
inline constexpr std::string_view erase_screen = "\x1b[2J";     // ED 2: erase the screen
inline constexpr std::string_view cursor_home = "\x1b[H";       // CUP 1;1
inline constexpr std::string_view autowrap_off = "\x1b[?7l";    // DECAWM reset
inline constexpr std::string_view autowrap_on = "\x1b[?7h";     // DECAWM set
inline constexpr std::string_view cursor_hide = "\x1b[?25l";    // DECTCEM reset
inline constexpr std::string_view cursor_show = "\x1b[?25h";    // DECTCEM set
inline constexpr std::string_view alternate_enter =
    "\x1b[?1049h";  // alternate screen, cursor saved
inline constexpr std::string_view alternate_leave = "\x1b[?1049l";  // main screen, cursor restored
inline constexpr std::string_view sync_begin = "\x1b[?2026h";       // synchronized output on
inline constexpr std::string_view sync_end = "\x1b[?2026l";         // synchronized output off
inline constexpr std::string_view cursor_underline = "\x1b[4 q";    // DECSCUSR 4: steady underline
inline constexpr std::string_view cursor_block = "\x1b[2 q";        // DECSCUSR 2: steady block
inline constexpr std::string_view cursor_default = "\x1b[0 q";      // DECSCUSR 0: terminal's own
inline constexpr std::string_view margins_reset = "\x1b[r";         // DECSTBM: whole screen, home
inline constexpr std::string_view cursor_keys_application = "\x1b[?1h";  // DECCKM set: SS3 arrows
inline constexpr std::string_view cursor_keys_normal = "\x1b[?1l";       // DECCKM reset: CSI arrows
inline constexpr std::string_view secondary_attributes_query =
    "\x1b[>c";  // DA2: terminal type, version
// With parameters: CSI n A (CUU up), CSI n B (CUD down), CSI n C (CUF right), CSI n D (CUB
// left), CSI n G (CHA to column n), CSI r;c H (CUP), CSI n @ (ICH insert blanks), CSI n P (DCH
// delete characters), CSI t;b r (DECSTBM scroll margins, cursor home), CSI n S (SU scroll
// up within the margins), CSI p...m (SGR: 30-37/90-97 foreground, 40-47 background, 5/25 blink
// on/off, 38;2;r;g;b and 48;2;r;g;b exact colours), CSI 8;rows;columns t (resize the window).
inline constexpr std::string_view csi = "\x1b[";
inline constexpr char cursor_up = 'A';
inline constexpr char cursor_down = 'B';
inline constexpr char cursor_forward = 'C';
inline constexpr char cursor_back = 'D';
inline constexpr char column_absolute = 'G';
inline constexpr char cursor_position = 'H';
inline constexpr char insert_chars = '@';
inline constexpr char delete_chars = 'P';
inline constexpr char graphic_rendition = 'm';
inline constexpr char scroll_margins = 'r';
inline constexpr char scroll_up = 'S';
inline constexpr char window_op = 't';
inline constexpr int window_resize = 8;

// CSI n F, with n left out when it is 1.
std::string counted(int n, char final);
// CSI 8;rows;columns t.
std::string resize_window(int columns, int rows);
// CSI top;bottom r.
std::string margins(int top, int bottom);
}  // namespace sqf::esc
