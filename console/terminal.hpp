#pragma once
// The real terminal: the presenter that draws the screen model, raw mode, the key sources
// that read the keyboard or standard input, and the signal self-pipe.

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/cursor_coordinate.hpp"
#include "console/key_source.hpp"
#include "console/keys.hpp"
#include "console/screen.hpp"

namespace sqf {

// Every escape sequence the program sends, in one table. CSI is ESC [. Parameterised
// sequences are built by the helpers below from the prefix and final bytes named here.
namespace esc {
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
}  // namespace esc

enum class ColourMode : std::uint8_t {
  indexed,    // SGR 30-37, 90-97, 40-47
  truecolor,  // the exact palette as 38;2;r;g;b and 48;2;r;g;b
};

// COLORTERM=truecolor or 24bit asks for exact colours.
ColourMode colour_mode_from_env(const char* colorterm);

struct PresenterOptions {
  int columns = 80;  // terminal size
  int rows = 24;
  ColourMode colours = ColourMode::indexed;
  bool newline_adds_cr = false;  // output processing turns LF into CR LF (OPOST|ONLCR)
};

// Draws the screen model on a terminal, writing only what differs from what it drew last,
// in one call of the sink per flush. The start-up size is shown inline from the line where
// the cursor stood at start; any other size on the alternate screen.
class Presenter {
 public:
  using Sink = std::function<void(std::string_view)>;

  Presenter(PresenterOptions options, Sink sink);

  // Draws the changes and sounds the model's bells.
  void flush(Screen& screen);
  // The terminal changed size: everything is drawn again at the next flush.
  void resize(int columns, int rows);
  // The last flush, then the terminal's defaults: main screen, autowrap, cursor shape, the
  // cursor shown at the start of the row below what stays on the screen.
  void hand_back(Screen& screen);

  bool on_alternate_screen() const { return alternate_; }
  int terminal_columns() const { return options_.columns; }
  int terminal_rows() const { return options_.rows; }

  struct CursorAt {
    CursorCoordinate row = 1;  // unknown on a fresh alternate screen
    CursorCoordinate column;   // unknown at the anchor and after unpredictable moves
  };
  enum class Pen : std::uint8_t { unknown, terminal_default, attribute };
  struct PenState {
    Pen kind = Pen::unknown;
    std::uint8_t attribute = 0;
  };
  // What one terminal screen (main or alternate) shows of the grid.
  struct Surface {
    int columns = 0;
    int rows = 0;
    std::vector<Cell> cells;
    std::vector<char> known;       // false: the terminal's cell is not known to match `cells`
    std::vector<bool> tail_dirty;  // the row's cells beyond the grid need erasing
    int lines = 1;                 // inline: rows that exist below the anchor, anchor included
    CursorAt cursor;
  };

 private:
  struct Draw;  // the output being composed, with the state it moves through

  Surface& surface() { return alternate_ ? alternate_surface_ : main_surface_; }
  void switch_surface(Draw& d, const Screen& screen);
  void compose(Draw& d, Screen& screen);
  void redraw_everything(Draw& d);
  void ensure_grid(Surface& s, const Screen& screen);

  PresenterOptions options_;
  Sink sink_;
  bool started_ = false;
  bool alternate_ = false;
  bool full_redraw_ = false;
  Surface main_surface_;
  Surface alternate_surface_;
  PenState pen_;
  std::optional<bool> cursor_shown_;
  std::optional<bool> cursor_insert_;
};

// A file descriptor that closes itself.
class TerminalFd {
 public:
  TerminalFd() = default;
  explicit TerminalFd(int fd) : fd_(fd) {}
  TerminalFd(TerminalFd&& other) noexcept : fd_(other.release()) {}
  TerminalFd& operator=(TerminalFd&& other) noexcept;
  TerminalFd(const TerminalFd&) = delete;
  TerminalFd& operator=(const TerminalFd&) = delete;
  ~TerminalFd();
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Writes every byte, looping over short writes and EINTR. False once the fd fails (the
// terminal is gone); EPIPE and EIO are not errors the program reports.
bool write_all(int fd, std::string_view bytes);

// The keyboard's terminal without echo, line buffering or signal keys, for the life of the
// object; restore() puts back the exact settings found.
class RawMode {
 public:
  // Returns nullopt when the fd is not a terminal.
  static std::optional<RawMode> enter(int fd);
  RawMode(RawMode&& other) noexcept;
  RawMode& operator=(RawMode&&) = delete;
  ~RawMode() { restore(); }
  void restore();
  const termios& saved() const { return saved_; }
  const termios& raw() const { return raw_; }

 private:
  RawMode(int fd, const termios& saved, const termios& raw) : fd_(fd), saved_(saved), raw_(raw) {}
  int fd_;
  termios saved_;
  termios raw_;
};

// The settings that raw mode makes from the ones found.
termios raw_settings(const termios& found);

// Signals, as the terminal needs them. SIGWINCH and the termination signals only set a flag
// and wake the self-pipe; crash signals restore the terminal and die with the default action.
namespace signals {
// Installs the handlers (once per process); SIGPIPE and SIGXFSZ are ignored.
void install();
// Puts back the dispositions found before install().
void uninstall();
// The read end of the self-pipe, readable after a signal; -1 before install().
int wake_fd();
// Empties the self-pipe.
void drain();
bool take_resize();
// The termination signal that arrived (and clears it), else 0.
int take_termination();
// What the crash restore writes and which settings it puts back; fd -1 disarms it.
void arm_crash_restore(int fd, const termios* saved, bool alternate_screen);
void disarm_crash_restore();
// The crash restore itself: one literal write and tcsetattr. Async-signal-safe.
void restore_terminal_now();
}  // namespace signals

// What a key wait calls on its way: `show` before it blocks, `signalled` when the self-pipe
// woke it (it may throw, for a termination signal).
struct WaitHooks {
  std::function<void()> show;
  std::function<void()> signalled;
  int wake_fd = -1;
};

// Keys from the keyboard's terminal, decoded as they arrive.
class TerminalKeySource : public KeySource {
 public:
  TerminalKeySource(int fd, WaitHooks hooks, const char* term);
  bool key_waiting() override;
  std::optional<Key> wait_key() override;
  void discard_typeahead() override;
  bool is_keyboard() const override { return true; }

 private:
  // Reads what is there without blocking; false when the terminal has gone.
  // Reads what the terminal has; `readable`: a wait has just said there is something.
  bool read_available(bool readable = false);
  bool just_looked_ = false;  // key_waiting() has just found nothing
  bool drained_ = false;      // the last read took all the terminal had
  void feed(std::string_view bytes);
  void check_escape_timer();
  std::optional<Key> take();

  int fd_;
  WaitHooks hooks_;
  KeyDecoder decoder_;
  std::deque<Key> queue_;
  std::chrono::steady_clock::time_point last_byte_;
  bool ended_ = false;
};

// The key that a byte of standard input acts as, when standard input is not the keyboard.
Key key_of_stream_byte(std::uint8_t byte);

// Keys from standard input that is not the keyboard: one byte, one key.
class StreamKeySource : public KeySource {
 public:
  StreamKeySource(int fd, WaitHooks hooks);
  bool key_waiting() override;
  std::optional<Key> wait_key() override;
  void discard_typeahead() override;
  bool is_keyboard() const override { return false; }

 private:
  bool readable_now();
  void fill();

  int fd_;
  WaitHooks hooks_;
  std::string buffer_;
  std::size_t next_ = 0;
  bool ended_ = false;
};

}  // namespace sqf
