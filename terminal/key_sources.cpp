#include "terminal/key_sources.hpp"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <vector>

#include "errors/errors.hpp"

namespace sqf {

namespace {
using Clock = std::chrono::steady_clock;

// PuTTY's secondary device attributes: CSI > 0 ; 136 ; 0 c.
bool is_putty_answer(std::string_view params) {
  return params == "0;136;0";
}
}  // namespace

TerminalKeySource::TerminalKeySource(int fd, EventLoop& loop, std::span<const KeyString> keys,
                                     bool putty)
    : fd_(fd), loop_(loop) {
  decoder_.add_keys(keys);
  decoder_.set_putty(putty);
}

[[gnu::hot]] void TerminalKeySource::feed(std::string_view bytes) {
  for (char byte : bytes) {
    decoder_.feed(static_cast<std::uint8_t>(byte), queue_);
    if (decoder_.answered()) act_on_answers();
  }
  // The time matters only to a sequence left unfinished (the Esc timeout).
  if (!bytes.empty() && decoder_.timed()) last_byte_ = Clock::now();
}

void TerminalKeySource::act_on_answers() {
  // The keys after PuTTY's answer are PuTTY's, also those of the same read.
  if (const auto answer = decoder_.take_answer(); answer && is_putty_answer(*answer))
    decoder_.set_putty(true);
  if (const auto style = decoder_.take_cursor_shape(); style && on_cursor_style_)
    on_cursor_style_(*style);
}

[[gnu::hot]] void TerminalKeySource::decode_read(std::size_t n) {
  feed({buffer_.data(), n});
  // A short read took everything that was there; a full one may have left more.
  drained_ = n < buffer_.size();
}

[[gnu::hot]] bool TerminalKeySource::read_available(bool readable) {
  if (ended_) return false;
  while (readable || readable_now(fd_)) {
    const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n <= 0) {
      ended_ = true;
      return false;
    }
    decode_read(static_cast<std::size_t>(n));
    if (drained_) break;
    readable = false;
  }
  return true;
}

void TerminalKeySource::asked_terminal(bool cursor_style) {
  answer_due_ = Clock::now() + std::chrono::milliseconds(KeyDecoder::answer_timeout_ms);
  decoder_.expect_answer(true, cursor_style);
}

// When the partial sequence times out. An Esc that may be an answer's start waits for the
// rest; in the first second after the questions no longer than that second (an Esc typed
// then acts once the answers are overdue), later as long as an answer may take, since over a
// slow link answers come late, until the decoder has seen one such wait run out.
Clock::time_point TerminalKeySource::timer_deadline() const {
  const Clock::time_point deadline = last_byte_ + std::chrono::milliseconds(decoder_.timeout_ms());
  if (!decoder_.expecting_answer() || last_byte_ >= answer_due_) return deadline;
  return std::min(
      deadline,
      std::max(answer_due_, last_byte_ + std::chrono::milliseconds(KeyDecoder::esc_timeout_ms)));
}

[[gnu::hot]] void TerminalKeySource::check_escape_timer() {
  if (!decoder_.timed()) return;
  if (Clock::now() < timer_deadline()) return;
  decoder_.timeout(queue_);
}

[[gnu::hot]] std::optional<Key> TerminalKeySource::next_key() {
  const Key key = queue_[next_++];
  // Taken to the end: the same storage serves the next keys, with nothing allocated.
  if (next_ == queue_.size()) queue_.clear(), next_ = 0;
  return key;
}

[[gnu::hot]] bool TerminalKeySource::key_waiting() {
  // Right after a read that took everything, asking the terminal again would find what a
  // key typed in the same microseconds brings at best; the next wait takes that at once.
  if (!drained_) read_available();
  drained_ = false;
  check_escape_timer();
  just_looked_ = !has_keys();
  return !just_looked_;
}

[[gnu::hot]] std::optional<Key> TerminalKeySource::wait_key() {
  // Right after key_waiting() found nothing (line input's way) another look would only
  // repeat it: bytes that came since make the wait below return at once.
  if (!just_looked_) read_available();
  just_looked_ = false;
  check_escape_timer();
  if (has_keys()) return next_key();
  // Whoever waits has shown the screen; a signal served on the way draws it again itself.
  while (!has_keys()) {
    if (ended_) {
      // The terminal has gone: a hang-up, whether or not its SIGHUP has arrived yet.
      loop_.serve_signals();
      throw TerminationSignal{SIGHUP};
    }
    if (sleeps_in_read_ && !decoder_.timed()) {
      const ssize_t n = loop_.read_or_signal(fd_, buffer_);
      if (n > 0) {
        decode_read(static_cast<std::size_t>(n));
      } else if (n == 0) {
        ended_ = true;
      }
      check_escape_timer();
      continue;
    }
    std::optional<Clock::time_point> deadline;
    if (decoder_.timed()) deadline = timer_deadline();
    switch (loop_.wait(fd_, deadline)) {
      case EventLoop::Woke::ready:
        read_available(true);
        break;
      case EventLoop::Woke::signal:
      case EventLoop::Woke::deadline:
        break;
    }
    check_escape_timer();
  }
  return next_key();
}

void TerminalKeySource::discard_typeahead() {
  read_available();
  queue_.clear();
  next_ = 0;
  decoder_.discard();
  ::tcflush(fd_, TCIFLUSH);
}

Key key_of_stream_byte(std::uint8_t byte) {
  if (byte == 254) return {KeyName::bell, 0};
  if (byte == 0) return {KeyName::literal, 254};
  if (byte < 32) return {KeyName::character, byte};
  return {KeyName::literal, byte};
}

StreamKeySource::StreamKeySource(int fd, EventLoop& loop) : fd_(fd), loop_(loop) {}

void StreamKeySource::fill() {
  buffer_.resize(4096);
  next_ = 0;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      loop_.wait(fd_, std::nullopt);
      continue;
    }
    if (n <= 0) {
      ended_ = true;
      buffer_.clear();
      return;
    }
    buffer_.resize(static_cast<std::size_t>(n));
    return;
  }
}

bool StreamKeySource::key_waiting() {
  return next_ < buffer_.size() || ended_ || readable_now(fd_);
}

std::optional<Key> StreamKeySource::wait_key() {
  if (next_ >= buffer_.size() && !ended_) {
    if (!readable_now(fd_)) {
      while (loop_.wait(fd_, std::nullopt) != EventLoop::Woke::ready) {
      }
    }
    fill();
  }
  if (next_ >= buffer_.size()) return std::nullopt;
  return key_of_stream_byte(static_cast<std::uint8_t>(buffer_[next_++]));
}

// Bytes of a file or a pipe are the answers themselves, not keys typed ahead: none is dropped.
void StreamKeySource::discard_typeahead() {}

}  // namespace sqf
