// Drives the key decoder alone, as the terminal's key source does (a clock of its own, the
// timer armed while a sequence waits, the expectation of an answer ended when overdue), with
// any bytes as keys and well-formed terminal answers among them (in 7-bit and, where the
// character set has C1 controls, 8-bit forms; now and then spoilt by a NUL or an Esc inside),
// and checks what the decoder promises of the answers and of its memory:
// - an answer's bytes make no key: at rest before it, nothing comes out while they are fed;
//   after an Esc typed just before it, only that Esc, and after an escape sequence that its
//   Esc cuts short, only what that sequence makes (what a bare CSI ? c makes of either);
// - a secondary device-attributes answer's parameters and a valid cursor style are kept;
// - the decoder's own storage stays within a bound, whatever the input.
// Protected are the answers the decoder swallows whenever they come: CSI ? and CSI >
// answers whose introducer arrived before any timer ran out, and status strings
// (DCS 0|1 $ r ... ST) that no timer cut short.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "charset/charset.hpp"
#include "keys/keys.hpp"
#include "support/fuzz_reader.hpp"

namespace {

// The bytes allocated while counting: a copy of the decoder allocates what it holds.
std::size_t counted_bytes = 0;
bool counting = false;

}  // namespace

// Every plain form, so that each allocation and its release meet in malloc and free.
void* operator new(std::size_t size) {
  if (counting) counted_bytes += size;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (counting) counted_bytes += size;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}

namespace {

using sqf::Key;
using sqf::KeyDecoder;
using sqf::KeyName;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "key_decoder_fuzzer: %s\n", what.c_str());
  std::abort();
}

std::string keys_text(const std::vector<Key>& keys) {
  std::string out;
  for (const Key& k : keys) out += (out.empty() ? "" : ", ") + sqf::describe(k);
  return out.empty() ? "none" : out;
}

std::string printable(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", b);
    out += b >= 0x20 && b < 0x7F ? std::string(1, c) : std::string(hex);
  }
  return out;
}

std::size_t footprint(const KeyDecoder& decoder) {
  counted_bytes = 0;
  counting = true;
  const KeyDecoder copy = decoder;
  counting = false;
  (void)copy;
  return counted_bytes;
}

using Reader = sqf::test::FuzzReader;

// How the character set lets a terminal send the introducers: always as ESC and a byte; as
// C1 bytes (raw, and in UTF-8 also encoded) where the set has C1 controls.
struct Forms {
  bool c1;
  bool utf8;
};

// The decoder with the key source's clock around it.
struct Driver {
  KeyDecoder decoder;
  std::vector<Key> keys;  // what came out since the last look
  long now = 0;           // milliseconds
  long last_byte = 0;
  long answer_due = -1;  // while an answer is expected
  bool status_asked = false;
  int timeouts = 0;  // how often the timer ran out
  Forms forms{true, true};
  std::string since_rest;  // the bytes fed since the decoder last held nothing

  void feed(std::uint8_t byte) {
    decoder.feed(byte, keys);
    if (decoder.pending())
      since_rest += static_cast<char>(byte);
    else
      since_rest.clear();
    if (decoder.timed()) last_byte = now;
  }

  // When the timer runs out, as the terminal's key source works it out.
  long deadline() const {
    const long own = last_byte + decoder.timeout_ms();
    if (!decoder.expecting_answer()) return own;
    return std::min(own, std::max(answer_due, last_byte + KeyDecoder::esc_timeout_ms));
  }

  // No byte for `ms`: the expectation ends when overdue, the timer fires when due.
  void pause(long ms) {
    const long until = now + ms;
    while (true) {
      long next = until;
      if (decoder.expecting_answer()) next = std::min(next, answer_due);
      if (decoder.timed()) next = std::min(next, std::max(now, deadline()));
      now = next;
      if (decoder.expecting_answer() && now >= answer_due) decoder.expect_answer(false);
      if (decoder.timed() && now >= deadline()) {
        decoder.timeout(keys);
        if (!decoder.pending()) since_rest.clear();
        ++timeouts;
        continue;
      }
      if (now >= until) return;
    }
  }

  void ask(bool status) {
    status_asked = status;
    answer_due = now + KeyDecoder::answer_timeout_ms;
    decoder.expect_answer(true, status);
  }
  bool status_expected() const { return status_asked && decoder.expecting_answer(); }
};

constexpr long pauses[] = {0, 1, 10, 24, 25, 26, 100, 500, 999, 1000, 1001, 1500, 5000};

long pause_length(Reader& in) {
  return pauses[in.next() % std::size(pauses)];
}

// Parameter bytes of an answer: mostly digits and separators, now and then many.
std::string parameters(Reader& in) {
  static constexpr std::string_view alphabet = "0123456789;;:<=>?";
  const std::uint8_t length = in.next();
  const std::size_t count = length >= 250 ? 200 + std::size_t{in.next()} * 2 : length % 24;
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += alphabet[in.next() % alphabet.size()];
  return out;
}

struct Answer {
  std::string bytes;
  std::size_t introducer;  // how many bytes make it an answer (CSI ? or CSI >)
  bool status_string;      // a status string (DCS 0|1 $ r ... ST), else CSI ? or CSI >
  std::optional<std::string> secondary;  // the parameters of a secondary DA answer
  std::optional<int> style;              // the cursor style of a valid DECRQSS answer
};

std::string introducer(Reader& in, Forms forms, char second, unsigned c1) {
  const std::uint8_t form = forms.c1 ? in.next() % 3 : 0;
  if (form == 1) return std::string(1, static_cast<char>(c1));
  if (form == 2 && forms.utf8) return std::string("\xc2") + static_cast<char>(c1);
  return std::string("\x1b") + second;
}

// Now and then a NUL or an Esc inside: the answer is garbage from there, swallowed whole.
bool spoil(Reader& in, std::string& bytes, std::size_t from) {
  const std::uint8_t how = in.next();
  if (how < 224 || bytes.size() <= from) return false;
  const std::size_t at = from + how % (bytes.size() - from);
  bytes.insert(at, 1, how % 2 ? '\0' : '\x1b');
  // An Esc and a backslash would be a string's end, not garbage inside it.
  if (bytes[at] == '\x1b' && at + 1 < bytes.size() && bytes[at + 1] == '\\') bytes[at + 1] = 'x';
  return true;
}

Answer make_answer(Reader& in, Forms forms) {
  if (in.next() % 5 < 3) {  // device attributes (primary, secondary) and other reports
    static constexpr std::string_view intermediates[] = {"", "$", " ", "\"", "!"};
    const std::uint8_t kind = in.next() % 3;
    const char lead = kind == 1 ? '>' : '?';
    const std::string csi = introducer(in, forms, '[', 0x9B);
    std::string p = parameters(in);
    std::string tail = "c";
    if (kind == 2)
      tail = std::string(intermediates[in.next() % std::size(intermediates)]) +
             static_cast<char>(0x40 + in.next() % 0x3F);
    const bool spoilt = spoil(in, p, 0);
    std::optional<std::string> kept;
    if (kind == 1 && !spoilt && 2 + p.size() + 2 <= KeyDecoder::sequence_limit) kept = p;
    return {csi + lead + p + tail, csi.size() + 1, false, kept, std::nullopt};
  }
  // A status string: the cursor style, or any printable body.
  const std::string dcs = introducer(in, forms, 'P', 0x90);
  const std::uint8_t shape = in.next();
  std::string body = shape % 2 ? "1$r" : "0$r";
  std::optional<int> style;
  if (shape < 128) {
    style = shape % 7;
    body = "1$r" + std::to_string(*style) + " q";
  } else {
    for (std::size_t i = shape % 16; i > 0; --i) body += static_cast<char>(0x20 + in.next() % 0x5F);
  }
  if (spoil(in, body, 3)) style.reset();
  const std::string st = forms.c1 && in.next() % 2 ? "\x9c" : "\x1b\\";
  return {dcs + body + st, dcs.size(), true, std::nullopt, style};
}

// What an answer's bytes leave of a key half typed before it: the keys a bare answer makes.
std::vector<Key> keys_of_bare_answer(const KeyDecoder& decoder) {
  KeyDecoder copy = decoder;
  std::vector<Key> out;
  for (char c : std::string_view("\x1b[?c")) copy.feed(static_cast<std::uint8_t>(c), out);
  return out;
}

// Whether the bytes are a key's escape sequence begun (no answer, control string or garbage
// among them): an Esc cuts it short, since no key string holds an Esc after its first byte.
bool key_sequence_begun(std::string_view s) {
  if (s.size() < 2 || s[0] != '\x1b' || s[1] == 'P') return false;
  if (s[1] == '[' && s.size() > 2 && (s[2] == '?' || s[2] == '>')) return false;
  bool intermediate = false;
  for (std::size_t i = 1; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b > 0x7E) return false;
    if (intermediate && b >= 0x30 && b <= 0x3F) return false;  // a parameter too late: garbage
    intermediate = b <= 0x2F;
  }
  return true;
}

void check_keys(const std::vector<Key>& keys) {
  for (const Key& k : keys) {
    if (k.name > KeyName::function || k.mods > (sqf::mod_shift | sqf::mod_alt | sqf::mod_ctrl))
      fail("a key out of range: " + sqf::describe(k));
    if (k.name == KeyName::function && (k.code < 1 || k.code > 12))
      fail("a function key out of range: " + sqf::describe(k));
  }
}

void feed_answer(Driver& x, Reader& in) {
  const Answer answer = make_answer(in, x.forms);
  // Where a pause falls inside the answer, and how long it is.
  const std::size_t split = in.next() % (answer.bytes.size() + 1);
  const long gap = pause_length(in);

  x.keys.clear();
  const bool at_rest = !x.decoder.pending();
  // A partial sequence before it may take the answer's first bytes as its own (garbage up to a
  // final byte, a UTF-8 character continued by a C1 byte); promised is the Esc typed just
  // before an answer, which stays the lone Esc it was, and a key's escape sequence cut short
  // by an answer's Esc, which makes what it makes before any answer.
  const std::string before = x.since_rest;
  const bool after_esc = before == "\x1b";
  const bool after_sequence = key_sequence_begun(before) && answer.bytes[0] == '\x1b';
  const std::vector<Key> allowed = at_rest ? std::vector<Key>{} : keys_of_bare_answer(x.decoder);
  const int timeouts_before = x.timeouts;
  bool introduced_in_time = true;
  for (std::size_t i = 0; i < answer.bytes.size(); ++i) {
    if (i == split) x.pause(gap);
    if (i < answer.introducer && x.timeouts != timeouts_before) introduced_in_time = false;
    x.feed(static_cast<std::uint8_t>(answer.bytes[i]));
  }
  check_keys(x.keys);
  // A status string is timed all through; a CSI answer only until it has begun.
  bool protect = answer.status_string ? x.timeouts == timeouts_before : introduced_in_time;
  if (!at_rest && !after_esc && !after_sequence) protect = false;
  if (!protect) return;
  if (x.keys != allowed)
    fail("answer " + printable(answer.bytes) + " after " + printable(before) + " made keys " +
         keys_text(x.keys) + " (" + keys_text(allowed) + " allowed)");
  if (at_rest && x.decoder.pending()) fail("an answer left a partial sequence");
  if (at_rest && answer.secondary && x.decoder.take_answer() != answer.secondary)
    fail("secondary answer's parameters not kept");
  if (at_rest && answer.style && x.decoder.take_cursor_shape() != answer.style)
    fail("cursor style not kept");
}

void setup(Driver& x, Reader& in) {
  const std::uint8_t a = in.next();
  switch (a % 3) {
    case 1:
      x.decoder.set_charset(sqf::Charset::cp437());
      x.forms = {false, false};
      break;
    case 2:
      if (const auto latin1 = sqf::Charset::eight_bit("ISO-8859-1")) {
        x.decoder.set_charset(*latin1);
        x.forms = {latin1->c1_controls, false};
      }
      break;
    default:
      break;
  }
  x.decoder.set_putty((a >> 2) & 1);
  x.decoder.set_lf_enter((a >> 3) & 1);
  x.decoder.set_cursor_keys((a >> 4) & 1 ? sqf::CursorKeys::application : sqf::CursorKeys::normal);
  // An entry's own key strings, from the input: Esc and up to 8 bytes each, none an Esc nor
  // a C1 CSI, SS3 or DCS, sent as one (an Esc inside a key string, in no real entry, would
  // make the key string go on into the answer after a partial key).
  std::vector<sqf::KeyString> strings;
  for (int n = (a >> 5) & 7; n > 0; --n) {
    std::string bytes = "\x1b";
    for (int i = in.next() % 8; i >= 0; --i) {
      const std::uint8_t b = in.next();
      const bool an_esc = b == 0x1b || b == 0x9B || b == 0x8F || b == 0x90;
      bytes += static_cast<char>(an_esc ? '[' : b);
    }
    const std::uint8_t k = in.next();
    const auto name = static_cast<KeyName>(k % 17);
    const auto code = static_cast<std::uint8_t>(name == KeyName::function ? 1 + k % 12 : k);
    strings.push_back({bytes, Key{name, code, static_cast<std::uint8_t>((k >> 4) & 7)}});
  }
  x.decoder.add_keys(strings);
  const std::uint8_t asked = in.next() % 3;
  if (asked != 0) x.ask(asked == 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  Driver x;
  x.keys.reserve(64);
  setup(x, in);
  // Whatever it holds beyond its entry's strings stays within a few sequences' worth.
  const std::size_t bound = footprint(x.decoder) + 4 * KeyDecoder::sequence_limit;
  while (!in.done()) {
    switch (in.next() % 8) {
      case 0:
      case 1:
      case 2:  // typed: any bytes, in one read
        for (int n = in.next() % 16; n >= 0; --n) x.feed(in.next());
        break;
      case 3:
        x.pause(pause_length(in));
        break;
      case 4:
      case 5:
        feed_answer(x, in);
        break;
      case 6:
        x.decoder.set_cursor_keys(in.next() % 2 ? sqf::CursorKeys::application
                                                : sqf::CursorKeys::normal);
        break;
      default:  // asked again, as a new start would
        x.ask(in.next() % 2);
        break;
    }
    check_keys(x.keys);
    x.keys.clear();
    if (x.decoder.answered()) {
      (void)x.decoder.take_answer();
      (void)x.decoder.take_cursor_shape();
    }
    if (const std::size_t held = footprint(x.decoder); held > bound)
      fail("the decoder holds " + std::to_string(held) + " bytes");
  }
  return 0;
}
