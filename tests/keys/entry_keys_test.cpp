#include "keys/keys.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "keys/key_decoding.hpp"
#include "support/files.hpp"
#include "support/prerequisites.hpp"
#include "support/tested_terminals.hpp"
#include "terminfo/entry.hpp"
#include "terminfo/terminfo.hpp"

namespace sqf {
namespace {

using namespace keys_test;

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
    const CurrentTerminfo entry(terminal);
    ASSERT_TRUE(entry.loaded()) << test::missing_entry_line(terminal);
    int present = 0;
    for (const auto& [cap, expected] : expected_key_capabilities(numbering)) {
      const std::string bytes = entry.string_capability(cap);
      if (bytes.empty()) continue;
      ++present;
      KeyDecoder decoder;
      const std::vector<Key> out = decode_whole(decoder, bytes);
      EXPECT_FALSE(decoder.pending()) << terminal << " " << cap << "=" << escaped(bytes);
      EXPECT_EQ(describe_all(out), describe_all({expected}))
          << terminal << " " << cap << "=" << escaped(bytes);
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
std::vector<Sent> keypad_keys(const CurrentTerminfo& entry) {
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
std::vector<Sent> keys_sent(const CurrentTerminfo& entry, const Terminal& terminal,
                            bool keypad_transmit) {
  const std::string smkx = entry.string_capability("smkx");
  const bool cursor_mode = smkx.find("\x1b[?1h") != std::string::npos;
  const bool keypad_mode = smkx.find("\x1b=") != std::string::npos;
  const bool st = std::string(terminal.name).starts_with("st");
  std::vector<Sent> sent;
  // The entry's strings are the keys the entry names (kf13 and up in xterm's groups of
  // twelve), whatever the built-in table calls the same bytes.
  for (const auto& [cap, expected] : expected_key_capabilities(Numbering::xterm)) {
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
    const CurrentTerminfo entry(terminal.name);
    ASSERT_TRUE(entry.loaded()) << test::missing_entry_line(terminal.name);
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
            << terminal.name << mode << " " << k.what << "=" << escaped(k.bytes);
      }
      EXPECT_GE(sent.size(), 8u) << terminal.name << mode;
    }
  }
}

// The table a run builds at start, for every Esc string of every tested entry, against the
// rule it follows: each is the key the entry names, unless it equals, begins or extends one
// of the entry's strings taken before it.
TEST(KeyDecoder, EveryStringOfEachEntryDecodesByTheTableRule) {
  for (const Terminal& terminal : common_terminals) {
    ASSERT_TRUE(CurrentTerminfo(terminal.name).loaded()) << test::missing_entry_line(terminal.name);
    const std::vector<KeyString> strings = read_entry(terminal.name, nullptr).keys;
    KeyDecoder decoder;
    decoder.add_keys(strings);
    std::vector<KeyString> expected;  // in the entry's order, first one wins
    for (const KeyString& k : strings) {
      if (k.bytes.size() < 2 || k.bytes[0] != '\x1b' || k.bytes[1] == '\x1b') continue;
      if (std::none_of(expected.begin(), expected.end(), [&](const KeyString& e) {
            return e.bytes.starts_with(k.bytes) || k.bytes.starts_with(e.bytes);
          }))
        expected.push_back(k);
    }
    for (const KeyString& e : expected) {
      EXPECT_EQ(describe_all(decode_whole(decoder, e.bytes)), describe_all({e.key}))
          << terminal.name << " " << escaped(e.bytes);
      EXPECT_FALSE(decoder.pending()) << terminal.name << " " << escaped(e.bytes);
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

TEST_F(FakeTerminfo, TheEntrysStringsAreItsKeysAndTheTableFillsTheRest) {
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
      {{"\x1b[A"}, {key(KeyName::down)}},      // the entry's Down, not kpSUB's: the first wins
      {{"\x1bOl\x1bOQ"}, {ch('+'), ch('/')}},  // the keypad's application codes: the entry's
      {{"\x1b[Dx"}, {key(KeyName::left)}},     // extends a built-in sequence
      {{"\x1b[D"}, {}},                        // ... which it shadows
      {{"\x1b[1;5D"}, {key(KeyName::end), ch('D')}},  // begins built-in ones
      {{"\x1b[1;3D\x1bOA"}, {key(KeyName::left, mod_alt), key(KeyName::up)}},  // the table's
  };
  for (const Case& c : cases)
    EXPECT_EQ(describe_all(decode(decoder, c.bursts)), describe_all(c.expected))
        << escaped(*c.bursts.begin());
}

// Strings of every kind, each the key its capability names: control codes (the first of two
// with one string wins, Backspace first; the codes that keep their own meaning are not
// taken), a NUL string, a string with a CR inside, an 8-bit string (C1 in UTF-8; in code
// page 437 the entry's too, its first byte text when typed alone), the Esc string that
// begins a status string, and no typed character.
TEST(KeyDecoder, ControlAndEightBitStringsOfAnEntry) {
  const test::TempTerminfo terminfo(
      "sqf-keys|terminal with keys of every kind,\n"
      "\tkbs=^H, kcub1=^H, kcuf1=^U, khome=\\0G, kend=^A@\\r, kent=\\r, kdch1=\\2333~,\n"
      "\tkich1=\\EP, kcuu1=a, kcud1=^J, kf1=^C, kpp=^K,\n"
      "\tkf2=\\E)4\\r,\n");
  ASSERT_TRUE(terminfo.compiled());
  const std::vector<KeyString> keys = read_entry("sqf-keys", nullptr).keys;
  struct Typed {
    CharsetKind set;
    std::initializer_list<Burst> bursts;
    std::vector<Key> expected;
  };
  constexpr int esc = KeyDecoder::esc_timeout_ms;
  const Typed cases[] = {
      {CharsetKind::utf8,
       {{"\b\x15\x0b", esc}},
       {key(KeyName::backspace), key(KeyName::right), key(KeyName::page_up)}},
      {CharsetKind::utf8, {{std::string("\0G\0", 3), esc}}, {key(KeyName::home), ch(0, mod_ctrl)}},
      {CharsetKind::utf8,
       {{std::string("x\r\0\r\n", 5), esc}},
       {ch('x'), ch(13), ch(13)}},  // one Enter each
      {CharsetKind::utf8,
       {{"\x01@\r\x01", esc}, {"\x01@x", esc}},
       {key(KeyName::end), ch(1), ch(1), ch('@'), ch('x')}},
      {CharsetKind::utf8,
       {{"\x9b"
         "3~\x1b[3~",
         esc}},
       {key(KeyName::del), key(KeyName::del)}},
      {CharsetKind::utf8, {{"\x1bP", esc}, {"\x1bP1$r2 q\x1b\\", esc}}, {key(KeyName::insert)}},
      {CharsetKind::utf8,
       {{"\x1b)4\r\x1b)5\x1b)4", esc}},
       {fn(2), ch(')', mod_alt), ch('5'), ch(')', mod_alt), ch('4')}},
      {CharsetKind::utf8, {{"a\n\x03\t", esc}}, {ch('a'), key(KeyName::down), ch(3), ch(9)}},
      {CharsetKind::cp437,
       {{"\x9b"
         "3~\x1b[3~",
         esc}},
       {key(KeyName::del), key(KeyName::del)}},
      {CharsetKind::cp437, {{"\x9b", esc}, {"3x", esc}}, {ch(0x9B), ch('3'), ch('x')}},
  };
  for (const Typed& c : cases) {
    KeyDecoder decoder;
    decoder.add_keys(keys);
    decoder.set_charset(c.set == CharsetKind::utf8 ? Charset::utf8() : Charset::cp437());
    std::string input;
    for (const Burst& b : c.bursts) input += escaped(b.bytes) + " | ";
    EXPECT_EQ(describe_all(decode_timed(decoder, c.bursts)), describe_all(c.expected)) << input;
  }
}

// An entry string that begins as a control string does (ibm3151's Ins, ESC P SP ^H) is its
// key, cut short under the Esc timer even while a status string is awaited; a status string
// is still an answer. A string whose first byte from 0x80 up is no text in the set (qnx's
// 0xFF strings; a C1 control) is its key; where that byte is text (UTF-8's lead of é,
// ISO 8859-1's ÿ, every byte of code page 437) it stays text.
TEST(KeyDecoder, EscPAndHighByteStringsOfAnEntry) {
  const test::TempTerminfo terminfo(
      "sqf-keys8|terminal with ESC P and 8-bit keys,\n"
      "\tkich1=\\EP \\010, khome=\\377\\240, kcub1=\\377\\244, kdch1=\\2051,\n"
      "\tkend=\\303\\251,\n");
  ASSERT_TRUE(terminfo.compiled());
  const std::vector<KeyString> keys = read_entry("sqf-keys8", nullptr).keys;
  const std::optional<Charset> latin1 = Charset::eight_bit("ISO-8859-1");
  ASSERT_TRUE(latin1.has_value());
  struct Typed {
    const Charset& set;
    bool status_awaited;  // a cursor style asked for: ESC P alone waits for a status string
    std::initializer_list<Burst> bursts;
    std::vector<Key> expected;
  };
  const Charset utf8 = Charset::utf8();
  const Charset cp437 = Charset::cp437();
  constexpr int esc = KeyDecoder::esc_timeout_ms;
  const Key alt_p = ch('P', mod_alt);
  const Typed cases[] = {
      {utf8, false, {{"\x1bP \b", esc}}, {key(KeyName::insert)}},
      {utf8, true, {{"\x1bP", esc}, {" \b", esc}}, {key(KeyName::insert)}},
      {utf8, true, {{"\x1bP ", esc}}, {alt_p, ch(' ')}},  // cut short after 25 ms
      {utf8, false, {{"\x1bP x\x1bPx", esc}}, {alt_p, ch(' '), ch('x'), alt_p, ch('x')}},
      {utf8, true, {{"\x1bP1$r2 q\x1b\\\x1bP \b", esc}}, {key(KeyName::insert)}},
      {utf8,
       false,
       {{"\xff\xa0\xff\xa4\x85"
         "1",
         esc}},
       {key(KeyName::home), key(KeyName::left), key(KeyName::del)}},
      {utf8, false, {{"\xff", esc}, {"\xffx\xff\xa0", esc}}, {ch('x'), key(KeyName::home)}},
      {utf8, false, {{"\xc3\xa9", esc}}, {ch(0x82)}},                             // é
      {*latin1, false, {{"\xff\xa0\xe9", esc}}, {key(KeyName::home), ch(0x82)}},  // é
      {*latin1, false, {{"\xff", esc}, {"\xa0", esc}}, {ch(0x98), ch(0xFF)}},     // ÿ, NBSP
      {*latin1,
       false,
       {{"\x85"
         "1\xc3\xa9",
         esc}},
       {key(KeyName::del), key(KeyName::end)}},  // NEL and Ã: no CP437 code
      {cp437, false, {{"\xff\xa0\x85", esc}}, {key(KeyName::home), ch(0x85)}},
      {cp437, false, {{"\xffx", esc}}, {ch(0xFF), ch('x')}},
  };
  for (const Typed& c : cases) {
    KeyDecoder decoder;
    decoder.add_keys(keys);
    decoder.set_charset(c.set);
    decoder.expect_answer(c.status_awaited, c.status_awaited);
    std::string input;
    for (const Burst& b : c.bursts) input += escaped(b.bytes) + " | ";
    EXPECT_EQ(describe_all(decode_timed(decoder, c.bursts)), describe_all(c.expected))
        << c.set.name << " " << input;
  }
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
