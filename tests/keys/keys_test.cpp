#include "keys/keys.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.hpp"
#include "support/tested_terminals.hpp"
#include "terminal/entry.hpp"
#include "terminal/terminfo.hpp"

namespace sqf {
namespace {

constexpr Key ch(unsigned code, std::uint8_t mods = mod_none) {
  return {KeyName::character, static_cast<std::uint8_t>(code), mods};
}
constexpr Key key(KeyName name, std::uint8_t mods = mod_none) {
  return {name, 0, mods};
}
constexpr Key fn(std::uint8_t n, std::uint8_t mods = mod_none) {
  return {KeyName::function, n, mods};
}

// Bytes as a terminal delivers them, each burst followed by a pause in which nothing comes:
// the timer runs out in a pause as long as the time the decoder asks for.
struct Burst {
  std::string bytes;
  int pause_ms;
};

std::vector<Key> decode_timed(KeyDecoder& decoder, std::initializer_list<Burst> bursts) {
  std::vector<Key> out;
  for (const Burst& burst : bursts) {
    for (char c : burst.bytes) decoder.feed(static_cast<std::uint8_t>(c), out);
    if (decoder.pending() && burst.pause_ms >= decoder.timeout_ms()) decoder.timeout(out);
  }
  return out;
}

// Bursts each followed by the Esc timeout.
std::vector<Key> decode(KeyDecoder& decoder, std::initializer_list<std::string> bursts) {
  std::vector<Key> out;
  for (const std::string& burst : bursts) {
    std::vector<Key> keys = decode_timed(decoder, {{burst, KeyDecoder::esc_timeout_ms}});
    out.insert(out.end(), keys.begin(), keys.end());
  }
  return out;
}

std::vector<Key> decode(std::initializer_list<std::string> bursts) {
  KeyDecoder decoder;
  return decode(decoder, bursts);
}

std::string describe_all(const std::vector<Key>& keys) {
  std::string text;
  for (const Key& k : keys) text.append("[").append(describe(k)).append("] ");
  return text;
}

std::string printable(const std::string& bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    if (c == 0x1b) {
      text += "\\E";
    } else if (c < 0x20 || c >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      text += hex;
    } else {
      text += static_cast<char>(c);
    }
  }
  return text;
}

struct Case {
  std::initializer_list<std::string> bursts;
  std::vector<Key> expected;
};

void expect_cases(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    std::string input;
    for (const std::string& burst : c.bursts) input += printable(burst) + " | ";
    EXPECT_EQ(describe_all(decode(c.bursts)), describe_all(c.expected)) << "input " << input;
  }
}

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
  });
}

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
      {{"\x1b[" + digits + " 5z"}, {ch('5'), ch('z')}},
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
        << (m.cursor_keys == CursorKeys::normal ? "normal " : "application ") << printable(m.bytes);
  }
}

TEST(KeyDecoder, TerminalAnswersAreNeverKeys) {
  struct Answer {
    bool asked;  // the caller has just asked, a cursor style among it (expect_answer)
    std::initializer_list<Burst> bursts;
    std::vector<Key> keys;
    std::optional<std::string> answer;  // the secondary device attributes taken
    std::optional<int> shape = std::nullopt;
  };
  constexpr int esc = KeyDecoder::esc_timeout_ms;
  constexpr int overdue = KeyDecoder::answer_timeout_ms;
  const std::string putty = "0;136;0";
  const Answer cases[] = {
      {false, {{"\x1b[>0;136;0c", esc}}, {}, putty},
      {false, {{"\x1b[?1;2c", esc}}, {}, std::nullopt},  // primary attributes
      {false, {{"\x1b[?1;2$y\x1b[>c", esc}}, {}, ""},    // a mode report too
      {false, {{"\x1b[>0;136;0c\x1b[Dab", esc}}, {key(KeyName::left), ch('a'), ch('b')}, putty},
      {false, {{"\x1b[>0;13", 1}, {"6;0cx", esc}}, {ch('x')}, putty},
      // split, with pauses longer than the Esc timeout
      {false, {{"\x1b[>", 100}, {"0;136;0", 500}, {"c\r", esc}}, {ch(13)}, putty},
      {false, {{"\x1b[?6", 100}, {"2;22cq", esc}}, {ch('q')}, std::nullopt},
      // an Esc just before it is a key
      {false, {{"\x1b\x1b[>1;10;0c", esc}}, {ch(27)}, "1;10;0"},
      {false, {{"\x1b", 5}, {"\x1b[>0;136;0c", esc}}, {ch(27)}, putty},
      // cut short by a byte that cannot be in it: the rest is keys again
      {false, {{"\x1b[>0;1\r", esc}}, {ch(13)}, std::nullopt},
      // once begun, swallowed whole however late its rest
      {false, {{"\x1b[>0;1", overdue}, {"36;0cx", esc}}, {ch('x')}, putty},
      {false, {{"Bo\x1b[>41", overdue + 200}, {";330;0c", esc}}, {ch('B'), ch('o')}, "41;330;0"},
      {true, {{"\x1b[?6", 3 * overdue}, {"4;1c\r", esc}}, {ch(13)}, std::nullopt},
      // asked: split right after its Esc or its CSI, also beyond the Esc timeout
      {true, {{"\x1b", 200}, {"[>0;136;0c", esc}}, {}, putty},
      {true, {{"\x1b[", 200}, {">0;136;0c", esc}}, {}, putty},
      // the primary answer is the last: after it a lone Esc is an Esc at once, before it
      // only once the answers are overdue
      {true, {{"\x1b[>0;136;0c\x1b[?62;22c", esc}, {"\x1b", esc}}, {ch(27)}, putty},
      {true, {{"\x1b[?6c", esc}, {"\x1b", esc}}, {ch(27)}, std::nullopt},
      {true, {{"\x1b[>0;136;0c", esc}, {"\x1b", esc}}, {}, putty},
      {true, {{"\x1b[>0;136;0c", esc}, {"\x1b", overdue}}, {ch(27)}, putty},
      {true, {{"\x1b", overdue}, {"\x1b", esc}}, {ch(27), ch(27)}, std::nullopt},
      {true, {{"\x1bx", esc}}, {ch('x', mod_alt)}, std::nullopt},
      // the cursor style's status string, whole or split, before the primary answer
      {true, {{"\x1bP1$r5 q\x1b\\\x1b[?1;2c", esc}}, {}, std::nullopt, 5},
      {true,
       {{"\x1bP", 200}, {"1$r0 q\x1b", 200}, {"\\\x1b[?6", 200}, {"2c", esc}},
       {},
       std::nullopt,
       0},
      {true, {{"\x1bP1$r2 q", overdue}, {"z", esc}}, {ch('z')}, std::nullopt},  // overdue
      {true, {{"\x1bP0$r\x1b\\", esc}}, {}, std::nullopt},                      // not understood
      {true, {{"\x1bP1$r7 q\x1b\\", esc}}, {}, std::nullopt},                   // no such style
      {true, {{"\x1bP1$r2 q\x1bx", esc}}, {ch('x', mod_alt)}, std::nullopt},    // cut short
      {true, {{"\x1b\x1bP1$r4 q\x1b\\", esc}}, {ch(27)}, std::nullopt, 4},
      // ESC P unasked is Alt-P, also after the primary answer
      {false, {{"\x1bP", esc}}, {ch('P', mod_alt)}, std::nullopt},
      {true, {{"\x1b[?6c\x1bP", esc}}, {ch('P', mod_alt)}, std::nullopt},
  };
  for (const Answer& c : cases) {
    std::string input;
    for (const Burst& b : c.bursts)
      input += printable(b.bytes) + " (" + std::to_string(b.pause_ms) + " ms) ";
    KeyDecoder decoder;
    decoder.expect_answer(c.asked, c.asked);
    EXPECT_EQ(describe_all(decode_timed(decoder, c.bursts)), describe_all(c.keys)) << input;
    EXPECT_EQ(decoder.take_answer(), c.answer) << input;
    EXPECT_EQ(decoder.take_cursor_shape(), c.shape) << input;
    EXPECT_FALSE(decoder.answered()) << input;
  }
}

// What a terminal of the xterm family answers to the start-up queries, split at every byte
// and each part followed by a pause longer than the Esc timeout: no key, the answers taken,
// and a lone Esc after it is an Esc at the Esc timeout.
TEST(KeyDecoder, StartUpAnswersSplitAnywhere) {
  const std::string answers = "\x1b[>41;380;0c\x1bP1$r5 q\x1b\\\x1b[?64;1;2;6;22c";
  for (std::size_t split = 0; split <= answers.size(); ++split) {
    KeyDecoder decoder;
    decoder.expect_answer(true, true);
    const std::vector<Key> keys = decode_timed(
        decoder, {{answers.substr(0, split), 100}, {answers.substr(split), 100}, {"\x1b", 25}});
    EXPECT_EQ(describe_all(keys), describe_all({ch(27)})) << split;
    EXPECT_EQ(decoder.take_answer(), "41;380;0") << split;
    EXPECT_EQ(decoder.take_cursor_shape(), 5) << split;
    EXPECT_FALSE(decoder.expecting_answer()) << split;
  }
}

// Random runs of keys, decoded with and without a terminal's answer among them (whole, or
// split by a pause longer than the Esc timeout): the keys are the same.
TEST(KeyDecoder, AnAnswerAmongKeysChangesNoKey) {
  struct Typed {
    std::string bytes;
    bool then_timeout;  // a key told only by the timer (a lone Esc, Alt-[)
  };
  const Typed pool[] = {{"a", false},        {"\r", false},        {"\x1b[A", false},
                        {"\x1bOD", false},   {"\x1b[1;5C", false}, {"\x1b[3~", false},
                        {"\xc3\xa9", false}, {"\x1bx", false},     {"\x1b\x1b[D", false},
                        {"\x1b", true},      {"\x1b[", true},      {"\x1b\x1b", true},
                        {"\x7f", false},     {"\x1b[4h", false},   {"\x1bOM", false},
                        {"\x1b[99~", false}, {"\xe2\x96", true},   {"5", false}};
  const std::string answers[] = {"\x1b[>0;136;0c", "\x1b[?62;22c", "\x1b[>1;10;0c", "\x1b[?1;2$y"};
  const KeyDecoder fresh;
  std::mt19937 random(20240601);
  for (int round = 0; round < 2000; ++round) {
    std::vector<Typed> typed(random() % 6);
    for (Typed& t : typed) t = pool[random() % std::size(pool)];
    const std::string& answer = answers[random() % std::size(answers)];
    // Asked: the answer comes first and may be split anywhere; else anywhere among the
    // keys, split after its CSI and leader at the earliest.
    const bool asked = random() % 2 == 0;
    const std::size_t at = asked ? 0 : random() % (typed.size() + 1);
    const std::size_t split =
        asked ? 1 + random() % (answer.size() - 1) : 3 + random() % (answer.size() - 3);
    const bool putty = random() % 2 == 0;
    const CursorKeys mode = random() % 2 == 0 ? CursorKeys::normal : CursorKeys::application;

    auto run = [&](bool with_answer) {
      KeyDecoder decoder = fresh;
      decoder.set_putty(putty);
      decoder.set_cursor_keys(mode);
      decoder.expect_answer(asked && with_answer);
      std::vector<Key> out;
      auto feed = [&](std::string_view bytes) {
        for (char c : bytes) decoder.feed(static_cast<std::uint8_t>(c), out);
      };
      for (std::size_t i = 0; i <= typed.size(); ++i) {
        if (with_answer && i == at) {
          feed(answer.substr(0, split));
          if (decoder.pending() && decoder.timeout_ms() <= 200) decoder.timeout(out);
          feed(answer.substr(split));
        }
        if (i == typed.size()) break;
        feed(typed[i].bytes);
        // A lone Esc just before the answer: the answer comes within its timer.
        const bool answer_next = with_answer && i + 1 == at && typed[i].bytes == "\x1b";
        if (typed[i].then_timeout && !answer_next && decoder.pending()) decoder.timeout(out);
      }
      if (decoder.pending()) decoder.timeout(out);
      return describe_all(out);
    };
    std::string input;
    for (const Typed& t : typed) input += printable(t.bytes) + (t.then_timeout ? " (timer) " : " ");
    ASSERT_EQ(run(true), run(false)) << input << "with " << printable(answer) << " at " << at
                                     << " split " << split << (asked ? ", asked" : "");
  }
}

TEST(KeyDecoder, DiscardKeepsAnAnswerThatHasBegun) {
  KeyDecoder decoder;
  std::vector<Key> out;
  for (char c : std::string("\x1b[>0;13")) decoder.feed(static_cast<std::uint8_t>(c), out);
  decoder.discard();
  EXPECT_EQ(describe_all(decode(decoder, {"6;0cz"})), describe_all({ch('z')}));
  EXPECT_EQ(decoder.take_answer(), "0;136;0");

  for (char c : std::string("\x1b[1;5")) decoder.feed(static_cast<std::uint8_t>(c), out);
  decoder.discard();
  EXPECT_FALSE(decoder.pending());
  EXPECT_EQ(describe_all(decode(decoder, {"Dz"})), describe_all({ch('D'), ch('z')}));
  EXPECT_TRUE(out.empty());
}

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
      {"ISO-8859-1", "\x85\x9b", {refused, refused}},               // C1 controls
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
        << name << " " << printable(c.bytes);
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
      EXPECT_TRUE(out.empty() && decoder.pending()) << printable(bytes) << " byte " << i;
    }
    decoder.feed(static_cast<std::uint8_t>(bytes.back()), out);
    EXPECT_FALSE(decoder.pending());
    EXPECT_EQ(describe_all(out), describe_all({expected})) << printable(bytes);
  }
}

// --- the terminfo database ---

enum class Numbering { xterm, vt220 };

// F13 and up: xterm counts on in groups of twelve (Shift, Ctrl, Ctrl+Shift, Alt,
// Alt+Shift); the vt220 family's F13-F20 are the Shift-F3 to Shift-F10 of PC keyboards.
Key function_capability_key(int n, Numbering numbering) {
  static constexpr std::uint8_t groups[] = {
      mod_none, mod_shift, mod_ctrl, mod_ctrl | mod_shift, mod_alt, mod_alt | mod_shift};
  if (numbering == Numbering::vt220 && n > 12)
    return fn(static_cast<std::uint8_t>(n - 10), mod_shift);
  return fn(static_cast<std::uint8_t>((n - 1) % 12 + 1), groups[(n - 1) / 12]);
}

// Every capability of a key of the key map, with the key it stands for.
std::vector<std::pair<std::string, Key>> expected_key_capabilities(Numbering numbering) {
  std::vector<std::pair<std::string, Key>> caps = {
      {"kcuu1", key(KeyName::up)},
      {"kcud1", key(KeyName::down)},
      {"kcub1", key(KeyName::left)},
      {"kcuf1", key(KeyName::right)},
      {"khome", key(KeyName::home)},
      {"kend", key(KeyName::end)},
      {"kich1", key(KeyName::insert)},
      {"kdch1", key(KeyName::del)},
      {"kpp", key(KeyName::page_up)},
      {"knp", key(KeyName::page_down)},
      {"kcbt", key(KeyName::back_tab)},
      {"kbs", key(KeyName::backspace)},
      {"kent", ch(13)},
  };
  const std::pair<const char*, KeyName> modified[] = {
      {"kUP", KeyName::up},        {"kDN", KeyName::down},  {"kLFT", KeyName::left},
      {"kRIT", KeyName::right},    {"kHOM", KeyName::home}, {"kEND", KeyName::end},
      {"kIC", KeyName::insert},    {"kDC", KeyName::del},   {"kPRV", KeyName::page_up},
      {"kNXT", KeyName::page_down}};
  const std::pair<const char*, std::uint8_t> suffixes[] = {{"", mod_shift},
                                                           {"3", mod_alt},
                                                           {"4", mod_alt | mod_shift},
                                                           {"5", mod_ctrl},
                                                           {"6", mod_ctrl | mod_shift},
                                                           {"7", mod_ctrl | mod_alt}};
  for (const auto& [name, k] : modified)
    for (const auto& [suffix, mods] : suffixes)
      caps.emplace_back(std::string(name) + suffix, key(k, mods));
  for (int n = 1; n <= 63; ++n)
    caps.emplace_back("kf" + std::to_string(n), function_capability_key(n, numbering));
  return caps;
}

struct Terminal {
  const char* name;
  Numbering numbering;
};
// The tested entries, with how each numbers its function keys beyond F12.
const std::vector<Terminal> common_terminals = [] {
  const std::set<std::string_view> vt220_numbered = {"rxvt-unicode", "linux", "vt220", "putty"};
  std::vector<Terminal> all;
  for (const test::TestedTerminal& t : test::tested_terminals)
    all.push_back({t.term, vt220_numbered.contains(t.term) ? Numbering::vt220 : Numbering::xterm});
  return all;
}();

std::vector<Key> decode_whole(KeyDecoder& decoder, const std::string& bytes) {
  std::vector<Key> out;
  for (char c : bytes) decoder.feed(static_cast<std::uint8_t>(c), out);
  return out;
}

// Under TERM=xterm on any of them (ansi aside, whose Ins is CSI L) the editing and function
// keys still work.
TEST(KeyDecoder, BuiltInTableKnowsTheKeysOfTheCommonTerminals) {
  for (const auto& [terminal, numbering] : common_terminals) {
    if (std::string(terminal) == "ansi") continue;
    const TerminfoEntry entry(terminal);
    ASSERT_TRUE(entry.loaded()) << "no terminfo entry " << terminal;
    int present = 0;
    for (const auto& [cap, expected] : expected_key_capabilities(numbering)) {
      const std::string bytes = entry.string_capability(cap);
      if (bytes.empty()) continue;
      ++present;
      KeyDecoder decoder;
      const std::vector<Key> out = decode_whole(decoder, bytes);
      EXPECT_FALSE(decoder.pending()) << terminal << " " << cap << "=" << printable(bytes);
      EXPECT_EQ(describe_all(out), describe_all({expected}))
          << terminal << " " << cap << "=" << printable(bytes);
    }
    EXPECT_GE(present, 20) << terminal;
  }
}

// One key as a terminal sends it, with what it must decode to.
struct Sent {
  std::string what;  // the capability, or the key where the entry has none
  std::string bytes;
  std::vector<Key> keys;
};

// The VT100 keypad in application mode: SS3 and a final byte per key.
std::vector<Key> vt100_keypad_key(const std::string& bytes) {
  static const std::string finals = "pqrstuvwxyjklmnoMX";
  static const std::string typed = "0123456789*+,-./\r=";
  if (bytes.size() != 3 || !bytes.starts_with("\x1bO")) return {{KeyName::unmappable}};
  const std::size_t at = finals.find(bytes[2]);
  if (at == std::string::npos) return {{KeyName::unmappable}};
  return {ch(static_cast<unsigned char>(typed[at]))};
}

// The keypad's keys of an entry. The operators are named by what they type; the corners
// and the centre by place: an SS3 string is the VT100 keypad key that sends it, another
// string is the PC keypad's editing key of that place (the centre has none).
std::vector<Sent> keypad_keys(const TerminfoEntry& entry) {
  const std::pair<const char*, char> operators[] = {{"kpZRO", '0'}, {"kpADD", '+'}, {"kpSUB", '-'},
                                                    {"kpMUL", '*'}, {"kpDIV", '/'}, {"kpDOT", '.'},
                                                    {"kpCMA", ','}, {"kent", '\r'}};
  const std::pair<const char*, std::vector<Key>> places[] = {{"ka1", {key(KeyName::home)}},
                                                             {"ka3", {key(KeyName::page_up)}},
                                                             {"kb2", {}},
                                                             {"kc1", {key(KeyName::end)}},
                                                             {"kc3", {key(KeyName::page_down)}}};
  std::vector<Sent> sent;
  for (const auto& [cap, typed] : operators)
    if (std::string bytes = entry.string_capability(cap); !bytes.empty())
      sent.push_back({cap, bytes, {ch(static_cast<unsigned char>(typed))}});
  for (const auto& [cap, editing] : places) {
    const std::string bytes = entry.string_capability(cap);
    if (bytes.empty()) continue;
    sent.push_back({cap, bytes, bytes.starts_with("\x1bO") ? vt100_keypad_key(bytes) : editing});
  }
  return sent;
}

// What st sends for its editing keys outside keypad-transmit mode (its entry describes the
// mode), and the keys of the key map that its entry lacks, in both modes.
std::vector<Sent> st_keys(bool keypad_transmit) {
  if (keypad_transmit)
    return {{"Ctrl-End", "\x1b[1;5F", {key(KeyName::end, mod_ctrl)}},
            {"Shift-Home", "\x1b[1;2H", {key(KeyName::home, mod_shift)}}};
  return {{"kich1", "\x1b[4h", {key(KeyName::insert)}},
          {"kdch1", "\x1b[P", {key(KeyName::del)}},
          {"khome", "\x1b[H", {key(KeyName::home)}},
          {"kIC", "\x1b[4l", {key(KeyName::insert, mod_shift)}},
          {"kDC", "\x1b[2K", {key(KeyName::del, mod_shift)}},
          {"Ctrl-End", "\x1b[J", {key(KeyName::end, mod_ctrl)}},
          {"Shift-End", "\x1b[K", {key(KeyName::end, mod_shift)}},
          {"Shift-Home", "\x1b[2J", {key(KeyName::home, mod_shift)}}};
}

// Every key of the key map that `terminal` sends, in keypad-transmit mode (the strings of
// its entry) or out of it: there the cursor keys take their CSI form where smkx switched
// them to SS3, and the keypad types plainly (its Enter is CR).
std::vector<Sent> keys_sent(const TerminfoEntry& entry, const Terminal& terminal,
                            bool keypad_transmit) {
  const std::string smkx = entry.string_capability("smkx");
  const bool cursor_mode = smkx.find("\x1b[?1h") != std::string::npos;
  const bool keypad_mode = smkx.find("\x1b=") != std::string::npos;
  const bool st = std::string(terminal.name).starts_with("st");
  std::vector<Sent> sent;
  for (const auto& [cap, expected] : expected_key_capabilities(terminal.numbering)) {
    std::string bytes = entry.string_capability(cap);
    if (bytes.empty()) continue;
    if (!keypad_transmit && cursor_mode && bytes.size() == 3 && bytes.starts_with("\x1bO") &&
        std::string("ABCDHF").find(bytes[2]) != std::string::npos)
      bytes[1] = '[';
    if (cap == "kent") continue;  // with the keypad's keys
    sent.push_back({cap, bytes, {expected}});
  }
  for (Sent& k : keypad_keys(entry)) {
    if (!keypad_transmit && keypad_mode) {
      if (k.what == "kent") sent.push_back({"kent", "\r", {ch(13)}});
      continue;
    }
    sent.push_back(std::move(k));
  }
  if (st) {
    for (Sent& k : st_keys(keypad_transmit)) {
      std::erase_if(sent, [&](const Sent& s) { return s.what == k.what; });
      sent.push_back(std::move(k));
    }
  }
  return sent;
}

// The decoder as a run under TERM=terminal sets it up, sent every key of the key map as the
// terminal sends it, in both keypad modes where the entry has smkx.
TEST(KeyDecoder, EveryKeyOfTheKeyMapAsEachEntrySendsIt) {
  for (const Terminal& terminal : common_terminals) {
    const TerminfoEntry entry(terminal.name);
    ASSERT_TRUE(entry.loaded()) << "no terminfo entry " << terminal.name;
    const std::string smkx = entry.string_capability("smkx");
    for (bool keypad_transmit : {true, false}) {
      if (!keypad_transmit && smkx.empty()) continue;
      const std::string mode = keypad_transmit && !smkx.empty() ? " (smkx)" : "";
      KeyDecoder decoder;
      decoder.add_keys(read_entry(terminal.name, nullptr).keys);
      decoder.set_putty(names_putty(terminal.name));
      decoder.set_cursor_keys(keypad_transmit && smkx.find("\x1b[?1h") != std::string::npos
                                  ? CursorKeys::application
                                  : CursorKeys::normal);
      const std::vector<Sent> sent = keys_sent(entry, terminal, keypad_transmit);
      for (const Sent& k : sent) {
        const std::vector<Key> out = decode_whole(decoder, k.bytes);
        EXPECT_FALSE(decoder.pending()) << terminal.name << mode << " " << k.what;
        EXPECT_EQ(describe_all(out), describe_all(k.keys))
            << terminal.name << mode << " " << k.what << "=" << printable(k.bytes);
      }
      EXPECT_GE(sent.size(), 8u) << terminal.name << mode;
    }
  }
}

// The table a run builds at start, for every key string of every tested entry, against the
// rule it follows: a string the built-in table has keeps the built-in meaning (the keypad's
// character strings aside: those take the entry's); any other takes the entry's meaning,
// unless it equals, begins or extends one taken before it.
TEST(KeyDecoder, EveryStringOfEachEntryDecodesByTheTableRule) {
  for (const Terminal& terminal : common_terminals) {
    const std::vector<KeyString> strings = read_entry(terminal.name, nullptr).keys;
    KeyDecoder decoder;
    decoder.add_keys(strings);
    std::vector<KeyString> expected;  // in the entry's order, first one wins
    for (const KeyString& k : strings) {
      if (k.bytes.size() < 3 || k.bytes[0] != '\x1b' || k.bytes[1] == '\x1b') continue;
      KeyDecoder built_in;
      const std::vector<Key> plain = decode_whole(built_in, k.bytes);
      const bool known = plain.size() == 1 && !built_in.pending();
      const bool keypad = k.key.name == KeyName::character && k.bytes.starts_with("\x1bO");
      const auto same = std::find_if(expected.begin(), expected.end(),
                                     [&](const KeyString& e) { return e.bytes == k.bytes; });
      if (same != expected.end()) {
        if (keypad) same->key = k.key;
      } else if (known) {
        expected.push_back({k.bytes, keypad ? k.key : plain[0]});
      } else if (plain.empty() && built_in.pending()) {
        continue;  // begins a built-in sequence
      } else if (std::none_of(expected.begin(), expected.end(), [&](const KeyString& e) {
                   return e.bytes.starts_with(k.bytes) || k.bytes.starts_with(e.bytes);
                 })) {
        expected.push_back(k);
      }
    }
    for (const KeyString& e : expected) {
      EXPECT_EQ(describe_all(decode_whole(decoder, e.bytes)), describe_all({e.key}))
          << terminal.name << " " << printable(e.bytes);
      EXPECT_FALSE(decoder.pending()) << terminal.name << " " << printable(e.bytes);
    }
    EXPECT_GE(expected.size(), 5u) << terminal.name;
  }
}

// A terminfo folder of its own, holding one compiled entry, for the life of the test.
class FakeTerminfo : public ::testing::Test {
 protected:
  void SetUp() override {
    terminfo_.emplace(
        "sqf-fake|terminal with keys no other terminal sends,\n"
        "\tkcuu1=\\E[99~, kf5=\\E[98~, kLFT5=\\E[97~,\n"
        "\tkcud1=\\E[A, kcub1=\\E[Dx, kend=\\E[1;5,\n"
        "\tkpADD=\\EOl, kpDIV=\\EOQ, kpSUB=\\E[A,\n");
    ASSERT_TRUE(terminfo_->compiled());
  }
  void TearDown() override { terminfo_.reset(); }

  std::optional<test::TempTerminfo> terminfo_;
};

TEST_F(FakeTerminfo, AddsTheSequencesTheTableLacksAndKeepsTheOthers) {
  KeyDecoder plain;
  EXPECT_EQ(describe_all(decode(plain, {"\x1b[99~"})), "");

  KeyDecoder decoder;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  decoder.add_keys(read_entry("sqf-fake", nullptr).keys);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  const Case cases[] = {
      {{"\x1b[99~"}, {key(KeyName::up)}},
      {{"\x1b[98~"}, {fn(5)}},
      {{"\x1b[97~"}, {key(KeyName::left, mod_ctrl)}},
      {{"\x1b[A"}, {key(KeyName::up)}},              // built-in meaning kept, also as kpSUB
      {{"\x1bOl\x1bOQ"}, {ch('+'), ch('/')}},        // the keypad's application codes: the entry's
      {{"\x1b[Dx"}, {key(KeyName::left), ch('x')}},  // extends a known sequence: refused
      {{"\x1b[1;5"}, {}},                            // a prefix of known ones: refused
      {{"\x1b[1;5D"}, {key(KeyName::left, mod_ctrl)}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(describe_all(decode(decoder, c.bursts)), describe_all(c.expected))
        << printable(*c.bursts.begin());
}

TEST_F(FakeTerminfo, UnknownOrMissingEntriesChangeNothingAndPrintNothing) {
  const char* const names[] = {"sqf-no-such-terminal", "", nullptr};
  for (const char* name : names) {
    KeyDecoder decoder;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    decoder.add_keys(read_entry(name, nullptr).keys);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(describe_all(decode(decoder, {"\x1b[99~x\x1b[A"})),
              describe_all({ch('x'), key(KeyName::up)}));
  }
}

}  // namespace
}  // namespace sqf
