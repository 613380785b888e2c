#include "terminal/console.hpp"

#include "errors/errors.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>

#include "drawing/escapes.hpp"
#include "drawing/presenter.hpp"
#include "io/descriptor.hpp"
#include "terminal/event_loop.hpp"
#include "terminal/key_sources.hpp"
#include "terminal/output.hpp"
#include "terminal/raw_mode.hpp"
#include "terminal/signals.hpp"
#include "terminfo/entry.hpp"

namespace sqf {

namespace {

constexpr int startup_columns = standard_size.columns;  // the tall size is as wide
constexpr int startup_rows = standard_size.rows;
constexpr int tall_rows = tall_size.rows;
// How long a terminal gets to grow to 43 rows after being asked.
constexpr std::chrono::milliseconds resize_wait{300};
constexpr std::chrono::milliseconds resize_poll{50};

bool same_terminal(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && S_ISCHR(sa.st_mode) &&
         S_ISCHR(sb.st_mode) && sa.st_rdev == sb.st_rdev;
}

// A private descriptor of the terminal behind `fd` that can be written (and read). Opened
// anew where it can be, so that making it non-blocking changes nothing for the shell; `name`
// gets the terminal's name, for the keyboard's own descriptor.
Descriptor writable_copy(int fd, std::string& name) {
  if (const char* found = ::ttyname(fd)) {
    name = found;
    Descriptor opened(::open(found, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (opened) return opened;
  }
  const int mode = ::fcntl(fd, F_GETFL);
  if (mode >= 0 && (mode & O_ACCMODE) != O_RDONLY)
    return Descriptor(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  return Descriptor();
}

// A private descriptor for reading the keyboard behind `fd`, opened anew so that the
// signals may make it non-blocking (see signals::set_wake_input) without touching the
// shell's; false in `own` when only a duplicate could be had.
Descriptor keyboard_copy(int fd, const std::string& name, bool& own) {
  if (!name.empty()) {
    Descriptor opened(::open(name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    if (opened && same_terminal(opened.get(), fd)) {
      own = true;
      return opened;
    }
  }
  own = false;
  return Descriptor(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

// Whether this process may change the terminal now: a job in the background may not.
bool in_foreground(int fd) {
  const pid_t foreground = ::tcgetpgrp(fd);
  return foreground < 0 || foreground == ::getpgrp();
}

// The question asked last at start, whose answer says that no other is coming: the
// primary device attributes, or the entry's own request for identification (u9) where it
// asks the same (DECID, ESC Z, which the VT100 line answers alike). Empty, and nothing is
// asked, where the entry does not speak ANSI, or its u9 asks in another way (a window or
// status report): such a terminal would print or act on the questions.
std::string identification_query(const TerminalDescription& d) {
  if (!d.speaks_ansi()) return {};
  if (d.identify.empty()) return std::string(esc::primary_attributes_query);
  for (const std::string_view same : esc::primary_attributes_queries)
    if (d.identify == same) return d.identify;
  return {};
}

// How long output may wait for a terminal that takes nothing at an end, and for a standard
// output that takes nothing at any time.
constexpr std::chrono::seconds hand_back_patience{1};

}  // namespace

struct Console::Impl {
  bool stdin_console = false;
  bool stdout_console = false;
  Descriptor tty;             // the console terminal: drawing, size, settings
  Descriptor keyboard;        // standard input's terminal, when it is the console
  bool own_keyboard = false;  // `keyboard` is a description of its own, not the shell's
  std::optional<RawMode> raw;
  std::optional<TerminalOutput> output;
  Screen screen{startup_columns, startup_rows};
  std::unique_ptr<Presenter> presenter;
  // Why the terminal cannot show the form, when its entry cannot place the cursor.
  std::string refusal;
  bool asks_to_resize = false;     // the terminal takes xterm's window operations
  bool asks_cursor_style = false;  // the terminal is asked the cursor style it shows
  int start_columns = 0;
  int start_rows = 0;
  std::unique_ptr<KeySource> keys;
  TerminalKeySource* keyboard_keys = nullptr;  // `keys`, when they come from the keyboard
  bool asked = false;                          // the device-attributes query has been sent
  std::string last_question;  // the primary device attributes' query; empty: nothing asked
  EventLoop loop;
  StreamOutput standard_output{STDOUT_FILENO, loop, hand_back_patience};
  bool handed_back = false;
  bool drawn = false;       // a frame has been drawn: a signal draws it again
  int unserved_signal = 0;  // the termination signal that came too late to be served
  bool ending = false;      // the hand-back: output gives up on a terminal that takes nothing
  bool suspended = false;   // stopped by job control: the terminal is the shell's
  int columns = 0;
  int rows = 0;

  void query_size() {
    winsize ws{};
    if (::ioctl(tty.get(), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
      columns = ws.ws_col;
      rows = ws.ws_row;
    } else if (columns == 0) {
      columns = 80;
      rows = 24;
    }
  }

  void send(std::string_view bytes) {
    if (bytes.empty() || !output || output->gone()) return;
    if (ending)
      output->write_final(bytes, hand_back_patience);
    else
      output->write(bytes);
  }

  // A signal served by the event loop: a resize is passed to the presenter, and what was
  // shown is drawn again at once, as after a stop; a termination signal ends the run.
  EventLoop::Handlers signal_handlers() {
    return {[this] {
              if (!presenter) return;
              query_size();
              presenter->resize(columns, rows);
              draw_again();
            },
            [](int sig) { throw TerminationSignal{sig}; },
            [this](int sig) {
              stop(sig);
              draw_again();
            },
            [this] {
              resume_terminal();
              draw_again();
            }};
  }

  // After a signal, the screen as it was shown; nothing before the first frame, which the
  // first wait draws (the size check waits before the form has any screen to show).
  void draw_again() {
    if (drawn) draw();
  }

  // Job control: the terminal is handed back as at an end, and the process stops.
  void stop(int sig) {
    if (!handed_back && !suspended) {
      if (presenter) presenter->suspend(screen);
      signals::disarm_crash_restore();
      if (raw) raw->suspend();
      suspended = true;
    }
    signals::stop_now(sig);
    resume_terminal();
    signals::take_continue();  // the SIGCONT that woke us has been answered
  }

  // Running again (also after a SIGSTOP, which no one can catch): raw mode, the modes the
  // form set and a full repaint at the next flush, once the job is in the foreground.
  void resume_terminal() {
    if (handed_back) return;
    while (tty && !in_foreground(tty.get())) signals::stop_now(SIGTTOU);
    if (raw) raw->resume();
    if (presenter) presenter->resume();
    suspended = false;
  }

  // Asked once, before the first frame, and never waited for: the answers arrive among the
  // keys, where the key source takes them (PuTTY's turns its Ctrl-arrows on, the cursor
  // style is what every end puts back); the primary attributes' answer comes last.
  void ask_terminal() {
    if (asked || !keyboard_keys) return;
    asked = true;
    if (last_question.empty()) return;
    std::string questions(esc::secondary_attributes_query);
    if (asks_cursor_style) questions += esc::cursor_style_query;
    questions += last_question;
    send(questions);
    keyboard_keys->asked_terminal(asks_cursor_style);
  }

  // What a crash writes, kept up to date with what the terminal has to get back.
  void set_crash_texts() {
    signals::set_crash_restore_texts(presenter->crash_restore(true),
                                     presenter->crash_restore(false));
  }

  // One of the terminal's states: every end asks the window back to the size it had.
  void ask_to_grow() {
    presenter->set_state(TerminalState::window_size,
                         {esc::resize_window(startup_columns, tall_rows),
                          esc::resize_window(start_columns, start_rows), true});
    set_crash_texts();
  }

  void draw() {
    if (!presenter || handed_back) return;
    drawn = true;
    ask_terminal();
    presenter->flush(screen);
    signals::arm_crash_restore(tty.get(), raw ? &raw->saved() : nullptr,
                               presenter->form_screen_shown());
  }

  void show() {
    loop.serve_signals();
    draw();
  }

  bool tall_enough() const { return columns >= startup_columns && rows >= tall_rows; }

  // Asked by the screen only about the tall size (it grants the standard size itself): true
  // when the terminal shows it, asking it to grow if it is smaller.
  bool size_check(int want_columns, int want_rows) {
    // Refused before the terminal is touched; the detail tells the sysop why.
    if (!refusal.empty()) raise_error(err::illegal_function_call, refusal);
    if (!presenter) return true;
    query_size();
    if (tall_enough()) return true;
    if (asks_to_resize) ask_to_grow();
    const auto deadline = EventLoop::Clock::now() + resize_wait;
    // A terminal may grow without a SIGWINCH reaching us: look at its size now and then.
    while (!tall_enough() && EventLoop::Clock::now() < deadline) {
      loop.wait(-1, std::min(deadline, EventLoop::Clock::now() + resize_poll));
      query_size();
    }
    presenter->resize(columns, rows);
    if (!tall_enough())
      // Refused before the screen changes anything; the detail tells the sysop why.
      raise_error(err::illegal_function_call,
                  too_small_text(want_columns, want_rows, columns, rows));
    return true;
  }

  // Each descriptor is asked once whether it is a terminal; the terminal's name, found
  // once, opens both private descriptors.
  void open_terminal() {
    const bool in_tty = ::isatty(STDIN_FILENO) != 0;
    std::string name;
    if (::isatty(STDOUT_FILENO) != 0) {
      stdout_console = true;
      stdin_console = in_tty && same_terminal(STDIN_FILENO, STDOUT_FILENO);
      tty = writable_copy(STDOUT_FILENO, name);
    } else if (in_tty) {
      stdin_console = true;
      tty = writable_copy(STDIN_FILENO, name);
    } else {
      tty = Descriptor(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    }
    // A descriptor of a terminal's name (or of one found to be a terminal) is that terminal;
    // /dev/tty, or a copy of a descriptor whose name was not found, is asked.
    if (tty && name.empty() && ::isatty(tty.get()) == 0) tty = Descriptor();
    if (!tty) stdout_console = stdin_console = false;
    if (stdin_console) keyboard = keyboard_copy(STDIN_FILENO, name, own_keyboard);
  }

  void start(CharsetOption charset) {
    open_terminal();
    // The terminal's description, read once; one that cannot show the form leaves the
    // terminal untouched, and the size check refuses the form's screen.
    TerminalEntry entry =
        tty ? read_entry(std::getenv("TERM"), std::getenv("COLORTERM")) : TerminalEntry{};
    TerminalDescription& description = entry.description;
    // Its character set, chosen once: what is drawn and what is typed follow it.
    if (tty)
      description.charset =
          choose_charset(charset, acsc_is_cp437(description.acsc), locale_codeset());
    if (tty && !description.can_place_cursor()) refusal = description.refusal();
    // Until here nothing has changed on the terminal and no file is open, so a termination
    // or stop signal keeps its default action: the reads above (the entry, the locale, the
    // character set's modules) may block on a FIFO or a slow file system, where a handler
    // that only sets a flag would never be looked at.
    signals::install();
    if (tty && refusal.empty()) {
      if (std::optional<RawMode> entered = RawMode::enter(tty.get()))
        raw.emplace(std::move(*entered));
      query_size();
      const termios& settings = raw ? raw->raw() : termios{};
      PresenterOptions options{columns, rows,
                               (settings.c_oflag & OPOST) != 0 && (settings.c_oflag & ONLCR) != 0};
      output.emplace(tty.get(), loop);
      presenter = std::make_unique<Presenter>(description, options,
                                              [this](std::string_view b) { send(b); });
      // The key decoder follows the cursor keys' mode that the keypad's mode sets.
      presenter->on_cursor_keys([this](bool application) {
        if (keyboard_keys)
          keyboard_keys->set_cursor_keys(application ? CursorKeys::application
                                                     : CursorKeys::normal);
      });
      asks_to_resize = description.xterm_extensions;
      asks_cursor_style = presenter->sets_cursor_style() && xterm_family(description);
      last_question = identification_query(description);
      start_columns = columns;
      start_rows = rows;
      set_crash_texts();
      signals::arm_crash_restore(tty.get(), raw ? &raw->saved() : nullptr, false);
    }
    screen.set_size_check([this](int c, int r) { return size_check(c, r); });
    loop.set_handlers(signal_handlers());
    if (stdin_console) {
      auto keyboard_source = std::make_unique<TerminalKeySource>(keyboard.get(), loop, entry.keys,
                                                                 names_putty(description.term));
      keyboard_keys = keyboard_source.get();
      keyboard_source->set_lf_enter(names_alacritty(description.term));
      keyboard_source->on_cursor_style([this](int style) {
        if (!presenter) return;
        presenter->cursor_style_found(style);
        set_crash_texts();
      });
      keyboard_source->set_charset(description.charset);
      if (own_keyboard) {
        const int flags = ::fcntl(keyboard.get(), F_GETFL);
        if (flags >= 0 && (flags & O_NONBLOCK) == 0) {
          signals::set_wake_input(keyboard.get(), flags);
          keyboard_source->sleep_in_read();
        }
      }
      keys = std::move(keyboard_source);
    } else {
      keys = std::make_unique<StreamKeySource>(STDIN_FILENO, loop);
    }
  }

  void hand_back() {
    if (handed_back) return;
    handed_back = true;
    ending = true;
    if (presenter && !suspended) presenter->hand_back(screen);
    signals::disarm_crash_restore();
    if (raw) raw->restore();
    signals::set_wake_input(-1, 0);
    // A termination signal that came while nothing waited (an abandon's take-back of the
    // file, the end's close) is not dropped: the run ends by it after the hand-back.
    if (const int sig = signals::take_termination()) unserved_signal = sig;
    signals::uninstall();
  }
};

std::unique_ptr<Console> Console::open(CharsetOption charset) {
  auto impl = std::make_unique<Impl>();
  impl->start(charset);
  return std::unique_ptr<Console>(new Console(std::move(impl)));
}

Console::Console(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Console::~Console() {
  if (impl_) impl_->hand_back();
}

Screen& Console::screen() {
  return impl_->screen;
}
KeySource& Console::keys() {
  return *impl_->keys;
}
bool Console::stdin_is_console() const {
  return impl_->stdin_console;
}
bool Console::stdout_is_console() const {
  return impl_->stdout_console;
}

void Console::write_stdout(std::string_view bytes) {
  if (impl_->stdout_console && !impl_->handed_back) {
    impl_->screen.teletype(bytes);
    impl_->show();
    return;
  }
  impl_->standard_output.write(bytes);
  impl_->loop.serve_signals();
}

void Console::show() {
  impl_->show();
}

void Console::pause(std::chrono::milliseconds length) {
  impl_->loop.sleep_until(EventLoop::Clock::now() + length);
}

void Console::hand_back() {
  impl_->hand_back();
}

int Console::unserved_termination() const {
  return impl_->unserved_signal;
}

}  // namespace sqf
