#include "keys/keys.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "keys/key_decoding.hpp"

namespace sqf {
namespace {

using namespace keys_test;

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
      {true, {{"\x1bP1$r2 q\x1bx", overdue}, {"y", esc}}, {ch('y')}, std::nullopt},  // garbage
      {true, {{"\x1b\x1bP1$r4 q\x1b\\", esc}}, {ch(27)}, std::nullopt, 4},
      // ESC P unasked is Alt-P, also after the primary answer
      {false, {{"\x1bP", esc}}, {ch('P', mod_alt)}, std::nullopt},
      {true, {{"\x1b[?6c\x1bP", esc}}, {ch('P', mod_alt)}, std::nullopt},
      // ... and so is ESC P followed by anything but a status string's start, asked or not:
      // what follows is keys, at once or after the string's own time
      {false, {{"\x1bPx\r", esc}}, {ch('P', mod_alt), ch('x'), ch(13)}, std::nullopt},
      {false, {{"\x1bP1", esc}}, {ch('P', mod_alt), ch('1')}, std::nullopt},
      {true, {{"\x1bP\r", esc}}, {ch('P', mod_alt), ch(13)}, std::nullopt},
      {true,
       {{"\x1bP1$", overdue}, {"x", esc}},
       {ch('P', mod_alt), ch('1'), ch('$'), ch('x')},
       std::nullopt},
      {true, {{"\x1bP1$r2\r\x03", esc}}, {ch(13), ch(3)}, std::nullopt},  // cut short
      // a status string unasked, or after the primary answer, is still an answer
      {false,
       {{"ab\x1bP1$r2 q\x1b\\cd", esc}},
       {ch('a'), ch('b'), ch('c'), ch('d')},
       std::nullopt,
       2},
      {true, {{"\x1b[?6c", esc}, {"\x1bP0$r\x1b\\x", esc}}, {ch('x')}, std::nullopt},
      // the 8-bit forms, raw and UTF-8-encoded (C1 controls in UTF-8)
      {false, {{"\x9b>41;380;0c", esc}}, {}, "41;380;0"},
      {false, {{"\xc2\x9b?64;1;2cx", esc}}, {ch('x')}, std::nullopt},
      {true,
       {{"\x90"
         "1$r2 q\x9c\x9b?6c",
         esc},
        {"\x1b", esc}},
       {ch(27)},
       std::nullopt,
       2},
      {true,
       {{"\xc2\x90"
         "1$r4 q\xc2\x9cz",
         esc}},
       {ch('z')},
       std::nullopt,
       4},
      {true, {{"\x9b", 200}, {">0;136;0c", esc}}, {}, putty},
      // garbage inside an answer (NUL, C1, ESC, a parameter after an intermediate byte):
      // swallowed to its final byte, and the primary answer still ends the wait
      {true,
       {{std::string("\x1b[?64;\0"
                     "1;2c",
                     11) +
             "x",
         esc},
        {"\x1b", esc}},
       {ch('x'), ch(27)},
       std::nullopt},
      {false,
       {{"\x1b[>0;\x85"
         "1;0cx",
         esc}},
       {ch('x')},
       std::nullopt},
      {false, {{"\x1b[?6\x1b[?64cq", esc}}, {ch('q')}, std::nullopt},
      {false, {{"\x1b[8;-1;-1tq", esc}}, {ch('q')}, std::nullopt},
      {true,
       {{"\x1bP1$r\x1b"
         "2 q\x1b\\z",
         esc}},
       {ch('z')},
       std::nullopt},
      {true, {{std::string("\x1bP1$r2\0 q\x1b\\z", 12), esc}}, {ch('z')}, std::nullopt},
  };
  for (const Answer& c : cases) {
    std::string input;
    for (const Burst& b : c.bursts)
      input += escaped(b.bytes) + " (" + std::to_string(b.pause_ms) + " ms) ";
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
  struct Answer {
    std::string bytes;
    std::size_t told;  // the bytes that tell it for an answer: a pause may come after them
  };
  const Answer answers[] = {{"\x1b[>0;136;0c", 3},
                            {"\x1b[?62;22c", 3},
                            {"\x1b[>1;10;0c", 3},
                            {"\x1b[?1;2$y", 3},
                            {"\x9b>0;136;0c", 2},
                            {"\xc2\x9b?6c", 3},
                            {"\x1bP1$r2 q\x1b\\", 5},
                            {"\x90"
                             "0$r\x9c",
                             4}};
  const KeyDecoder fresh;
  std::mt19937 random(20240601);
  for (int round = 0; round < 2000; ++round) {
    std::vector<Typed> typed(random() % 6);
    for (Typed& t : typed) t = pool[random() % std::size(pool)];
    const Answer& picked = answers[random() % std::size(answers)];
    const std::string& answer = picked.bytes;
    // Asked: the answer comes first and may be split anywhere; else anywhere among the
    // keys, split after the bytes that tell it at the earliest.
    const bool asked = random() % 2 == 0;
    const std::size_t at = asked ? 0 : random() % (typed.size() + 1);
    const std::size_t split = asked ? 1 + random() % (answer.size() - 1)
                                    : picked.told + random() % (answer.size() - picked.told);
    const bool putty = random() % 2 == 0;
    const CursorKeys mode = random() % 2 == 0 ? CursorKeys::normal : CursorKeys::application;

    auto run = [&](bool with_answer) {
      KeyDecoder decoder = fresh;
      decoder.set_putty(putty);
      decoder.set_cursor_keys(mode);
      decoder.expect_answer(asked && with_answer, asked && with_answer);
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
    for (const Typed& t : typed) input += escaped(t.bytes) + (t.then_timeout ? " (timer) " : " ");
    ASSERT_EQ(run(true), run(false)) << input << "with " << escaped(answer) << " at " << at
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

}  // namespace
}  // namespace sqf
