#include "keys/keys.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>
#include <span>

#include "charset/cp437.hpp"
#include "keys/key_table.hpp"

namespace sqf {
namespace {

constexpr char esc = '\x1b';
constexpr Key lone_esc{KeyName::character, 27};

using key_table::ch;
using key_table::Found;
using key_table::key;

// What the entry's own strings, a sorted vector, hold of `bytes`, as find_fixed tells of
// the built-in table.
template <typename Table>
Found find_in(const Table& table, std::string_view bytes) {
  const auto it = std::lower_bound(std::begin(table), std::end(table), bytes,
                                   [](const auto& e, std::string_view b) { return e.bytes < b; });
  if (it == std::end(table) || !std::string_view(it->bytes).starts_with(bytes)) return {};
  if (it->bytes.size() != bytes.size()) return {nullptr, true};
  return {&it->key, false};
}

// Single bytes that are not {character, byte}.
constexpr std::array<std::pair<std::uint8_t, Key>, 3> special_bytes = {{
    {0, {KeyName::character, 0, mod_ctrl}},
    {8, key(KeyName::backspace)},
    {127, key(KeyName::backspace)},
}};

[[gnu::hot]] Key single_byte_key(std::uint8_t byte) {
  if (byte >= 0x20 && byte != 127) return {KeyName::character, byte};  // typed text, mostly
  for (const auto& [b, k] : special_bytes)
    if (b == byte) return k;
  return {KeyName::character, byte};
}

// CSI: ESC [ then (the Linux console's '[') parameter bytes, intermediate bytes and one
// final byte. rxvt ends its Shift forms with '$', so '$' counts as a final byte here, except
// in a terminal's answer (CSI ? 1 ; 2 $ y).
bool is_parameter(char c) {
  return c >= 0x30 && c <= 0x3F;
}
bool is_intermediate(char c, bool answer) {
  return c >= 0x20 && c <= 0x2F && (answer || c != '$');
}
bool is_final(char c, bool answer) {
  return (c >= 0x40 && c <= 0x7E) || (!answer && c == '$');
}

// Keys never send private parameters: CSI ? and CSI > begin what the terminal answers.
bool is_answer(std::string_view seq) {
  return seq.size() >= 3 && seq[0] == esc && seq[1] == '[' && (seq[2] == '?' || seq[2] == '>');
}

enum class Shape : std::uint8_t { incomplete, complete, malformed };

// The shape of an escape sequence whose bytes before the last were an incomplete one: only
// the last byte and the one before it are looked at, so that each byte costs the same
// however long the sequence has grown.
Shape sequence_shape(std::string_view seq) {
  const bool csi = seq[1] == '[';
  const bool answer = is_answer(seq);
  const std::size_t i = seq.size() - 1;
  const char c = seq[i];
  if (csi && i == 2 && c == '[') return Shape::incomplete;  // the Linux console's CSI [
  const bool in_intermediates = csi && i > 2 && is_intermediate(seq[i - 1], answer);
  if (!in_intermediates && is_parameter(c)) return Shape::incomplete;
  if (csi && is_intermediate(c, answer)) return Shape::incomplete;
  return is_final(c, answer) ? Shape::complete : Shape::malformed;
}

bool is_arrow(KeyName name) {
  return name == KeyName::up || name == KeyName::down || name == KeyName::left ||
         name == KeyName::right;
}

// UTF-8 lead bytes: how many bytes each announces, and the range its second byte must lie
// in, which rules out overlong forms, surrogates and values past U+10FFFF.
struct Utf8Lead {
  unsigned char first, last;
  std::uint8_t length;
  unsigned char second_min, second_max;
};
constexpr Utf8Lead utf8_leads[] = {
    {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
};

const Utf8Lead* utf8_lead(unsigned char byte) {
  for (const Utf8Lead& lead : utf8_leads)
    if (byte >= lead.first && byte <= lead.last) return &lead;
  return nullptr;
}

char32_t utf8_value(std::string_view bytes) {
  static constexpr unsigned char lead_mask[] = {0, 0, 0x1F, 0x0F, 0x07};
  char32_t value = static_cast<unsigned char>(bytes[0]) & lead_mask[bytes.size()];
  for (std::size_t i = 1; i < bytes.size(); ++i)
    value = (value << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3F);
  return value;
}

// The cursor style from a DECRQSS answer's body "1$r<Ps> q" (1: the request was valid);
// DECSCUSR's styles are 0 to 6.
std::optional<int> status_shape(std::string_view body) {
  constexpr std::string_view valid = "1$r";
  constexpr std::string_view style = " q";
  if (!body.starts_with(valid) || !body.ends_with(style)) return std::nullopt;
  const std::string_view number =
      body.substr(valid.size(), body.size() - valid.size() - style.size());
  if (number.size() != 1 || number[0] < '0' || number[0] > '6') return std::nullopt;
  return number[0] - '0';
}

}  // namespace

std::string describe(const Key& k) {
  static constexpr std::array<const char*, 17> names = {
      "Char", "Literal", "Unmappable", "Bell byte", "Up",  "Down",
      "Left", "Right",   "Home",       "End",       "Ins", "Del",
      "PgUp", "PgDn",    "Backspace",  "Shift-Tab", "F"};
  std::string text;
  if (k.mods & mod_ctrl) text += "Ctrl-";
  if (k.mods & mod_alt) text += "Alt-";
  if (k.mods & mod_shift) text += "Shift-";
  const auto index = static_cast<std::size_t>(k.name);
  text += index < names.size() ? names[index] : "Key?";
  if (k.name == KeyName::function) {
    text += std::to_string(k.code);
  } else if (k.name == KeyName::character || k.name == KeyName::literal) {
    char hex[8];
    std::snprintf(hex, sizeof hex, " 0x%02X", k.code);
    text += hex;
  }
  return text;
}

void KeyDecoder::set_charset(const Charset& charset) {
  utf8_ = charset.kind == CharsetKind::utf8;
  typed_codes_ = charset.typed_codes;
}

KeyDecoder::Match KeyDecoder::lookup(std::string_view bytes, Key& key) const {
  // The entry's own strings first: they hold the keypad's meanings that replace built-in ones.
  const Found own = extra_.empty() ? Found{} : find_in(extra_, bytes);
  const Found built_in = own.key ? own : key_table::find_fixed(bytes);
  if (built_in.key) {
    key = *built_in.key;
    return Match::complete;
  }
  return own.prefix || built_in.prefix ? Match::prefix : Match::none;
}

// The terminal's strings are checked against the built-in table and those taken before them,
// then sorted in once.
void KeyDecoder::add_keys(std::span<const KeyString> keys) {
  const auto unsorted_overlap = [this](std::string_view bytes) {
    return std::any_of(extra_.begin(), extra_.end(), [&](const KeyString& e) {
      return e.bytes.starts_with(bytes) || bytes.starts_with(e.bytes);
    });
  };
  for (const KeyString& k : keys) {
    const std::string_view bytes = k.bytes;
    if (bytes.size() < 2 || bytes[0] != esc || bytes[1] == esc) continue;
    if (static_cast<unsigned char>(bytes[1]) >= 0x80 || is_answer(bytes)) continue;
    const bool keypad = k.key.name == KeyName::character && bytes.starts_with("\x1bO");
    const auto same = std::find_if(extra_.begin(), extra_.end(),
                                   [&](const KeyString& e) { return e.bytes == bytes; });
    if (same != extra_.end()) {
      if (keypad) same->key = k.key;
    } else if (key_table::find_fixed(bytes).key) {
      if (keypad) extra_.push_back(k);
    } else if (!key_table::overlaps_fixed(bytes) && !unsorted_overlap(bytes)) {
      extra_.push_back(k);
    }
  }
  std::sort(extra_.begin(), extra_.end(),
            [](const KeyString& a, const KeyString& b) { return a.bytes < b.bytes; });
}

void KeyDecoder::emit(Key k, std::vector<Key>& out) {
  if (alt_) k.mods |= mod_alt;
  alt_ = false;
  out.push_back(k);
}

[[gnu::hot]] void KeyDecoder::feed(std::uint8_t byte, std::vector<Key>& out) {
  if (partial_.empty()) {
    start(byte, out);
  } else if (partial_[0] == esc) {
    feed_escape(byte, out);
  } else {
    feed_utf8(byte, out);
  }
}

[[gnu::hot]] void KeyDecoder::start(std::uint8_t byte, std::vector<Key>& out) {
  if (byte == static_cast<std::uint8_t>(esc)) {
    partial_.assign(1, esc);
  } else if (byte >= 0x80 && utf8_) {
    start_utf8(byte);
  } else if (byte >= 0x80) {
    const int code = typed_codes_[byte - 0x80];
    emit(code < 0 ? key(KeyName::unmappable)
                  : Key{KeyName::character, static_cast<std::uint8_t>(code)},
         out);
  } else if (byte == '\n' && lf_enter_) {
    emit(ch('\r'), out);
  } else {
    emit(single_byte_key(byte), out);
  }
}

void KeyDecoder::feed_escape(std::uint8_t byte, std::vector<Key>& out) {
  if (in_string_) {
    feed_string(byte, out);
    return;
  }
  if (partial_.size() > sequence_limit) {
    // Longer than any key or answer: garbage, swallowed to its end without growing. The
    // shape needs only the start and the last two bytes.
    partial_[sequence_limit - 1] = partial_[sequence_limit];
    partial_[sequence_limit] = static_cast<char>(byte);
  } else {
    partial_ += static_cast<char>(byte);
  }
  if (partial_.size() > sequence_limit) {
    continue_sequence(out);
    return;
  }
  // ESC P opens a control string: only an answer while one is awaited, else Alt-P.
  if (status_expected_ && partial_ == "\x1bP") {
    in_string_ = true;
    return;
  }
  Key found;
  switch (lookup(partial_, found)) {
    case Match::complete:
      found = putty_arrow(found);
      partial_.clear();
      emit(found, out);
      return;
    case Match::prefix:
      return;
    case Match::none:
      break;
  }
  if (partial_.size() == 2) {
    partial_.clear();
    after_esc(byte, out);
  } else {
    continue_sequence(out);
  }
}

// Esc followed by a byte that starts no known sequence: an Alt key. A second Esc makes
// the first an Alt prefix for what follows; a third one shows that the first was a lone Esc.
void KeyDecoder::after_esc(std::uint8_t byte, std::vector<Key>& out) {
  if (alt_) out.push_back(lone_esc);
  alt_ = true;
  if (byte == static_cast<std::uint8_t>(esc)) {
    partial_.assign(1, esc);
  } else {
    start(byte, out);
  }
}

// PuTTY sends Ctrl with an arrow as the arrow of the other cursor-key mode.
Key KeyDecoder::putty_arrow(Key k) const {
  if (!putty_ || k.mods != mod_none || !is_arrow(k.name) || partial_.size() != 3) return k;
  const char other = cursor_keys_ == CursorKeys::normal ? 'O' : '[';
  if (partial_[1] == other) k.mods = mod_ctrl;
  return k;
}

void KeyDecoder::continue_sequence(std::vector<Key>& out) {
  switch (sequence_shape(partial_)) {
    case Shape::incomplete:
      return;
    case Shape::complete:  // well-formed but unknown: dropped whole
      if (is_answer(partial_)) {
        end_answer(true, out);
        return;
      }
      partial_.clear();
      alt_ = false;
      return;
    case Shape::malformed: {
      const auto byte = static_cast<std::uint8_t>(partial_.back());
      partial_.pop_back();
      if (is_answer(partial_)) {
        end_answer(false, out);
      } else {
        abandon_sequence(out);
      }
      start(byte, out);
      return;
    }
  }
}

// A terminal's answer is dropped, a secondary device-attributes one kept for the caller;
// the primary one is the last of the answers asked for. An Esc before it was a key of its
// own.
void KeyDecoder::end_answer(bool complete, std::vector<Key>& out) {
  if (complete && partial_.back() == 'c' && partial_.size() <= sequence_limit) {
    if (partial_[2] == '>') {
      answer_ = partial_.substr(3, partial_.size() - 4);
      answered_ = true;
    } else {
      expecting_ = status_expected_ = false;
    }
  }
  end_partial_answer(out);
}

void KeyDecoder::end_partial_answer(std::vector<Key>& out) {
  in_string_ = false;
  if (alt_) out.push_back(lone_esc);
  alt_ = false;
  partial_.clear();
}

// A sequence cut short (by the timer or a byte that cannot continue it). Esc and one
// byte stay the Alt key they also are; anything longer is dropped.
void KeyDecoder::abandon_sequence(std::vector<Key>& out) {
  if (partial_.size() == 1) {
    if (alt_) out.push_back(lone_esc);
    out.push_back(lone_esc);
    alt_ = false;
  } else if (partial_.size() == 2) {
    if (alt_) out.push_back(lone_esc);
    alt_ = true;
    emit(single_byte_key(static_cast<std::uint8_t>(partial_[1])), out);
  } else {
    alt_ = false;
  }
  partial_.clear();
}

void KeyDecoder::start_utf8(std::uint8_t byte) {
  if (utf8_lead(byte) == nullptr) {
    alt_ = false;  // a stray continuation or invalid byte: dropped
    return;
  }
  partial_.assign(1, static_cast<char>(byte));
}

void KeyDecoder::feed_utf8(std::uint8_t byte, std::vector<Key>& out) {
  const Utf8Lead& lead = *utf8_lead(static_cast<unsigned char>(partial_[0]));
  const bool second = partial_.size() == 1;
  const bool fits =
      second ? byte >= lead.second_min && byte <= lead.second_max : byte >= 0x80 && byte <= 0xBF;
  if (!fits) {
    partial_.clear();
    alt_ = false;
    start(byte, out);
    return;
  }
  partial_ += static_cast<char>(byte);
  if (partial_.size() < lead.length) return;
  const int code = unicode_to_cp437(utf8_value(partial_));
  partial_.clear();
  emit(code < 0 ? key(KeyName::unmappable)
                : Key{KeyName::character, static_cast<std::uint8_t>(code)},
       out);
}

// A control string (ESC P ... ESC \\), swallowed whole: the cursor style's status string
// (DCS 1 $ r Ps SP q) is kept for the caller. An Esc that is not the terminator cuts it short
// and starts what comes next.
void KeyDecoder::feed_string(std::uint8_t byte, std::vector<Key>& out) {
  if (partial_.back() == esc) {
    if (byte == '\\') {
      cursor_shape_ = status_shape(std::string_view(partial_).substr(2, partial_.size() - 3));
      answered_ = answered_ || cursor_shape_.has_value();
      end_partial_answer(out);
      return;
    }
    partial_.pop_back();
    end_partial_answer(out);
    partial_.assign(1, esc);
    feed_escape(byte, out);
    return;
  }
  // Too long for any answer asked for: kept swallowing, but never taken.
  if (partial_.size() >= max_string) partial_.assign("\x1bP\x18");
  partial_ += static_cast<char>(byte);
}

bool KeyDecoder::may_be_answer() const {
  return in_string_ || is_answer(partial_) ||
         (expecting_ && (partial_ == "\x1b" || partial_ == "\x1b["));
}

int KeyDecoder::timeout_ms() const {
  return may_be_answer() ? answer_timeout_ms : esc_timeout_ms;
}

void KeyDecoder::discard() {
  if (may_be_answer()) return;
  partial_.clear();
  alt_ = false;
}

bool KeyDecoder::timed() const {
  return pending() && !is_answer(partial_);
}

void KeyDecoder::timeout(std::vector<Key>& out) {
  if (in_string_) {  // timed, unlike a CSI answer: no byte of it tells that it was cut off
    end_partial_answer(out);
    return;
  }
  if (is_answer(partial_)) return;                             // begun: its rest comes however late
  if (may_be_answer()) expecting_ = status_expected_ = false;  // none within its time
  if (!partial_.empty() && partial_[0] == esc) {
    abandon_sequence(out);
  } else {
    partial_.clear();  // an unfinished UTF-8 character
    alt_ = false;
  }
}

}  // namespace sqf
