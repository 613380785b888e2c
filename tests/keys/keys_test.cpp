#include "keys/keys.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "keys/key_decoding.hpp"

namespace sqf {
namespace {

using namespace keys_test;

TEST(KeyDecoder, SingleBytes) {
  expect_cases({
      {{"a~ "}, {ch('a'), ch('~'), ch(' ')}},
      {{"\r"}, {ch(13)}},
      {{"\t"}, {ch(9)}},
      {{"\n"}, {ch(10)}},
      {{"\x03\x1d\x14"}, {ch(3), ch(29), ch(20)}},
      {{"\x7f"}, {key(KeyName::backspace)}},
      {{"\x08"}, {key(KeyName::backspace)}},
      {{std::string(1, '\0')}, {ch(0, mod_ctrl)}},
      // CR NUL and CR LF are one Enter; a NUL or LF after anything else is a key
      {{std::string("a\r\0b\r\nc", 7)}, {ch('a'), ch(13), ch('b'), ch(13), ch('c')}},
      {{"\r", std::string("\0\0", 2)}, {ch(13), ch(0, mod_ctrl)}},
      {{"\n\r\r\n\n"}, {ch(10), ch(13), ch(13), ch(10)}},
      {{std::string("x\0\x1b[A\0", 6)},
       {ch('x'), ch(0, mod_ctrl), key(KeyName::up), ch(0, mod_ctrl)}},
      // an Esc between: the NUL or LF is not right after the CR, and takes the Esc's Alt
      {{std::string("\r\x1b\0", 3)}, {ch(13), ch(0, mod_ctrl | mod_alt)}},
      {{"\r\x1b\n"}, {ch(13), ch(10, mod_alt)}},
  });
}

// Esc is a key and also a prefix, so timing decides: Esc and x in separate bursts are two keys, in
// one burst they are Alt-x. Of two Escs before a plain byte the first is a key and the second is
// Alt, but before an arrow sequence the first is the Alt: ESC ESC [ A is Alt-Up. A [ or O after
// Esc with nothing more before the timeout falls back to Alt-[ or Alt-O.
TEST(KeyDecoder, EscAloneAndAltKeys) {
  expect_cases({
      {{"\x1b"}, {ch(27)}},
      {{"\x1b", "\x1b"}, {ch(27), ch(27)}},
      {{"\x1b\x1b"}, {ch(27), ch(27)}},
      {{"\x1b", "x"}, {ch(27), ch('x')}},
      {{"\x1bx"}, {ch('x', mod_alt)}},
      {{"\x1b\x1bx"}, {ch(27), ch('x', mod_alt)}},
      {{"\x1b\x7f"}, {key(KeyName::backspace, mod_alt)}},
      {{"\x1b\r"}, {ch(13, mod_alt)}},
      {{"\x1b["}, {ch('[', mod_alt)}},
      {{"\x1bO"}, {ch('O', mod_alt)}},
      {{"\x1b[", "A"}, {ch('[', mod_alt), ch('A')}},
      {{"\x1b\xc3\xa9"}, {ch(0x82, mod_alt)}},
      {{"\x1b\x1b[A"}, {key(KeyName::up, mod_alt)}},
      {{"\x1b\x1bOD"}, {key(KeyName::left, mod_alt)}},
      {{"\x1b\x1b[1;5D"}, {key(KeyName::left, mod_alt | mod_ctrl)}},
      {{"\x1b\x1b\x1b[A"}, {ch(27), key(KeyName::up, mod_alt)}},
      {{"\x1b[\r"}, {ch('[', mod_alt), ch(13)}},
  });
}

// The modifier parameter is one more than a sum of Shift 1, Alt 2 and Ctrl 4: 5 is Ctrl, 6 is Ctrl
// with Shift, 8 is all three. A final byte alone does not name a key, so the parameters must be
// weighed with it: ESC [ P is Delete but ESC [ 1 ; 2 P is Shift-F1, and ESC [ 4 ~ is End but ESC [
// 4 h is Insert.
TEST(KeyDecoder, NamedKeySequences) {
  expect_cases({
      {{"\x1b[A\x1b[B\x1bOC\x1bOD"},
       {key(KeyName::up), key(KeyName::down), key(KeyName::right), key(KeyName::left)}},
      {{"\x1b[1;5D"}, {key(KeyName::left, mod_ctrl)}},
      {{"\x1b[1;2C"}, {key(KeyName::right, mod_shift)}},
      {{"\x1b[1;8H"}, {key(KeyName::home, mod_ctrl | mod_alt | mod_shift)}},
      {{"\x1b[1;5F"}, {key(KeyName::end, mod_ctrl)}},
      {{"\x1b[5;5~"}, {key(KeyName::page_up, mod_ctrl)}},
      {{"\x1b[6;3~"}, {key(KeyName::page_down, mod_alt)}},
      {{"\x1b[2~\x1b[3~"}, {key(KeyName::insert), key(KeyName::del)}},
      {{"\x1b[1~\x1b[4~\x1b[7~\x1b[8~"},
       {key(KeyName::home), key(KeyName::end), key(KeyName::home), key(KeyName::end)}},
      {{"\x1bOP\x1b[11~\x1b[[A"}, {fn(1), fn(1), fn(1)}},
      {{"\x1b[[E\x1b[15~\x1b[21~\x1b[24~"}, {fn(5), fn(5), fn(10), fn(12)}},
      {{"\x1b[1;2P"}, {fn(1, mod_shift)}},
      {{"\x1b[15;5~"}, {fn(5, mod_ctrl)}},
      {{"\x1b[24;6~"}, {fn(12, mod_ctrl | mod_shift)}},
      {{"\x1bO5P"}, {fn(1, mod_ctrl)}},
      {{"\x1b[25~\x1b[34~"}, {fn(3, mod_shift), fn(10, mod_shift)}},
      {{"\x1b[Z"}, {key(KeyName::back_tab)}},
      {{"\x1b\t"}, {key(KeyName::back_tab)}},
      // rxvt: modifier suffixes and its own arrow forms
      {{"\x1b[5^\x1b[2$\x1b[3@"},
       {key(KeyName::page_up, mod_ctrl), key(KeyName::insert, mod_shift),
        key(KeyName::del, mod_ctrl | mod_shift)}},
      {{"\x1b[11^\x1b[23$"}, {fn(1, mod_ctrl), fn(11, mod_shift)}},
      {{"\x1b[a\x1bOd"}, {key(KeyName::up, mod_shift), key(KeyName::left, mod_ctrl)}},
      // st outside keypad-transmit mode; its Ctrl-Ins and Ctrl-Del do nothing
      {{"\x1b[4h\x1b[4l\x1b[P\x1b[2K"},
       {key(KeyName::insert), key(KeyName::insert, mod_shift), key(KeyName::del),
        key(KeyName::del, mod_shift)}},
      {{"\x1b[J\x1b[K\x1b[2J\x1b[H"},
       {key(KeyName::end, mod_ctrl), key(KeyName::end, mod_shift), key(KeyName::home, mod_shift),
        key(KeyName::home)}},
      {{"\x1b[L\x1b[Mx"}, {ch('x')}},
      // the keypad in application mode still types
      {{"\x1bOp\x1bOy\x1bOk\x1bOM"}, {ch('0'), ch('9'), ch('+'), ch(13)}},
      {{"\x1b[Ax\x1b[B"}, {key(KeyName::up), ch('x'), key(KeyName::down)}},
  });
}

// Dropping must take in the final byte, or the tail would be typed as text: ESC [ 99 ~ x leaves
// just x. The byte that breaks a sequence off is not lost with it but decoded afresh, so 3 is
// still a key and a new Esc still begins Up. After the timer nothing of the sequence is
// remembered, and the late D is a plain letter.
TEST(KeyDecoder, UnknownSequencesAreDroppedWhole) {
  expect_cases({
      {{"\x1b[99~x"}, {ch('x')}},
      {{"\x1b[1;5Xy"}, {ch('y')}},
      {{"\x1b[?1;2cz"}, {ch('z')}},
      {{"\x1b[<0;10;5M"}, {}},
      {{"\x1b[200~hi\x1b[201~"}, {ch('h'), ch('i')}},
      {{"\x1b[9$x"}, {ch('x')}},
      {{"\x1b[[Zq"}, {ch('q')}},
      {{"\x1bOzq"}, {ch('q')}},
      {{"\x1b\x1b[99~x"}, {ch('x')}},
      // cut short by the timer, or by a byte no sequence can hold
      {{"\x1b[1;5", "D"}, {ch('D')}},
      {{"\x1b[1;\x03"}, {ch(3)}},
      {{"\x1b[15\x1b[A"}, {key(KeyName::up)}},
  });
}

// Past the length bound a sequence is garbage, dropped to its end as it comes; what follows
// it decodes as ever, and an answer that long is not taken.
TEST(KeyDecoder, OverlongSequencesAreGarbageAndDecodingGoesOn) {
  const std::string digits(100000, '1');
  expect_cases({
      {{"\x1b[" + digits + "~x"}, {ch('x')}},
      {{"\x1b[" + std::string(300, '0') + "2~x"}, {ch('x')}},  // no Insert at its tail
      {{"\x1b[" + digits + " qz"}, {ch('z')}},
      {{"\x1b[" + digits + " 5zq"}, {ch('q')}},  // garbage to its final byte
      {{"\x1b[" + digits + "\r\x1b[A"}, {ch(13), key(KeyName::up)}},
      {{"\x1bO" + digits + "Pa"}, {ch('a')}},
  });
  for (const std::size_t length : {KeyDecoder::sequence_limit - 4, KeyDecoder::sequence_limit}) {
    KeyDecoder decoder;
    const std::string params(length, '1');
    EXPECT_EQ(describe_all(decode(decoder, {"\x1b[>" + params + "cq"})), describe_all({ch('q')}));
    EXPECT_EQ(decoder.take_answer(),
              length + 4 <= KeyDecoder::sequence_limit ? std::optional(params) : std::nullopt)
        << length;
  }
}

TEST(KeyDecoder, PuttyCtrlArrowsAreTheOtherCursorKeyModesForm) {
  struct Mode {
    bool putty;
    CursorKeys cursor_keys;
    std::string bytes;
    std::vector<Key> expected;
  };
  const Key left = key(KeyName::left), right = key(KeyName::right);
  const Key ctrl_left = key(KeyName::left, mod_ctrl), ctrl_right = key(KeyName::right, mod_ctrl);
  const std::string both = "\x1b[D\x1b[C\x1bOD\x1bOC";
  const Mode modes[] = {
      {false, CursorKeys::normal, both, {left, right, left, right}},
      {false, CursorKeys::application, both, {left, right, left, right}},
      {true, CursorKeys::normal, both, {left, right, ctrl_left, ctrl_right}},
      {true, CursorKeys::application, both, {ctrl_left, ctrl_right, left, right}},
      {true,
       CursorKeys::normal,
       "\x1bOA\x1bOB\x1b[A",
       {key(KeyName::up, mod_ctrl), key(KeyName::down, mod_ctrl), key(KeyName::up)}},
      // other forms of Ctrl and Alt keep their meaning
      {true,
       CursorKeys::normal,
       "\x1b[1;5D\x1bOd\x1b\x1b[D\x1bOH",
       {ctrl_left, ctrl_left, key(KeyName::left, mod_alt), key(KeyName::home)}},
      {true, CursorKeys::application, "\x1b\x1b[C", {key(KeyName::right, mod_alt | mod_ctrl)}},
  };
  for (const Mode& m : modes) {
    KeyDecoder decoder;
    decoder.set_putty(m.putty);
    decoder.set_cursor_keys(m.cursor_keys);
    EXPECT_EQ(describe_all(decode(decoder, {m.bytes})), describe_all(m.expected))
        << (m.putty ? "PuTTY, " : "")
        << (m.cursor_keys == CursorKeys::normal ? "normal " : "application ") << escaped(m.bytes);
  }
}

// The decoded character is looked up in CP437: C3 A9 is U+00E9, which has code 0x82 there. A
// well-formed character without such a code gives one unmappable key, while malformed bytes give
// none and do not swallow the byte that breaks them off. The literal before "b" is split because
// the hex escape would otherwise read b as another digit.
TEST(KeyDecoder, Utf8) {
  expect_cases({
      {{"\xc3\xa9\xc2\xbd\xe2\x96\x88"}, {ch(0x82), ch(0xAB), ch(0xDB)}},
      {{"a\xc3\xa9"
        "b"},
       {ch('a'), ch(0x82), ch('b')}},
      {{"\xe2\x82\xac"}, {key(KeyName::unmappable)}},      // euro sign
      {{"\xe2\x98\xba"}, {key(KeyName::unmappable)}},      // a picture, not code 1
      {{"\xf0\x9f\x98\x80"}, {key(KeyName::unmappable)}},  // outside the BMP
      {{"\xc3x"}, {ch('x')}},                              // lead byte cut short
      {{"\x80\xbf"}, {}},                                  // stray continuations
      {{"\xc0\xaf\xe0\x80\xaf"}, {}},                      // overlong forms
      {{"\xed\xa0\x80"}, {}},                              // a surrogate
      {{"\xf4\x90\x80\x80\xff"}, {}},                      // past U+10FFFF, 0xFF
      {{"\xe2\x82"}, {}},                                  // unfinished at the timer
      {{"\xc3\x1b[A"}, {key(KeyName::up)}},
  });
}

// Typed bytes from 0x80 up in each character set the terminal may take; the sequences of
// keys are the same in all of them.
TEST(KeyDecoder, TypedBytesInEachCharacterSet) {
  struct Case {
    const char* set;  // an iconv name, or UTF-8 / CP437
    std::string bytes;
    std::vector<Key> expected;
  };
  const Key refused = key(KeyName::unmappable);
  const Case cases[] = {
      {"CP437", "\x82\xdb\xff", {ch(0x82), ch(0xDB), ch(0xFF)}},  // é █ no-break space
      {"CP437", "\xc3\xa9", {ch(0xC3), ch(0xA9)}},                // not UTF-8 here
      {"CP437", "\x1b\x82", {ch(0x82, mod_alt)}},
      {"CP437", "\xe0\xf0\xfd", {ch(0xE0), ch(0xF0), ch(0xFD)}},
      {"CP437", "\x9b\x1b[A", {ch(0x9B), key(KeyName::up)}},  // ¢, not a CSI
      {"ISO-8859-1", "\xe9\xbd\xa0", {ch(0x82), ch(0xAB), ch(0xFF)}},
      {"ISO-8859-1", "\xa4\xd7\xc3", {refused, refused, refused}},  // ¤ × Ã: CP437 lacks them
      {"ISO-8859-1",
       "\x85\x9b"
       "D",
       {refused, key(KeyName::left)}},  // C1 controls: NEL, CSI
      {"KOI8-R", "\x9b", {ch(0xF5)}},   // ⌡: no C1 in this set
      {"ISO-8859-1", "\xc3\xa9", {refused, refused}},
      {"ISO-8859-1", "\x1b\xe9", {ch(0x82, mod_alt)}},
      {"KOI8-R", "\x80\x8d\xc1", {ch(0xC4), ch(0xDB), refused}},  // ─ █ а
      {"UTF-8", "\xe9x", {ch('x')}},
      {"UTF-8", "\xc3\xa9", {ch(0x82)}},
  };
  for (const Case& c : cases) {
    const std::string name = c.set;
    const Charset set = name == "UTF-8"   ? Charset::utf8()
                        : name == "CP437" ? Charset::cp437()
                                          : Charset::eight_bit(name).value();
    KeyDecoder decoder;
    decoder.set_charset(set);
    EXPECT_EQ(describe_all(decode(decoder, {c.bytes})), describe_all(c.expected))
        << name << " " << escaped(c.bytes);
  }
}

TEST(KeyDecoder, KeysComeOutOnlyWhenTheirLastByteArrives) {
  const std::pair<std::string, Key> sequences[] = {
      {"\x1b[15;5~", fn(5, mod_ctrl)},
      {"\x1b[[B", fn(2)},
      {"\x1b\x1bOA", key(KeyName::up, mod_alt)},
      {"\xe2\x96\x88", ch(0xDB)},
  };
  for (const auto& [bytes, expected] : sequences) {
    KeyDecoder decoder;
    std::vector<Key> out;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
      decoder.feed(static_cast<std::uint8_t>(bytes[i]), out);
      EXPECT_TRUE(out.empty() && decoder.pending()) << escaped(bytes) << " byte " << i;
    }
    decoder.feed(static_cast<std::uint8_t>(bytes.back()), out);
    EXPECT_FALSE(decoder.pending());
    EXPECT_EQ(describe_all(out), describe_all({expected})) << escaped(bytes);
  }
}

}  // namespace
}  // namespace sqf
