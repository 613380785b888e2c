/*
 * Wraps a libvterm terminal so that tests can read back what a program drew. Bytes enter through
 * feed, which drops repeats, then pass through an optional 8-bit character set into libvterm. Its
 * callbacks update the cursor, bell, screen and damage fields of the owner, and carry replies and
 * encoded keys to the reply handler. Cells are read from libvterm on demand, with rows and columns
 * counted from 1 where libvterm counts from 0.
 */
#include "support/vterm_screen.hpp"

#include <iconv.h>
#include <vterm.h>

#include <algorithm>
#include <array>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace sqf::test {
namespace {

CursorLook shape_of(int vterm_shape) {
  if (vterm_shape == VTERM_PROP_CURSORSHAPE_UNDERLINE) return CursorLook::underline;
  if (vterm_shape == VTERM_PROP_CURSORSHAPE_BAR_LEFT) return CursorLook::bar;
  return CursorLook::block;
}

// The default test comes first because a default colour in libvterm still carries an indexed or
// rgb value, and would otherwise pass for an explicit one.
Colour colour_of(const VTermColor& c, bool is_fg) {
  if (is_fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return {};
  if (VTERM_COLOR_IS_INDEXED(&c)) return Colour::palette(c.indexed.idx);
  return Colour::rgb(c.rgb.red, c.rgb.green, c.rgb.blue);
}

// press indexes this table with the numeric value of a TermKey, so the order here must match that
// enumeration. A value past the end makes at() throw.
constexpr std::array<VTermKey, 17> vterm_keys = {VTERM_KEY_ENTER,
                                                 VTERM_KEY_TAB,
                                                 VTERM_KEY_BACKSPACE,
                                                 VTERM_KEY_ESCAPE,
                                                 VTERM_KEY_UP,
                                                 VTERM_KEY_DOWN,
                                                 VTERM_KEY_LEFT,
                                                 VTERM_KEY_RIGHT,
                                                 VTERM_KEY_INS,
                                                 VTERM_KEY_DEL,
                                                 VTERM_KEY_HOME,
                                                 VTERM_KEY_END,
                                                 VTERM_KEY_PAGEUP,
                                                 VTERM_KEY_PAGEDOWN,
                                                 VTermKey(VTERM_KEY_FUNCTION(1)),
                                                 VTermKey(VTERM_KEY_FUNCTION(5)),
                                                 VTermKey(VTERM_KEY_FUNCTION(12))};

}  // namespace

// ---- printing ----

std::ostream& operator<<(std::ostream& out, const Colour& colour) {
  switch (colour.kind) {
    case Colour::Kind::default_colour:
      return out << "default";
    case Colour::Kind::indexed:
      return out << "palette " << colour.index;
    case Colour::Kind::rgb:
      return out << "rgb(" << int(colour.red) << "," << int(colour.green) << "," << int(colour.blue)
                 << ")";
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, CursorLook shape) {
  constexpr std::array<const char*, 3> names = {"block", "underline", "bar"};
  return out << names.at(static_cast<std::size_t>(shape));
}

std::ostream& operator<<(std::ostream& out, const Position& position) {
  return out << "(row " << position.row << ", column " << position.column << ")";
}

// The lead byte tells the length and each later byte carries six bits. U+2500 gives E0 | 2 = E2,
// then 80 | 14 = 94, then 80; U+00E9 gives C3 A9.
std::string utf8(char32_t code) {
  std::string out;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

std::string utf8(std::u32string_view codes) {
  std::string out;
  for (char32_t c : codes) out += utf8(c);
  return out;
}

// ---- the emulator ----

struct VtermScreen::Terminal {
  VtermScreen& owner;
  VTerm* vt;
  VTermScreen* screen;
  // libvterm keeps a pointer to this table rather than a copy, so it has to live as long as the
  // terminal.
  VTermScreenCallbacks callbacks{};

  Terminal(VtermScreen& screen_owner, int rows, int columns)
      : owner(screen_owner), vt(vterm_new(rows, columns)) {
    vterm_set_utf8(vt, 1);
    vterm_output_set_callback(vt, &Terminal::answer, this);
    screen = vterm_obtain_screen(vt);
    vterm_screen_enable_altscreen(screen, 1);
    callbacks.settermprop = &Terminal::property;
    callbacks.bell = &Terminal::bell;
    // No moverect: a scroll reports its whole rectangle as damage.
    callbacks.damage = &Terminal::damage;
    // Registered before the reset, so the modes that the reset reports reach the owner's fields.
    vterm_screen_set_callbacks(screen, &callbacks, this);
    vterm_screen_reset(screen, 1);
  }
  ~Terminal() { vterm_free(vt); }
  // libvterm holds this object's address as its user pointer, and a copy would free the same
  // terminal twice.
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  static void answer(const char* bytes, std::size_t length, void* user) {
    auto& owner = static_cast<Terminal*>(user)->owner;
    if (owner.reply_) owner.reply_({bytes, length});
  }

  static int property(VTermProp prop, VTermValue* value, void* user) {
    auto& owner = static_cast<Terminal*>(user)->owner;
    if (prop == VTERM_PROP_CURSORVISIBLE) owner.cursor_visible_ = value->boolean;
    if (prop == VTERM_PROP_CURSORSHAPE) owner.cursor_shape_ = shape_of(value->number);
    if (prop == VTERM_PROP_CURSORBLINK) owner.cursor_blinks_ = value->boolean;
    if (prop == VTERM_PROP_ALTSCREEN) {
      owner.alternate_screen_ = value->boolean;
      // Swapping screens can change any cell, so every row counts as damaged.
      owner.damage_all();
    }
    return 1;
  }

  static int damage(VTermRect rect, void* user) {
    auto& owner = static_cast<Terminal*>(user)->owner;
    if (rect.end_row <= rect.start_row) return 1;
    // libvterm's rows start at 0 and its end row is exclusive, so only the start needs 1 added:
    // start 2 and end 5 become rows 3 to 5. A first row of 0 means no damage yet, which is why it
    // cannot simply go into the min.
    const int first = rect.start_row + 1;
    owner.damage_first_ = owner.damage_first_ == 0 ? first : std::min(owner.damage_first_, first);
    owner.damage_last_ = std::max(owner.damage_last_, rect.end_row);
    return 1;
  }

  static int bell(void* user) {
    ++static_cast<Terminal*>(user)->owner.bells_;
    return 1;
  }
};

// The emulator's reset already reports modes, so it starts once every field it sets exists.
VtermScreen::VtermScreen(int columns, int rows) : columns_(columns), rows_(rows) {
  terminal_ = std::make_unique<Terminal>(*this, rows, columns);
}

// Defined here because destroying the owned Terminal needs its complete type.
VtermScreen::~VtermScreen() = default;

namespace {

// Where `bytes` holds a repeat (CSI digits b), or ends inside what may become one.
bool may_hold_repeat(std::string_view bytes) {
  // From each b the digits are skipped backwards to look for ESC [ in front. In ESC [ 1 2 b the
  // walk stops right after the bracket, so it matches; a b in plain text does not.
  for (std::size_t b = bytes.find('b'); b != std::string_view::npos; b = bytes.find('b', b + 1)) {
    std::size_t i = b;
    while (i > 0 && bytes[i - 1] >= '0' && bytes[i - 1] <= '9') --i;
    if (i >= 2 && bytes[i - 1] == '[' && bytes[i - 2] == '\x1b') return true;
  }
  // Only the last escape can still be open at the end. "ab", ESC, "[2" may yet become a repeat,
  // while ESC [ 2 J is already finished.
  const std::size_t esc = bytes.rfind('\x1b');
  if (esc == std::string_view::npos) return false;
  const std::string_view tail = bytes.substr(esc + 1);
  return tail.empty() ||
         (tail[0] == '[' && tail.find_first_not_of("0123456789", 1) == std::string_view::npos);
}

}  // namespace

// libvterm loops for ever on a repeat (REP, CSI n b) with no character before it, and some
// entries hold CSI n b in their own strings (Interix's smcup and rmcup save and restore its
// screen so). The program never sends a repeat of its own, so one is dropped before libvterm
// sees it; a feed that ends where one may begin keeps that end for the next.
void VtermScreen::feed(std::string_view bytes) {
  // With nothing held and no repeat in sight, the bytes go on without being copied.
  if (held_.empty() && !may_hold_repeat(bytes)) return feed_terminal(bytes);
  std::string all = std::move(held_);
  // A moved-from string has an unspecified value, so it is emptied explicitly before the loop may
  // fill it again.
  held_.clear();
  all.append(bytes);
  std::string kept;
  for (std::size_t i = 0; i < all.size();) {
    if (all[i] == '\x1b') {
      std::size_t j = i + 1;
      if (j < all.size() && all[j] == '[') {
        ++j;
        while (j < all.size() && all[j] >= '0' && all[j] <= '9') ++j;
      }
      // The bytes ran out after ESC, or after ESC [ and digits, so the next byte decides. The
      // piece is held and comes first in the next feed.
      if (j == all.size() && (j == i + 1 || all[i + 1] == '[')) {
        held_ = all.substr(i);
        break;
      }
      if (all[i + 1] == '[' && all[j] == 'b') {
        i = j + 1;
        continue;
      }
    }
    // For any other sequence just this one byte is copied; the following rounds copy the rest
    // unchanged.
    kept += all[i++];
  }
  feed_terminal(kept);
}

void VtermScreen::feed_terminal(std::string_view bytes) {
  // An empty table means the input is UTF-8 already. Otherwise bytes below 0x80, escape sequences
  // among them, stay as they are, and byte 0xC4 takes entry 0x44, that is 68.
  if (upper_half_.empty()) {
    vterm_input_write(terminal_->vt, bytes.data(), bytes.size());
    return;
  }
  std::string decoded;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      decoded += c;
    } else {
      decoded += upper_half_[b - 0x80];
    }
  }
  vterm_input_write(terminal_->vt, decoded.data(), decoded.size());
}

void VtermScreen::set_charset(const std::string& iconv_name) {
  // Cleared first, so when iconv does not know the name and this throws, the terminal is back to
  // UTF-8.
  upper_half_.clear();
  const iconv_t cd = iconv_open("UTF-8", iconv_name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv lacks " + iconv_name);
  for (int b = 0x80; b < 0x100; ++b) {
    char in = static_cast<char>(b);
    char out[8];
    char* in_at = &in;
    std::size_t in_left = 1;
    char* out_at = out;
    std::size_t out_left = sizeof out;
    const bool converted =
        iconv(cd, &in_at, &in_left, &out_at, &out_left) != static_cast<std::size_t>(-1);
    const std::string glyph(out, out_at);
    // C1 controls are not glyphs: nothing the program should send in an 8-bit set.
    const bool control =
        glyph.size() == 2 && glyph[0] == '\xc2' && static_cast<unsigned char>(glyph[1]) < 0xA0;
    // A byte with no glyph still gets an entry, the replacement character. Leaving it out would
    // shift all later bytes, as the table is indexed by byte minus 0x80.
    upper_half_.push_back(converted && !control ? glyph : utf8(U'\uFFFD'));
  }
  iconv_close(cd);
}

void VtermScreen::resize(int columns, int rows) {
  columns_ = columns;
  rows_ = rows;
  vterm_set_size(terminal_->vt, rows, columns);
  // Comes after rows_ is set, since the damage runs to the new last row.
  damage_all();
}

void VtermScreen::reset() {
  // Written straight to libvterm, past feed, so a held piece cannot merge with it. The 8 is the
  // length of the sequence.
  if (alternate_screen_) vterm_input_write(terminal_->vt, "\x1b[?1047l", 8);
  // The hard reset erases both screens (tests/drawing's property test shows it).
  vterm_screen_reset(terminal_->screen, 1);
  // Otherwise the start of a sequence from before the reset would be joined to the first feed
  // after it.
  held_.clear();
  cursor_visible_ = true;
  cursor_shape_ = CursorLook::block;
  cursor_blinks_ = true;
  alternate_screen_ = false;
  bells_ = 0;
  damage_all();
}

// Gives the first and last damaged row, counted from 1, and clears them. A pair of zeros means
// nothing changed since the last call.
std::pair<int, int> VtermScreen::take_damage() {
  return {std::exchange(damage_first_, 0), std::exchange(damage_last_, 0)};
}

void VtermScreen::damage_all() {
  damage_first_ = 1;
  damage_last_ = rows_;
}

void VtermScreen::on_reply(std::function<void(std::string_view)> reply) {
  reply_ = std::move(reply);
}

// The encoded key comes out through libvterm's output callback, so it reaches the on_reply
// handler, and is dropped when none is set.
void VtermScreen::press(TermKey key, unsigned modifiers) {
  vterm_keyboard_key(terminal_->vt, vterm_keys.at(static_cast<std::size_t>(key)),
                     static_cast<VTermModifier>(modifiers));
}

// ---- reading the screen ----

TermCell VtermScreen::cell(int row, int column) const {
  // A position off the screen reads as a default cell and never gets to libvterm.
  if (row < 1 || column < 1 || row > rows_ || column > columns_) return {};
  VTermScreenCell raw{};
  vterm_screen_get_cell(terminal_->screen, {row - 1, column - 1}, &raw);
  TermCell cell;
  // libvterm marks a cell never written with 0, which reads as a blank here. Of a character with
  // combining marks, only the base is kept.
  cell.code = raw.chars[0] == 0 ? U' ' : static_cast<char32_t>(raw.chars[0]);
  cell.fg = colour_of(raw.fg, true);
  cell.bg = colour_of(raw.bg, false);
  cell.blink = raw.attrs.blink != 0;
  cell.bold = raw.attrs.bold != 0;
  cell.reverse = raw.attrs.reverse != 0;
  return cell;
}

std::u32string VtermScreen::row_codes(int row) const {
  std::u32string codes;
  for (int column = 1; column <= columns_; ++column) codes += cell(row, column).code;
  return codes;
}

std::string VtermScreen::row_text(int row) const {
  std::u32string codes = row_codes(row);
  // On a blank row the search returns npos, and npos + 1 wraps to 0, so the whole row is erased.
  codes.erase(codes.find_last_not_of(U' ') + 1);
  return utf8(codes);
}

std::string VtermScreen::text(int row, int column, int length) const {
  std::string out;
  for (int c = column; c < column + length && c <= columns_; ++c) out += utf8(cell(row, c).code);
  return out;
}

// Rows are searched one by one, so text that wraps onto the next row is not found.
bool VtermScreen::contains(std::u32string_view codes) const {
  for (int row = 1; row <= rows_; ++row)
    if (row_codes(row).find(codes) != std::u32string::npos) return true;
  return false;
}

Position VtermScreen::cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(terminal_->vt), &pos);
  return {pos.row + 1, pos.col + 1};
}

// Asks the terminal state for its current drawing attribute, not a cell, so it tells the
// background left set after the last output.
Colour VtermScreen::pen_background() const {
  VTermValue value{};
  vterm_state_get_penattr(vterm_obtain_state(terminal_->vt), VTERM_ATTR_BACKGROUND, &value);
  return colour_of(value.color, false);
}

std::string VtermScreen::dump() const {
  std::ostringstream out;
  out << "screen " << columns_ << " x " << rows_ << (alternate_screen_ ? " (alternate)" : "")
      << ", cursor " << cursor() << (cursor_visible_ ? " shown " : " hidden ") << cursor_shape_
      << "\n";
  for (int row = 1; row <= rows_; ++row) {
    out << (row < 10 ? " " : "") << row << "|" << row_text(row) << "\n";
  }
  return out.str();
}

}  // namespace sqf::test
