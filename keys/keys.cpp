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

// A CSI sequence whose parameters have begun (or an answer's leader): a byte out of place in
// it makes it garbage to its final byte rather than cutting it short.
bool has_parameters(std::string_view seq) {
  return seq.size() >= 3 && seq[1] == '[' && is_parameter(seq[2]);
}

// The bytes that make a begun sequence garbage: NUL, a byte from 0x80 up (a C1 control, or
// UTF-8's lead of one) and a parameter after an intermediate byte; in an answer, an ESC too.
// Any other control code cannot be in it and is a key again.
bool makes_garbage(std::string_view seq, char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte == 0 || byte >= 0x80 || (byte >= 0x20 && byte < 0x40) ||
         (byte == 0x1b && is_answer(seq));
}

// The C1 controls that begin sequences, as the second byte of their 7-bit form; 0 for the
// others.
char c1_introducer(unsigned byte) {
  switch (byte) {
    case 0x9B:
      return '[';  // CSI
    case 0x8F:
      return 'O';  // SS3
    case 0x90:
      return 'P';  // DCS
    default:
      return 0;
  }
}
constexpr unsigned string_terminator = 0x9C;  // ST

// A status string's start: DCS 0|1 $ r, whose bytes after ESC P come one by one.
constexpr std::string_view status_start = "\x1bP?$r";
constexpr std::size_t status_start_size = status_start.size();
bool fits_status_start(std::size_t at, char c) {
  return at == 2 ? c == '0' || c == '1' : c == status_start[at];
}

// Control codes with a meaning of their own that no entry string may take (Enter, Tab,
// Backspace, the break).
bool keeps_own_meaning(unsigned char byte) {
  return byte == '\r' || byte == '\t' || byte == '\b' || byte == 0x03;
}

// An entry's key string as the terminal sends it: terminfo writes NUL as 0x80; in a set with
// C1 controls an 8-bit introducer is its 7-bit form.
std::string as_sent(std::string_view bytes, bool c1) {
  std::string sent;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0x80) {
      sent += '\0';
    } else if (const char second = c1 ? c1_introducer(byte) : 0) {
      sent += esc;
      sent += second;
    } else {
      sent += c;
    }
  }
  return sent;
}

// Whether an entry string can be a key: see add_keys. `text` tells the bytes from 0x80 up
// that are typed text in the character set.
bool usable_key_string(std::string_view b, const std::array<bool, 128>& text) {
  if (b.empty()) return false;
  const auto first = static_cast<unsigned char>(b[0]);
  if (first >= 0x80) return !text[first - 0x80];
  if (first != 0x1b) return first < 0x20 && !keeps_own_meaning(first);
  if (b.size() < 2 || b[1] == esc || static_cast<unsigned char>(b[1]) >= 0x80) return false;
  if (b == "\x1b[" || is_answer(b)) return false;
  return !(b.size() >= 3 && b[1] == 'P' && fits_status_start(2, b[2]));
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
  c1_ = charset.c1_controls;
  typed_codes_ = charset.typed_codes;
  keys_changed();
}

// The entry's own strings first: where they overlap the built-in table, theirs is the key.
KeyDecoder::Match KeyDecoder::lookup(std::string_view bytes, Key& key, bool& own) const {
  const Found entry = extra_.empty() ? Found{} : find_in(extra_, bytes);
  own = entry.key != nullptr;
  if (entry.key) {
    key = *entry.key;
    return Match::complete;
  }
  if (entry.prefix) return Match::prefix;
  const Found built_in = key_table::find_fixed(bytes);
  if (built_in.key) {
    key = *built_in.key;
    return Match::complete;
  }
  return built_in.prefix ? Match::prefix : Match::none;
}

void KeyDecoder::add_keys(std::span<const KeyString> keys) {
  entry_keys_.insert(entry_keys_.end(), keys.begin(), keys.end());
  keys_changed();
}

// The table is built when the next byte comes, once however often the keys or the set change
// before it (the start sets both before the first key).
void KeyDecoder::keys_changed() {
  if (!partial_.empty() && partial_[0] != esc &&
      own_starts_[static_cast<unsigned char>(partial_[0])])
    partial_.clear();  // an entry string begun: the table it was begun in is gone
  keys_stale_ = true;
}

// The entry's strings as this character set sends them, each checked against those taken
// before it (the first one wins), then sorted in once.
void KeyDecoder::rebuild() {
  // The bytes from 0x80 up that no entry string may begin: UTF-8's lead bytes. An 8-bit set's
  // high bytes are the terminal's own, as are its keys (the QNX console's begin with 0xFF,
  // code page 437's no-break space): there the entry's string wins, and such a byte typed
  // alone is text once its wait runs out.
  std::array<bool, 128> text{};
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = utf8_ && utf8_lead(static_cast<unsigned char>(0x80 + i)) != nullptr;
  keys_stale_ = false;
  extra_.clear();
  own_starts_.fill(false);
  // Kept sorted as it grows: since no two strings taken overlap, one that begins `bytes` can
  // only be the string just before its place, and one that `bytes` begins the one at it.
  extra_.reserve(entry_keys_.size());
  for (const KeyString& k : entry_keys_) {
    std::string bytes = as_sent(k.bytes, c1_);
    if (!usable_key_string(bytes, text)) continue;
    const auto at =
        std::lower_bound(extra_.begin(), extra_.end(), bytes,
                         [](const KeyString& e, const std::string& b) { return e.bytes < b; });
    if ((at != extra_.end() && at->bytes.starts_with(bytes)) ||
        (at != extra_.begin() && bytes.starts_with((at - 1)->bytes)))
      continue;
    if (bytes[0] != esc) own_starts_[static_cast<unsigned char>(bytes[0])] = true;
    extra_.insert(at, {std::move(bytes), k.key});
  }
}

void KeyDecoder::emit(Key k, std::vector<Key>& out) {
  if (alt_) k.mods |= mod_alt;
  alt_ = false;
  after_cr_ = false;
  out.push_back(k);
}

[[gnu::hot]] void KeyDecoder::feed(std::uint8_t byte, std::vector<Key>& out) {
  if (keys_stale_) [[unlikely]]
    rebuild();
  if (partial_.empty()) {
    start(byte, out);
  } else if (partial_[0] == esc) {
    feed_escape(byte, out);
  } else if (own_starts_[static_cast<unsigned char>(partial_[0])]) {
    feed_own(byte, out);
  } else {
    feed_utf8(byte, out);
  }
}

[[gnu::hot]] void KeyDecoder::start(std::uint8_t byte, std::vector<Key>& out) {
  // Only a NUL or LF right after the CR joins it: an Esc between begins a key of its own.
  if (byte != 0 && byte != '\n') after_cr_ = false;
  if (byte >= 0x20 && byte < 0x7F) {
    emit({KeyName::character, byte}, out);  // typed text, mostly
  } else if (byte == static_cast<std::uint8_t>(esc)) {
    partial_.assign(1, esc);
  } else if (byte >= 0x80 && !own_starts_[byte]) {
    high_byte(byte, out);
  } else if (byte == '\n' && after_cr_) {
    after_cr_ = false;  // CR LF is one Enter, also where LF is a key of the entry
  } else if (own_starts_[byte]) {
    partial_.assign(1, static_cast<char>(byte));  // one of the entry's strings, or its start
    resolve_own(out);
  } else {
    control_key(byte, out);
  }
}

// A byte from 0x80 up that begins none of the entry's strings: a C1 control, or text.
[[gnu::hot]] void KeyDecoder::high_byte(std::uint8_t byte, std::vector<Key>& out) {
  if (c1_ && (c1_introducer(byte) || byte == string_terminator)) {
    start_c1(byte, out);
  } else if (utf8_) {
    start_utf8(byte);
  } else {
    const int code = typed_codes_[byte - 0x80];
    emit(code < 0 ? key(KeyName::unmappable)
                  : Key{KeyName::character, static_cast<std::uint8_t>(code)},
         out);
  }
}

// A C1 control: a sequence's start in its 7-bit form; a string terminator outside a string is
// dropped.
void KeyDecoder::start_c1(std::uint8_t byte, std::vector<Key>& out) {
  const char second = c1_introducer(byte);
  if (second == 0) {
    alt_ = false;
    return;
  }
  partial_.assign(1, esc);
  feed_escape(static_cast<std::uint8_t>(second), out);
}

// A control code (or DEL) on its own.
void KeyDecoder::control_key(std::uint8_t byte, std::vector<Key>& out) {
  if ((byte == 0 || byte == '\n') && after_cr_) {  // CR NUL, CR LF: one Enter
    after_cr_ = false;
    return;
  }
  if (byte == '\n' && lf_enter_) byte = '\r';
  emit(single_byte_key(byte), out);
  after_cr_ = byte == '\r';
}

// One of the entry's strings that begins with a control code or a byte from 0x80 that is
// not text: its key once complete; else the first byte is what it is alone and the rest is
// decoded anew.
void KeyDecoder::feed_own(std::uint8_t byte, std::vector<Key>& out) {
  partial_ += static_cast<char>(byte);
  resolve_own(out);
}

void KeyDecoder::resolve_own(std::vector<Key>& out) {
  const Found own = find_in(extra_, partial_);
  if (own.key) {
    partial_.clear();
    emit(*own.key, out);
  } else if (!own.prefix) {
    replay_own(out);
  }
}

void KeyDecoder::replay_own(std::vector<Key>& out) {
  const std::string rest = partial_.substr(1);
  const auto first = static_cast<std::uint8_t>(partial_[0]);
  partial_.clear();
  if (first >= 0x80) {
    high_byte(first, out);
  } else {
    control_key(first, out);
  }
  for (char c : rest) feed(static_cast<std::uint8_t>(c), out);
}

void KeyDecoder::feed_escape(std::uint8_t byte, std::vector<Key>& out) {
  if (in_string_ | garbage_) [[unlikely]] {
    if (in_string_) {
      feed_string(byte, out);
    } else {
      feed_garbage(byte, out);
    }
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
  // ESC P may open a status string: told by the bytes that follow.
  if (partial_ == "\x1bP") {
    in_string_ = true;
    return;
  }
  Key found;
  bool own = false;
  switch (lookup(partial_, found, own)) {
    case Match::complete:
      if (!own) found = putty_arrow(found);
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
  } else if (partial_[1] != '[' && partial_[1] != 'O') {
    replay_escape(out);
  } else {
    continue_sequence(out);
  }
}

// Esc, a byte and more that only one of the entry's strings began (minitel's ESC ) 4 CR):
// the Alt key of that byte, and the rest decoded anew.
void KeyDecoder::replay_escape(std::vector<Key>& out) {
  const std::string rest = partial_.substr(2);
  const auto second = static_cast<std::uint8_t>(partial_[1]);
  partial_.clear();
  after_esc(second, out);
  for (char c : rest) feed(static_cast<std::uint8_t>(c), out);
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
      if ((has_parameters(partial_) || is_answer(partial_)) && makes_garbage(partial_, byte)) {
        // Kept: its start (whether it is an answer) and an ESC whose next byte is garbage too.
        partial_.resize(3);
        if (byte == static_cast<std::uint8_t>(esc)) partial_ += esc;
        garbage_ = true;
        return;
      }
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
    if (partial_[2] == '>' && !garbage_) {
      answer_ = partial_.substr(3, partial_.size() - 4);
      answered_ = true;
    } else if (partial_[2] == '?') {  // garbled or not, the last answer has come
      expecting_ = status_expected_ = false;
    }
  }
  end_partial_answer(out);
}

// Garbage in a sequence: swallowed up to its final byte. The byte after an ESC in it is
// garbage too; a control code that cannot be in it ends it and is a key again.
void KeyDecoder::feed_garbage(std::uint8_t byte, std::vector<Key>& out) {
  if (partial_.back() == esc) {
    partial_.pop_back();
    return;
  }
  if (byte == static_cast<std::uint8_t>(esc)) {
    partial_ += esc;
  } else if (byte >= 0x40 && byte <= 0x7E) {
    partial_ += static_cast<char>(byte);
    end_garbage(out);
  } else if (byte != 0 && byte < 0x20) {
    end_garbage(out);
    start(byte, out);
  }
}

// An answer's end, or a key's dropped whole as an unknown sequence is.
void KeyDecoder::end_garbage(std::vector<Key>& out) {
  if (is_answer(partial_)) {
    end_answer(partial_.size() == 4, out);
    return;
  }
  partial_.clear();
  garbage_ = alt_ = false;
}

void KeyDecoder::end_partial_answer(std::vector<Key>& out) {
  in_string_ = false;
  garbage_ = false;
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
  } else if (partial_[1] != '[' && partial_[1] != 'O') {
    replay_escape(out);
    return;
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
    // A continuation byte that does not fit is part of the malformed character, never a C1.
    if (byte < 0x80 || byte > 0xBF) start(byte, out);
    return;
  }
  partial_ += static_cast<char>(byte);
  if (partial_.size() < lead.length) return;
  const char32_t value = utf8_value(partial_);
  partial_.clear();
  if (value < 0xA0 && (c1_introducer(value) || value == string_terminator)) {
    start_c1(static_cast<std::uint8_t>(value), out);
    return;
  }
  const int code = unicode_to_cp437(value);
  emit(code < 0 ? key(KeyName::unmappable)
                : Key{KeyName::character, static_cast<std::uint8_t>(code)},
       out);
}

// A control string: ESC P, then the start of a status string (0|1 $ r) byte by byte, else
// not a string at all. A status string is swallowed whole up to its terminator (ESC \\, or
// ST where the set has C1 controls), the cursor style's (DCS 1 $ r Ps SP q) kept for the
// caller. NUL, a C1 byte or an ESC that is not the terminator make it garbage, still
// swallowed to its end; another control code cannot be in it: it ends it and is a key.
void KeyDecoder::feed_string(std::uint8_t byte, std::vector<Key>& out) {
  const char c = static_cast<char>(byte);
  if (partial_.size() < status_start_size) {
    partial_ += c;
    if (!fits_status_start(partial_.size() - 1, c)) entry_string_or_not(out);
    return;
  }
  const char last = partial_.back();
  const bool two_bytes =
      (last == esc && c == '\\') || (utf8_ && last == '\xC2' && byte == string_terminator);
  if (two_bytes || (c1_ && byte == string_terminator)) {
    if (!garbage_) {
      const std::size_t end = partial_.size() - (two_bytes ? 1 : 0);
      cursor_shape_ = status_shape(std::string_view(partial_).substr(2, end - 2));
      answered_ = answered_ || cursor_shape_.has_value();
    }
    end_partial_answer(out);
    return;
  }
  if (last == esc || (utf8_ && last == '\xC2')) garbage_ = true;
  if (byte != 0 && byte < 0x20 && byte != static_cast<std::uint8_t>(esc)) {
    end_partial_answer(out);
    if (byte != 0x18 && byte != 0x1A) start(byte, out);  // CAN and SUB cancel the string
    return;
  }
  if (byte == 0 || (byte >= 0x80 && !(utf8_ && byte == 0xC2))) garbage_ = true;
  // Too long for any answer asked for: kept swallowing, but never taken.
  if (partial_.size() >= max_string) {
    garbage_ = true;
    partial_.resize(status_start_size);
  }
  partial_ += c;
}

// ESC P and the bytes after it are no status string: where they are or begin one of the
// entry's strings (ibm3151's ESC P SP ^H), that key, its rest under the Esc timer as any
// entry string's; else not a string at all.
void KeyDecoder::entry_string_or_not(std::vector<Key>& out) {
  Key found;
  bool own = false;
  switch (lookup(partial_, found, own)) {
    case Match::complete:
      in_string_ = false;
      partial_.clear();
      emit(found, out);
      return;
    case Match::prefix:
      in_string_ = false;
      return;
    case Match::none:
      not_a_string(out);
      return;
  }
}

// ESC P and what came after it are not a status string: ESC P is the key it is alone (the
// entry's, or Alt-P) and the rest is decoded anew.
void KeyDecoder::not_a_string(std::vector<Key>& out) {
  const std::string rest = partial_.substr(2);
  in_string_ = false;
  partial_.resize(2);
  Key found;
  bool own = false;
  if (lookup(partial_, found, own) == Match::complete) {
    partial_.clear();
    emit(found, out);
  } else {
    partial_.clear();
    after_esc('P', out);
  }
  for (char c : rest) feed(static_cast<std::uint8_t>(c), out);
}

bool KeyDecoder::may_be_answer() const {
  if (in_string_) return partial_.size() >= status_start_size || status_expected_;
  return is_answer(partial_) || (expecting_ && (partial_ == "\x1b" || partial_ == "\x1b["));
}

int KeyDecoder::timeout_ms() const {
  return may_be_answer() ? answer_timeout_ms : esc_timeout_ms;
}

void KeyDecoder::discard() {
  if (may_be_answer()) return;
  partial_.clear();
  in_string_ = garbage_ = false;
  alt_ = false;
}

bool KeyDecoder::timed() const {
  return pending() && !is_answer(partial_);
}

void KeyDecoder::timeout(std::vector<Key>& out) {
  if (is_answer(partial_)) return;                             // begun: its rest comes however late
  if (may_be_answer() && partial_.size() < status_start_size)  // none within its time
    expecting_ = status_expected_ = false;
  if (in_string_) {  // timed, unlike a CSI answer: no byte of it tells that it was cut off
    if (partial_.size() < status_start_size) {
      not_a_string(out);
    } else {
      end_partial_answer(out);
    }
  } else if (garbage_) {
    end_garbage(out);
  } else if (!partial_.empty() && partial_[0] == esc) {
    abandon_sequence(out);
  } else if (!partial_.empty() && own_starts_[static_cast<unsigned char>(partial_[0])]) {
    // One of the entry's strings begun: its bytes are what they are alone, the timer having
    // run out for all of them.
    while (!partial_.empty() && own_starts_[static_cast<unsigned char>(partial_[0])])
      replay_own(out);
  } else {
    partial_.clear();  // an unfinished UTF-8 character
    alt_ = false;
  }
}

}  // namespace sqf
