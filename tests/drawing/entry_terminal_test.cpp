// The terminal that follows an entry's own strings, on bytes written out by hand: if it read
// them wrong, the presenter's sessions on those entries would prove nothing.

#include "support/entry_terminal.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "drawing/emulated_terminal.hpp"
#include "support/prerequisites.hpp"
#include "terminfo/entry.hpp"

namespace sqf {
namespace {

using test::EntryTerminal;
using test::Position;

// Pins the character set to plain ASCII, which the cases below count on: the bytes C3 A9 are a
// fault there only because that set lacks them. A missing entry is reported but does not stop the
// test, so the checks that follow then run on the built-in description.
TerminalDescription ascii_entry(const char* name) {
  TerminalDescription d = read_entry(name, nullptr).description;
  EXPECT_FALSE(d.built_in) << test::missing_entry_line(name);
  d.charset = Charset::eight_bit("ANSI_X3.4-1968").value();
  return d;
}

// The default 80 by 24 is part of the expected results: 80 characters fill a row exactly, and row
// 24 is the bottom one.
EntryTerminal terminal(const TerminalDescription& d, int columns = 80, int rows = 24) {
  return EntryTerminal(d, std::make_shared<const test::EntryStrings>(d), columns, rows);
}

std::string row(const EntryTerminal& t, int r) {
  return t.row_text(r);
}

struct Case {
  const char* entry;
  const char* what;
  std::string bytes;
  // Run after the whole of `bytes` has been fed and the fault compared with the empty string.
  std::function<void(const EntryTerminal&)> check;
};

TEST(EntryTerminal, FollowsTheEntrysStrings) {
  // A literal is split where a letter such as C, D, E or F follows a hex escape, since the
  // compiler would take that letter as one more hex digit.
  const Case cases[] = {
      {"vt52", "cup's %c parameters, then text", "\x1bY\"%ab",
       [](const EntryTerminal& t) {
         // Each parameter is sent as its value plus 32, counted from 0: the quote (34) gives 2, so
         // row 3, and % (37) gives 5, so column 6.
         EXPECT_EQ(row(t, 3), "     ab");
         EXPECT_EQ(t.cursor(), (Position{3, 8}));
       }},
      {"vt52", "home, el and cub1",
       "abcdef\x1bH\x1b"
       "C\x1b"
       "C\x1bK\x1b"
       "Dx",
       [](const EntryTerminal& t) {
         // Two steps right from home reach column 3, the erase leaves "ab", and one step back puts
         // x over the b.
         EXPECT_EQ(row(t, 1), "ax");
         EXPECT_EQ(t.cursor(), (Position{1, 3}));
       }},
      {"vt52", "the line-drawing set by its acsc",
       "\x1b"
       "Fpq\x1bGp",
       [](const EntryTerminal& t) {
         EXPECT_EQ(t.cell(1, 1).code, U'\u2500');  // vt52's p is the VT100's q
         EXPECT_EQ(t.cell(1, 2).code, U'q');       // q it maps from no key
         EXPECT_EQ(t.cell(1, 3).code, U'p');
       }},
      {"hp2621", "cup's %d parameters, column first, and hpa", "\x1b&a5c3Yz\x1b&a9Cw",
       [](const EntryTerminal& t) {
         // Both addresses count from 0: column 5 and row 3 put z at row 4, column 6; column 9 then
         // puts w in column 10.
         EXPECT_EQ(row(t, 4), "     z   w");
         EXPECT_EQ(t.cursor(), (Position{4, 11}));
       }},
      {"adm3a", "am without xenl wraps at once", "\x1b=  " + std::string(80, 'x'),
       [](const EntryTerminal& t) {
         EXPECT_EQ(t.cursor(), (Position{2, 1}));
         EXPECT_EQ(t.fault(), "");
       }},
      {"tvi950", "xenl wraps only when the next character comes", "\x1b=  " + std::string(80, 'x'),
       [](const EntryTerminal& t) {
         EXPECT_EQ(t.cursor(), (Position{1, 80}));
       }},
      {"tvi950", "xenl's wrap done by the next character", "\x1b=  " + std::string(81, 'x'),
       [](const EntryTerminal& t) {
         EXPECT_EQ(row(t, 2), "x");
         EXPECT_EQ(t.cursor(), (Position{2, 2}));
       }},
      {"tvi950", "ich1 and dch1", "abcd\r\x1bQ\x1bQ\x1bW-",
       [](const EntryTerminal& t) { EXPECT_EQ(row(t, 1), "-abcd"); }},
      {"wy50", "il1 and dl1 move the rows below",
       "1\r\n2\r\n3\r\x0b\x1b"
       "E\x0b\x1bR",
       [](const EntryTerminal& t) {
         // From row 3 the cursor goes up to row 2, where the insert pushes 2 and 3 down; then up
         // to row 1, whose deletion brings the blank row to the top.
         EXPECT_EQ(row(t, 1), "");
         EXPECT_EQ(row(t, 2), "2");
         EXPECT_EQ(row(t, 3), "3");
       }},
      {"wy50", "ind at the bottom scrolls", "top\x1b=7 bottom\n",
       [](const EntryTerminal& t) {
         EXPECT_EQ(row(t, 1), "");
         EXPECT_EQ(row(t, 23), "bottom");
         // The line feed keeps the column: "bottom" ends in column 6, so the cursor stays in 7.
         EXPECT_EQ(t.cursor(), (Position{24, 7}));
       }},
      {"wy50", "sgr0 that holds rmacs ends the line drawing", "\x1bH\x02:\x1b(\x1bH\x03:",
       [](const EntryTerminal& t) { EXPECT_EQ(row(t, 1), "\u2500:"); }},
      {"swtp", "cup's raw %c (0 sent as 0200), column first; ed",
       "abc\r\ndef\x0b\x01\x80"
       "x\x16",
       [](const EntryTerminal& t) {
         // Column 1 and row 0 put x over the b of "abc"; the erase from there to the end of the
         // screen takes the c and the second row.
         EXPECT_EQ(row(t, 1), "ax");
         EXPECT_EQ(row(t, 2), "");
       }},
      {"ibm3151", "smcup and rmcup one string: no screen changes", "kept\x1b>B",
       [](const EntryTerminal& t) {
         EXPECT_EQ(row(t, 1), "kept");
         EXPECT_FALSE(t.alternate());
       }},
      {"dg6053-old", "rmcup that is clear does both",
       "main\x0c\x12"
       "alt\x0c",
       [](const EntryTerminal& t) {
         EXPECT_EQ(row(t, 1), "");
         EXPECT_FALSE(t.alternate());
       }},
      {"wy99gt-tek", "a space that is cuf1 is text", "ab\r  ",
       [](const EntryTerminal& t) { EXPECT_EQ(row(t, 1), ""); }},
      {"wy60", "the alternate page comes blank, the main one comes back", "main\x1bw0alt\x1bw1!",
       [](const EntryTerminal& t) {
         // The "!" lands right after "main", so the cursor's place comes back along with the text.
         EXPECT_EQ(row(t, 1), "main!");
         EXPECT_FALSE(t.alternate());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + ": " + c.what);
    // A new terminal for each case, so no cursor, mode or fault carries over.
    EntryTerminal t = terminal(ascii_entry(c.entry));
    t.feed(c.bytes);
    EXPECT_EQ(t.fault(), "");
    c.check(t);
  }
}

TEST(EntryTerminal, ScrollRegionsAndThePen) {
  // The hand-made xterm-like description: its strings read as any entry's.
  const TerminalDescription d = terminal_test::full_description();
  EntryTerminal t = terminal(d, 10, 5);
  // Takes rows and columns from 1, as the checks do, and gives cup its parameters from 0.
  const auto at = [&](int r, int c) { return d.expand(Cap::cup, {r - 1, c - 1}); };
  t.feed(at(1, 1) + "1" + at(2, 1) + "2" + at(3, 1) + "3" + at(4, 1) + "4" + at(5, 1) + "5");
  // The region is rows 2 to 4, counted from 0 in csr. ind scrolls only from the bottom margin,
  // hence the move to row 4; rows 1 and 5 must stay put.
  t.feed(d.expand(Cap::csr, {1, 3}) + at(4, 1) + d.expand(Cap::ind));
  EXPECT_EQ(row(t, 1), "1");
  EXPECT_EQ(row(t, 2), "3");
  EXPECT_EQ(row(t, 3), "4");
  EXPECT_EQ(row(t, 4), "");
  EXPECT_EQ(row(t, 5), "5");
  // Drawn from row 4, column 1: b has the full pen, n the default one after sgr0, and the erase
  // fills from column 3 on.
  t.feed(d.expand(Cap::setaf, {3}) + d.expand(Cap::setab, {4}) + d.expand(Cap::bold) + "b" +
         d.expand(Cap::sgr0) + "n" + d.expand(Cap::setab, {2}) + d.expand(Cap::el));
  EXPECT_EQ(t.cell(4, 1).fg, test::Colour::palette(3));
  EXPECT_EQ(t.cell(4, 1).bg, test::Colour::palette(4));
  EXPECT_TRUE(t.cell(4, 1).bold);
  EXPECT_EQ(t.cell(4, 2).fg, test::Colour{});
  EXPECT_FALSE(t.cell(4, 2).bold);
  EXPECT_EQ(t.cell(4, 5).bg, test::Colour::palette(2));  // bce: the erase takes the pen's
  t.feed(at(1, 1) + d.expand(Cap::ich, {3}) + "x" + d.expand(Cap::ech, {1}));
  // Three blanks push the 1 to column 4 and x takes the first; ech then blanks column 2 without
  // pulling the 1 back.
  EXPECT_EQ(row(t, 1), "x  1");
  EXPECT_EQ(t.fault(), "");
}

TEST(EntryTerminal, ReadsFromAPtyWaitForTheRestOfAString) {
  const TerminalDescription d = ascii_entry("vt52");
  EntryTerminal t = terminal(d);
  t.feed("\x1bY", true);  // cut short by the read: neither ESC nor Y yet
  EXPECT_EQ(t.fault(), "");
  EXPECT_EQ(row(t, 1), "");
  // Completes the address begun by the previous feed, giving the same result as the first vt52
  // case sent whole.
  t.feed("\"%ab", true);
  EXPECT_EQ(t.fault(), "");
  EXPECT_EQ(row(t, 3), "     ab");
}

TEST(EntryTerminal, WhatItCannotReadIsAFaultWithItsBytes) {
  const struct {
    const char* entry;
    std::string bytes;
    // Only a part of the message need be given, as the check searches for it.
    const char* fault;
  } cases[] = {
      {"vt52", "ok\x01", "a control byte that is none of the entry's strings at byte 2: ok[HERE]"},
      {"adm3a", "\x1b[2J", "a control byte"},  // an ANSI erase: adm3a holds no ESC [
      {"vt52", "\xc3\xa9", "a byte that ANSI_X3.4-1968 lacks"},
      {"adm3a", "\x1b=7o" + std::string(1, 'x'), "the bottom-right cell"},
  };
  // In the last case 7 (55) and o (111) less 32 give 23 and 79, the bottom-right cell, where a
  // single x is enough for the fault.
  for (const auto& c : cases) {
    EntryTerminal t = terminal(ascii_entry(c.entry));
    t.feed(c.bytes);
    EXPECT_NE(t.fault().find(c.fault), std::string::npos) << c.entry << ": " << t.fault();
  }
}

}  // namespace
}  // namespace sqf
