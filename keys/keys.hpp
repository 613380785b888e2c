#pragma once
// Keys and their decoding from the bytes a terminal sends.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "charset/charset.hpp"

namespace sqf {

enum class KeyName : std::uint8_t {
  character,   // `code` holds a CP437 code: typed, or a control byte of piped input
  literal,     // `code` is a byte read from standard input that is not the console
  unmappable,  // a typed character that code page 437 lacks (answered with the bell)
  bell,        // a byte of non-console input that only sounds the bell (254)
  up,
  down,
  left,
  right,
  home,
  end,
  insert,
  del,
  page_up,
  page_down,
  backspace,
  back_tab,  // Shift-Tab
  function,  // F1-F12, `code` holds the number
};

enum KeyMod : std::uint8_t { mod_none = 0, mod_shift = 1, mod_alt = 2, mod_ctrl = 4 };

struct Key {
  KeyName name = KeyName::character;
  std::uint8_t code = 0;
  std::uint8_t mods = mod_none;
  friend bool operator==(const Key&, const Key&) = default;
};

// A short readable name for test messages: "Ctrl-Left", "Char 0x41", "F5".
std::string describe(const Key& key);

// A terminal's own byte sequence for a key (from its terminfo entry, for example).
struct KeyString {
  std::string bytes;
  Key key;
};

// A terminfo capability name of a key of the key map ("kLFT5"), with the key it stands for.
struct KeyCapability {
  char name[6];  // NUL-terminated
  Key key;
};
// All of them: the data a terminal layer looks up in the entry that TERM names.
std::span<const KeyCapability> key_capabilities();

// The cursor keys' mode as the program last set it on the terminal (DECCKM): normal keys
// send CSI A, application keys SS3 A.
enum class CursorKeys : std::uint8_t { normal, application };

// Push parser from terminal bytes to keys; no I/O and no clock of its own. The caller
// feeds each byte as it arrives and calls timeout() when no byte followed a partial
// sequence within `esc_timeout_ms`.
//
// What comes out:
// - Bytes 1-31 (Esc aside) and 32-126 are {character, byte}: Enter is {character, 13},
//   Tab {character, 9}, Ctrl-Enter {character, 10} (13 with set_lf_enter); none has a
//   name of its own.
// - Esc alone, told from a sequence start only by the timeout, is {character, 27}.
// - Bytes 127 and 8 are {backspace}. Byte 0 (Ctrl-Space, Ctrl-2) is
//   {character, 0, mod_ctrl}, a key the line editor answers with the bell.
// - Bytes from 0x80 up are text in the terminal's character set (set_charset): UTF-8 is
//   decoded to {character, cp437 code}, a character CP437 lacks (the control pictures
//   included) is {unmappable} and malformed UTF-8 is dropped; on a code-page-437 terminal
//   each byte is {character, byte}; in an 8-bit set each byte is its character's CP437
//   code, or {unmappable}.
// - Cursor and editing keys are {up ... page_down, 0, mods}, F1-F12 {function, n, mods},
//   Shift-Tab {back_tab}; mods come from the xterm modifier parameter (2 Shift, 3 Alt,
//   5 Ctrl and their sums) or the rxvt suffixes ($ Shift, ^ Ctrl, @ Ctrl+Shift).
// - Esc before a character or a sequence adds mod_alt: Esc x is {character, 'x', mod_alt},
//   Esc Esc [ A is {up, 0, mod_alt}, Esc 127 {backspace, 0, mod_alt}.
// - A well-formed CSI or SS3 sequence the table lacks is dropped whole.
// - The terminal's own strings (add_keys) come before all of the above: a control code, a
//   NUL string, an Esc string or a string whose first byte from 0x80 up is no text in the
//   set (qnx's 0xFF ... under UTF-8) is the entry's key; cut short, its bytes are what they
//   are alone.
// - A terminal's answer is never a key, however and whenever it arrives: a CSI sequence
//   whose parameters start with '?' or '>' (the device attributes CSI ? ... c and
//   CSI > ... c), once begun, is swallowed whole however long its bytes take, and an Esc
//   typed just before it stays a lone Esc; so is a status string DCS 0|1 $ r ... ST
//   (ESC P, then its rest awaited answer_timeout_ms a byte). ESC P followed by anything else
//   is one of the entry's strings that it begins (ibm3151's ESC P SP ^H), or else the key it
//   is on its own (Alt-P, or the entry's key), and what follows it is keys. A
//   NUL, a C1 byte or an ESC inside an answer (or a CSI sequence with parameters) makes it
//   garbage up to its final byte, swallowed whole; another control code cuts it short and is
//   a key again. The parameters of a secondary device-attributes answer and the cursor style
//   of a DECRQSS answer are kept for the caller.
// - Where the character set has C1 controls (UTF-8, the ISO 8859 sets), 0x9B, 0x8F and 0x90
//   (raw, or UTF-8-encoded as C2 9B ...) are CSI, SS3 and DCS, as ESC [, ESC O and ESC P,
//   and 0x9C ends a control string.
// - CR NUL and CR LF are one Enter: the NUL or LF right after a CR is dropped.
// - A sequence longer than sequence_limit is garbage: its bytes are dropped as they come,
//   up to its end, and decoding goes on from there. Every byte costs the same.
// - On PuTTY (set_putty) the arrows of the built-in table in the other cursor-key mode's
//   form (SS3 while the cursor keys are normal, CSI while they are application keys) are
//   PuTTY's Ctrl-arrows; the entry's own strings keep their meaning.
class KeyDecoder {
 public:
  static constexpr int esc_timeout_ms = 25;
  // How long a terminal's answer may take: its rest once it has begun, and the whole of it
  // after the caller has asked (expect_answer).
  static constexpr int answer_timeout_ms = 1000;
  // No terminal sends a key or an answer of more than a few dozen bytes.
  static constexpr std::size_t sequence_limit = 256;

  // The built-in table: the sequences of the common terminals, complete on its own.
  KeyDecoder() = default;
  // Adds a terminal's own key strings: each is the key it names, whatever its bytes, and the
  // built-in table fills only what they leave out. Where two strings overlap (one equals,
  // begins or extends the other) the first one given wins. Left out: strings that begin
  // with a typed character (a printable byte, or one from 0x80 up that is text in the
  // character set: a UTF-8 lead byte, a byte of an 8-bit set that gives a CP437 code) or
  // with a control code that keeps its own meaning (CR Enter, HT Tab, BS Backspace, ETX the
  // break), a lone Esc, Esc Esc, and strings that begin a terminal's answer (ESC [, ESC [ ?,
  // ESC [ >, ESC P 0, ESC P 1). A byte 0x80 is terminfo's NUL.
  void add_keys(std::span<const KeyString> keys);

  // Feeds one byte; complete keys are appended to `out`.
  void feed(std::uint8_t byte, std::vector<Key>& out);
  // The timer ran out: a partial sequence becomes what it is on its own (a lone Esc, an
  // Alt key) or is dropped.
  void timeout(std::vector<Key>& out);
  // A partial sequence waits for more bytes.
  bool pending() const { return !partial_.empty(); }
  // ... under the timer, which the caller should arm: all but a terminal's answer that has
  // begun, whose rest is waited for without one.
  bool timed() const;
  // How long after the last byte the timer runs while pending(): esc_timeout_ms, or
  // answer_timeout_ms while what has come may be the start of a terminal's answer.
  int timeout_ms() const;
  // Drops a partial key (typed ahead). A partial answer stays, so that its rest is still
  // taken as the answer.
  void discard();

  // The caller has asked the terminal something, the primary device attributes last: until
  // their answer has come, an Esc or Esc [ on its own may be an answer's start and waits
  // answer_timeout_ms for the rest (the caller may cut that short in the first second).
  // `status_string`: a DECRQSS answer (ESC P ... ESC \\) may come before it, so ESC P waits
  // as long. The expectation ends with the primary answer, or when such a wait runs out.
  void expect_answer(bool expecting, bool status_string = false) {
    expecting_ = expecting;
    status_expected_ = expecting && status_string;
  }
  bool expecting_answer() const { return expecting_; }

  // The set typed text arrives in (UTF-8 until set); it decides which 8-bit strings of the
  // entry are C1 sequences, which are keys and which begin as typed text.
  void set_charset(const Charset& charset);

  void set_cursor_keys(CursorKeys mode) { cursor_keys_ = mode; }
  void set_putty(bool putty) { putty_ = putty; }
  // LF is Enter: for a terminal that sends LF for the keypad's Enter whatever its entry says.
  void set_lf_enter(bool lf_enter) { lf_enter_ = lf_enter; }
  bool putty() const { return putty_; }

  // A secondary device-attributes answer or a cursor style has arrived since the last take.
  bool answered() const { return answered_; }
  // The secondary answer's parameters as sent ("0;136;0" for CSI > 0;136;0 c), once.
  std::optional<std::string> take_answer() {
    answered_ = cursor_shape_.has_value();
    return std::exchange(answer_, std::nullopt);
  }
  // The cursor style (DECSCUSR 0-6) that a DECRQSS answer reported, once.
  std::optional<int> take_cursor_shape() {
    answered_ = answer_.has_value();
    return std::exchange(cursor_shape_, std::nullopt);
  }

 private:
  enum class Match : std::uint8_t { none, prefix, complete };

  Match lookup(std::string_view bytes, Key& key, bool& own) const;
  void keys_changed();
  void rebuild();
  void emit(Key key, std::vector<Key>& out);
  void start(std::uint8_t byte, std::vector<Key>& out);
  void start_c1(std::uint8_t byte, std::vector<Key>& out);
  void high_byte(std::uint8_t byte, std::vector<Key>& out);
  void control_key(std::uint8_t byte, std::vector<Key>& out);
  void feed_escape(std::uint8_t byte, std::vector<Key>& out);
  void after_esc(std::uint8_t byte, std::vector<Key>& out);
  void replay_escape(std::vector<Key>& out);
  void continue_sequence(std::vector<Key>& out);
  void abandon_sequence(std::vector<Key>& out);
  void end_answer(bool complete, std::vector<Key>& out);
  void end_partial_answer(std::vector<Key>& out);
  void feed_garbage(std::uint8_t byte, std::vector<Key>& out);
  void end_garbage(std::vector<Key>& out);
  void feed_string(std::uint8_t byte, std::vector<Key>& out);
  void entry_string_or_not(std::vector<Key>& out);
  void not_a_string(std::vector<Key>& out);
  void feed_own(std::uint8_t byte, std::vector<Key>& out);
  void resolve_own(std::vector<Key>& out);
  void replay_own(std::vector<Key>& out);
  Key putty_arrow(Key key) const;
  bool may_be_answer() const;
  void start_utf8(std::uint8_t byte);
  void feed_utf8(std::uint8_t byte, std::vector<Key>& out);

  // The terminal's own strings as given, and as the decoder reads them in the character
  // set: sorted by bytes and prefix-free; looked up before the built-in table (a compile-time
  // table in key_table.cpp), which they shadow where they overlap it.
  std::vector<KeyString> entry_keys_;
  std::vector<KeyString> extra_;
  std::array<bool, 256> own_starts_{};  // the first bytes of them, ESC aside
  bool keys_stale_ = false;             // the keys or the set changed: the table is built anew
  std::string partial_;                 // the bytes of the sequence or UTF-8 character so far
  bool alt_ = false;                    // an Esc came before `partial_` (or the next character)
  CursorKeys cursor_keys_ = CursorKeys::normal;
  bool putty_ = false;
  bool lf_enter_ = false;
  bool expecting_ = false;
  bool status_expected_ = false;  // a control string may come before the primary answer
  bool in_string_ = false;        // `partial_` is a control string (ESC P ...)
  bool garbage_ = false;          // `partial_` is an answer gone wrong, swallowed to its end
  bool after_cr_ = false;         // the last key was a CR: a NUL or LF now is part of it
  std::optional<std::string> answer_;
  std::optional<int> cursor_shape_;
  bool answered_ = false;  // one of the two is there: looked at after every byte
  static constexpr std::size_t max_string = 64;
  bool utf8_ = true;
  bool c1_ = true;
  std::array<std::int16_t, 128> typed_codes_{};  // the bytes from 0x80 up, outside UTF-8
};

}  // namespace sqf
