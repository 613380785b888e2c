#pragma once
// The key sources of a real run: the keyboard's terminal, decoded as keys arrive, and
// standard input that is not the keyboard, one byte a key. Both wait in the event loop.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "keys/key_source.hpp"
#include "keys/keys.hpp"
#include "terminal/event_loop.hpp"

namespace sqf {

// Keys from the keyboard's terminal. `keys` are the terminal's own key strings; `putty`: TERM
// names PuTTY (a terminal that answers the secondary device-attributes query as PuTTY does
// is taken for PuTTY as well, from its answer on).
class TerminalKeySource : public KeySource {
 public:
  TerminalKeySource(int fd, EventLoop& loop, std::span<const KeyString> keys, bool putty = false);
  bool key_waiting() override;
  std::optional<Key> wait_key() override;
  void discard_typeahead() override;
  // The cursor keys' mode the terminal has been set to (by the keypad's mode, at the take
  // and every end): it decides which of PuTTY's arrow forms carries Ctrl.
  void set_cursor_keys(CursorKeys mode) { decoder_.set_cursor_keys(mode); }
  // The terminal has just been asked its questions, the primary device attributes last
  // (`cursor_style`: its cursor style among them): an Esc that comes before that answer may
  // be an answer's start, until the answers are overdue.
  void asked_terminal(bool cursor_style = false);
  // Called with the cursor style (DECSCUSR 0-6) when the terminal has answered it.
  void on_cursor_style(std::function<void(int)> handler) { on_cursor_style_ = std::move(handler); }
  // LF is the keypad's Enter (alacritty sends it whatever its entry says).
  void set_lf_enter(bool lf_enter) { decoder_.set_lf_enter(lf_enter); }
  bool putty() const { return decoder_.putty(); }
  // The descriptor is one of the program's own, set with signals::set_wake_input(): a wait
  // with no timer running sleeps in its read rather than in poll.
  void sleep_in_read() { sleeps_in_read_ = true; }
  // The character set typed text arrives in (UTF-8 until set).
  void set_charset(const Charset& charset) { decoder_.set_charset(charset); }

 private:
  // Reads what the terminal has; `readable`: a wait has just said there is something.
  // False when the terminal has gone.
  bool read_available(bool readable = false);
  void feed(std::string_view bytes);
  // Decodes the `n` bytes a read has just put in buffer_.
  void decode_read(std::size_t n);
  void check_escape_timer();
  std::chrono::steady_clock::time_point timer_deadline() const;
  std::optional<Key> next_key();
  void act_on_answers();

  int fd_;
  EventLoop& loop_;
  std::function<void(int)> on_cursor_style_;
  KeyDecoder decoder_;
  bool has_keys() const { return next_ < queue_.size(); }

  std::vector<Key> queue_;  // keys decoded and not taken yet, from next_ on
  std::size_t next_ = 0;
  std::chrono::steady_clock::time_point last_byte_;
  std::chrono::steady_clock::time_point answer_due_;
  bool just_looked_ = false;  // key_waiting() has just found nothing
  bool drained_ = false;      // the last read took all the terminal had
  bool ended_ = false;
  bool sleeps_in_read_ = false;
  std::array<char, 1024> buffer_;  // a read's bytes; a fuller read is followed by another
};

// The key that a byte of standard input acts as, when standard input is not the keyboard:
// the one place where a 0 byte becomes code 254 (and 254 itself the bell).
Key key_of_stream_byte(std::uint8_t byte);

// Keys from standard input that is not the keyboard: one byte, one key.
class StreamKeySource : public KeySource {
 public:
  StreamKeySource(int fd, EventLoop& loop);
  bool key_waiting() override;
  std::optional<Key> wait_key() override;
  void discard_typeahead() override;

 private:
  void fill();

  int fd_;
  EventLoop& loop_;
  std::string buffer_;
  std::size_t next_ = 0;
  bool ended_ = false;
};

}  // namespace sqf
