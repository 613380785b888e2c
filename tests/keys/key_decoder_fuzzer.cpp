// Drives the key decoder alone, as the terminal's key source does (a clock of its own, the
// timer armed while a sequence waits, the expectation of an answer ended when overdue), with
// any bytes as keys and well-formed terminal answers among them, and checks what the decoder
// promises of the answers and of its memory:
// - an answer's bytes make no key: at rest before it, nothing comes out while they are fed;
//   with a key half typed before it, only what a bare answer (CSI ? c) makes of that key;
// - a secondary device-attributes answer's parameters and a valid cursor style are kept;
// - the decoder's own storage stays within a bound, whatever the input.
// Protected are the answers the decoder swallows today: CSI ? and CSI > answers whose
// introducer arrived before any timer ran out, and control strings while a cursor style is
// awaited that no timer cut short.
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

std::size_t footprint(const KeyDecoder& decoder) {
  counted_bytes = 0;
  counting = true;
  const KeyDecoder copy = decoder;
  counting = false;
  (void)copy;
  return counted_bytes;
}

// Reads the input byte by byte; past its end every byte is 0.
struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool done() const { return at >= size; }
  std::uint8_t next() { return at < size ? data[at++] : 0; }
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

  void feed(std::uint8_t byte) {
    decoder.feed(byte, keys);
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
  std::size_t introducer;                // how many bytes make it an answer
  bool status_string;                    // a control string (DCS), else CSI ? or CSI >
  std::optional<std::string> secondary;  // the parameters of a secondary DA answer
  std::optional<int> style;              // the cursor style of a valid DECRQSS answer
};

Answer make_answer(Reader& in) {
  switch (in.next() % 5) {
    case 0:  // primary device attributes
      return {"\x1b[?" + parameters(in) + "c", 3, false, std::nullopt, std::nullopt};
    case 1: {  // secondary device attributes
      const std::string p = parameters(in);
      // The '?' or '>' of a parameter lead the decoder too, like the terminal's.
      std::optional<std::string> kept;
      if (p.size() + 4 <= KeyDecoder::sequence_limit) kept = p;
      return {"\x1b[>" + p + "c", 3, false, kept, std::nullopt};
    }
    case 2: {  // other reports: intermediates and any final byte
      static constexpr std::string_view intermediates[] = {"", "$", " ", "\"", "!"};
      const char lead = in.next() % 2 ? '?' : '>';
      const std::string p = parameters(in);
      const std::string_view mid = intermediates[in.next() % std::size(intermediates)];
      const char final_byte = static_cast<char>(0x40 + in.next() % 0x3F);
      return {std::string("\x1b[") + lead + p + std::string(mid) + final_byte, 3, false,
              std::nullopt, std::nullopt};
    }
    case 3: {  // the cursor style (DECRQSS), valid
      const int style = in.next() % 7;
      return {"\x1bP1$r" + std::to_string(style) + " q\x1b\\", 2, true, std::nullopt, style};
    }
    default: {  // a control string of any bytes but Esc, of any length
      std::string body;
      const std::uint8_t length = in.next();
      const std::size_t count = length >= 250 ? 100 + std::size_t{in.next()} : length % 16;
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t b = in.next();
        body += static_cast<char>(b == 0x1b ? 'x' : b);
      }
      std::optional<int> style;
      if (body.size() == 6 && body.starts_with("1$r") && body.ends_with(" q") && body[3] >= '0' &&
          body[3] <= '6')
        style = body[3] - '0';
      return {"\x1bP" + body + "\x1b\\", 2, true, std::nullopt, style};
    }
  }
}

// What an answer's bytes leave of a key half typed before it: the keys a bare answer makes.
std::vector<Key> keys_of_bare_answer(const KeyDecoder& decoder) {
  KeyDecoder copy = decoder;
  std::vector<Key> out;
  for (char c : std::string_view("\x1b[?c")) copy.feed(static_cast<std::uint8_t>(c), out);
  return out;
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
  const Answer answer = make_answer(in);
  // Where a pause falls inside the answer, and how long it is.
  const std::size_t split = in.next() % (answer.bytes.size() + 1);
  const long gap = pause_length(in);

  x.keys.clear();
  const bool at_rest = !x.decoder.pending();
  const std::vector<Key> allowed = at_rest ? std::vector<Key>{} : keys_of_bare_answer(x.decoder);
  const int timeouts_before = x.timeouts;
  bool introduced_in_time = true;
  bool status_expected = true;  // when the control string's introducer came
  for (std::size_t i = 0; i < answer.bytes.size(); ++i) {
    if (i == split) x.pause(gap);
    if (i < answer.introducer && x.timeouts != timeouts_before) introduced_in_time = false;
    if (i + 1 == answer.introducer) status_expected = x.status_expected();
    x.feed(static_cast<std::uint8_t>(answer.bytes[i]));
  }
  check_keys(x.keys);
  // A control string is timed all through; a CSI answer only until it has begun.
  const bool protect =
      answer.status_string ? status_expected && x.timeouts == timeouts_before : introduced_in_time;
  if (!protect) return;
  if (x.keys != allowed)
    fail("answer " + std::to_string(answer.bytes.size()) + " bytes made keys " + keys_text(x.keys) +
         " (" + keys_text(allowed) + " allowed)");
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
      break;
    case 2:
      if (const auto latin1 = sqf::Charset::eight_bit("ISO-8859-1")) x.decoder.set_charset(*latin1);
      break;
    default:
      break;
  }
  x.decoder.set_putty((a >> 2) & 1);
  x.decoder.set_lf_enter((a >> 3) & 1);
  x.decoder.set_cursor_keys((a >> 4) & 1 ? sqf::CursorKeys::application : sqf::CursorKeys::normal);
  // An entry's own key strings, from the input: Esc and up to 8 bytes each, none an Esc (an
  // Esc inside a key string, in no real entry, would make the key string go on into the
  // answer after a partial key).
  std::vector<sqf::KeyString> strings;
  for (int n = (a >> 5) & 7; n > 0; --n) {
    std::string bytes = "\x1b";
    for (int i = in.next() % 8; i >= 0; --i) {
      const std::uint8_t b = in.next();
      bytes += static_cast<char>(b == 0x1b ? '[' : b);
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
