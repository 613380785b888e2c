// The terminal's description: the %-parameter expander against libtinfo's own, and what is
// read for an entry, for no entry and for one that cannot show the form.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/prerequisites.hpp"
#include "support/tested_terminals.hpp"
#include "terminfo/description.hpp"
#include "terminfo/entry.hpp"
#include "terminfo/parameters.hpp"
#include "terminfo/terminfo.hpp"

namespace sqf {
namespace {

// Every parameterised string of these entries expands as tparm expands it.
TEST(Parameters, ExpandAsTheLibraryDoesForEveryEntry) {
  std::vector<const char*> entries = {"xterm-direct"};
  for (const test::TestedTerminal& t : test::tested_terminals) entries.push_back(t.term);
  const std::vector<int> values = {0, 1, 2, 7, 8, 9, 15, 16, 42, 79, 255, 0xAA5500, 0xFFFFFF};
  int compared = 0;
  for (const char* name : entries) {
    CurrentTerminfo entry(name);
    ASSERT_TRUE(entry.loaded()) << test::missing_entry_line(name);
    for (const auto& [_, cap] : capabilities) {
      const std::string text = CurrentTerminfo::string_capability(std::string(cap));
      if (text.find('%') == std::string::npos) continue;
      for (int a : values)
        for (int b : {0, 24, 42}) {
          const char* library = tiparm(text.c_str(), a, b);
          ASSERT_NE(library, nullptr) << name << " " << cap;
          EXPECT_EQ(expand_parameters(text, {a, b}), without_padding(library))
              << name << " " << cap << " " << a << "," << b;
          ++compared;
        }
    }
  }
  EXPECT_GT(compared, 500);
}

TEST(Parameters, LanguageCases) {
  const struct {
    const char* text;
    std::initializer_list<int> params;
    const char* expanded;
  } cases[] = {
      {"\x1b[%i%p1%d;%p2%dH", {4, 9}, "\x1b[5;10H"},
      {"%p1%02d|%p1%3d|%p1%x|%p1%X|%p1%o|%%", {10}, "10| 10|a|A|12|%"},
      {"%p1%:-3d|", {7}, "7  |"},
      {"%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;", {3}, "33"},
      {"%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;", {12}, "94"},
      {"%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;", {200}, "38;5;200"},
      {"%p1%Pa%ga%ga%+%d", {21}, "42"},
      {"%'A'%p1%+%c", {2}, "C"},
      // A NUL is padding to many terminals: 0200, as tparm sends it.
      {"\v%p2%c%p1%c", {10, 0}, "\v\200\n"},
      {"%p1%p2%/%d %p1%p2%m%d %p1%{0}%/%d", {17, 5}, "3 2 0"},
      {"%p1%!%d%p1%~%{255}%&%d", {0}, "1255"},
      {"x$<5>y$<2*/>z$<no>", {}, "xyz$<no>"},
      {"%?%p1%t%?%p2%tboth%eone%;%enone%;", {1, 0}, "one"},
      {"unterminated %", {}, "unterminated "},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_parameters(c.text, c.params), c.expanded) << c.text;
}

// Whatever an entry asks for, the result is defined and its cost bounded: arithmetic wraps
// as 32-bit two's complement, division by zero gives 0, and an expansion past the limit
// gives nothing.
TEST(Parameters, HostileStringsHaveDefinedResults) {
  const struct {
    const char* text;
    std::initializer_list<int> params;
    std::optional<std::string> expanded;
  } cases[] = {
      {"%{2147483647}%~%{0}%~%/%d", {}, "-2147483648"},
      {"%{2147483647}%~%{0}%~%m%d", {}, "0"},
      {"%p1%{0}%/%d %p1%{0}%m%d", {7}, "0 0"},
      {"%{99999999999}%d", {}, "1215752191"},
      {"%p1%{1}%+%d %p1%p1%*%d %{0}%p1%-%{2}%-%d", {2147483647}, "-2147483648 1 2147483647"},
      {"%i%p1%d;%p2%d", {2147483647, -1}, "-2147483648;0"},
      {"%p1%:-+ 05d|%p1%#x|%p1%3.2o", {-42}, "-42  |0xffffffd6|37777777726"},
      {"%p1%1.2.3d", {5}, "3d"},
      {"%p1%4096d", {1}, std::string(4095, ' ') + "1"},
      {"%p1%4096dx", {1}, std::nullopt},
      {"\x1b[%i%p1%.2000000000d;%p2%dH", {1, 2}, std::nullopt},
      {"%p1%2000000000d", {1}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(expand_within_limit(c.text, c.params), c.expanded) << c.text;
  EXPECT_EQ(expand_parameters("%p1%2000000000d", {1}), "");
  EXPECT_EQ(expand_within_limit(std::string(expansion_limit + 1, 'x')), std::nullopt);
}

// The scan that spares the start-up three expansions of each string: it never calls a
// string bounded that can expand too long, and it calls every string of the tested entries
// bounded.
TEST(Parameters, BoundedExpansionsAreFoundWithoutExpanding) {
  const struct {
    std::string text;
    bool bounded;
  } cases[] = {
      {"\x1b[%i%p1%d;%p2%dH", true},
      {"%p1%:-+ 0d|%p1%#x|% d%%%c", true},
      {"%{1234567}%'5'%p9%d", true},  // digits of constants and parameters are no width
      {"%p1%4096dx", false},          // a width
      {"%p1%.9d", false},             // a precision
      {"%p1%:-09d", false},           // a width after flags
      {"%p1%05d", false},
      {std::string(682, 'x'), true},
      {std::string(683, 'x'), false},  // too long to bound: six times it passes the limit
  };
  for (const auto& c : cases) EXPECT_EQ(expansion_bounded(c.text), c.bounded) << c.text;
  for (const test::TestedTerminal& t : test::tested_terminals) {
    CurrentTerminfo entry(t.term);
    ASSERT_TRUE(entry.loaded()) << test::missing_entry_line(t.term);
    for (const auto& [_, cap] : capabilities) {
      const std::string text = CurrentTerminfo::string_capability(std::string(cap));
      EXPECT_TRUE(expansion_bounded(text)) << t.term << " " << cap;
    }
  }
  // Bounded means bounded: the longest a bounded string of its size can print.
  const std::string worst = "%p1%#o%p1%#o%p1%#o";
  ASSERT_TRUE(expansion_bounded(worst));
  EXPECT_LE(expand_parameters(worst, {-1}).size(), worst.size() * 6);
}

TEST(Description, ReadsTheEntrysStringsFlagsAndColours) {
  const TerminalDescription linux_console = read_entry("linux", nullptr).description;
  EXPECT_FALSE(linux_console.built_in);
  EXPECT_EQ(linux_console.colours, 8);
  EXPECT_TRUE(linux_console.background_erase);
  EXPECT_TRUE(linux_console.newline_glitch);
  EXPECT_FALSE(linux_console.has(Cap::smcup));
  EXPECT_FALSE(linux_console.has(Cap::indn));
  EXPECT_FALSE(linux_console.has(Cap::Ss));
  EXPECT_EQ(linux_console.expand(Cap::cvvis), "\x1b[?25h\x1b[?8c");
  EXPECT_EQ(linux_console.expand(Cap::dl, {3}), "\x1b[3M");

  const TerminalDescription xterm = read_entry("xterm-256color", nullptr).description;
  EXPECT_EQ(xterm.colours, 256);
  EXPECT_TRUE(xterm.xterm_extensions);
  EXPECT_EQ(xterm.expand(Cap::Se), "\x1b[2 q");
  EXPECT_EQ(xterm.expand(Cap::Ss, {4}), "\x1b[4 q");
  EXPECT_FALSE(xterm.true_colour);
  const TerminalDescription konsole = read_entry("konsole", nullptr).description;
  ASSERT_FALSE(konsole.built_in) << test::missing_entry_line("konsole");
  EXPECT_EQ(konsole.expand(Cap::smcup),
            "\x1b"
            "7\x1b[?47h");
  // The padding of vt220's sgr never reaches the bytes.
  EXPECT_EQ(read_entry("vt220", nullptr).description.expand(Cap::sgr0), "\x1b[m\x1b(B");
  // A string without parameters is sent as written, its padding dropped: tek4107's ESC % ! 1
  // is its own command, not the language's %!.
  EXPECT_EQ(read_entry("tek4107", nullptr).description.expand(Cap::sgr0), "\x1b%!1\x1b[m\x1b%!0");

  // Whether the entry speaks ANSI, and its own request for identification.
  EXPECT_TRUE(linux_console.speaks_ansi());
  EXPECT_TRUE(read_entry("vt220-8bit", nullptr).description.speaks_ansi());  // 8-bit CSI
  EXPECT_EQ(xterm.identify, "\x1b[c");
  const TerminalDescription vt52 = read_entry("vt52", nullptr).description;
  EXPECT_FALSE(vt52.speaks_ansi());
  EXPECT_EQ(vt52.identify, "\x1bZ");
}

TEST(Description, ColortermAddsExactColoursOnlyWhereThereAreColours) {
  for (const char* value : {"truecolor", "24bit"})
    EXPECT_TRUE(read_entry("xterm-256color", value).description.true_colour) << value;
  EXPECT_FALSE(read_entry("xterm-256color", "yes").description.true_colour);
  EXPECT_FALSE(read_entry("vt220", "truecolor").description.true_colour);
  // Exact colours are SGR sequences: not for colours that are not (hp2397a's).
  EXPECT_FALSE(read_entry("hp2397a", "truecolor").description.true_colour);
  const TerminalDescription direct = read_entry("xterm-direct", nullptr).description;
  ASSERT_FALSE(direct.built_in) << test::missing_entry_line("xterm-direct");
  EXPECT_TRUE(direct.direct_colour);
}

TEST(Description, WithoutAUsableEntryTheBuiltInAnsiOne) {
  const auto built_in = [](const TerminalDescription& d) {
    return d.built_in && d.can_place_cursor() && d.has(Cap::csr) && !d.has(Cap::smcup) &&
           !d.has(Cap::ich) && !d.has(Cap::indn) && !d.has(Cap::Ss) && d.colours == 8;
  };
  EXPECT_TRUE(built_in(read_entry(nullptr, nullptr).description));
  EXPECT_TRUE(built_in(read_entry("", nullptr).description));
  EXPECT_TRUE(built_in(read_entry("no-such-terminal-sqf", nullptr).description));

  // In a TERMINFO folder of its own: an entry compiled there is read, one that is garbage
  // gives the built-in description.
  TerminalDescription valid;
  TerminalDescription garbage;
  {
    const test::TempTerminfo terminfo(
        "sqf-valid|compiled for the test,\n\tcup=\\E[%i%p1%d;%p2%dH, colors#8,\n");
    ASSERT_TRUE(terminfo.compiled());
    std::filesystem::create_directories(terminfo.path() / "s");
    test::write_file(terminfo.path() / "s" / "sqf-garbage", "this is no compiled terminfo entry");
    valid = read_entry("sqf-valid", nullptr).description;
    garbage = read_entry("sqf-garbage", nullptr).description;
  }
  EXPECT_FALSE(valid.built_in);
  EXPECT_FALSE(valid.has(Cap::csr));
  EXPECT_TRUE(built_in(garbage));
  EXPECT_EQ(garbage.term, "sqf-garbage");
}

TEST(Description, AnEntryThatCannotPlaceTheCursorIsRefused) {
  const TerminalDescription dumb = read_entry("dumb", nullptr).description;
  EXPECT_FALSE(dumb.built_in);
  EXPECT_FALSE(dumb.can_place_cursor());
  EXPECT_EQ(dumb.refusal(), "the terminal (TERM=dumb) cannot place the cursor");
  TerminalDescription paper = conservative_ansi("paper");
  paper.hardcopy = true;
  EXPECT_FALSE(paper.can_place_cursor());

  // A printing terminal, which setupterm refuses with its own error value, is no reason for
  // the built-in description; a capability that expands too long counts as absent.
  TerminalDescription hardcopy;
  TerminalDescription generic;  // in $TERMINFO, where the database is looked up first
  TerminalDescription overlong;
  {
    const test::TempTerminfo terminfo(
        "sqf-paper|a printing terminal,\n\thc, cup=\\E[%i%p1%d;%p2%dH,\n"
        "sqf-overlong|cup and dch too long,\n\tcup=\\E[%i%p1%5000d;%p2%dH, dch=\\E[%p1%.5000dP, "
        "dch1=\\E[P,\n"
        "sqf-line|a generic line type,\n\tgn, cols#80, cr=\\r, ind=\\n,\n");
    ASSERT_TRUE(terminfo.compiled());
    hardcopy = read_entry("sqf-paper", nullptr).description;
    generic = read_entry("sqf-line", nullptr).description;
    overlong = read_entry("sqf-overlong", nullptr).description;
  }
  EXPECT_FALSE(hardcopy.built_in);
  EXPECT_FALSE(hardcopy.can_place_cursor());
  // Generic entries, line types that name no terminal, which setupterm refuses as it refuses
  // a name it does not have: refused too, not drawn in ANSI.
  for (const char* generic : {"unknown", "ibm327x"}) {
    const TerminalDescription d = read_entry(generic, nullptr).description;
    EXPECT_FALSE(d.built_in) << generic;
    EXPECT_FALSE(d.can_place_cursor()) << generic;
    EXPECT_EQ(d.refusal(),
              std::string("the terminal (TERM=") + generic + ") cannot place the cursor");
  }
  EXPECT_EQ(hardcopy.refusal(), "the terminal (TERM=sqf-paper) cannot place the cursor");
  EXPECT_FALSE(generic.built_in);
  EXPECT_FALSE(generic.can_place_cursor());
  EXPECT_FALSE(overlong.built_in);
  EXPECT_FALSE(overlong.can_place_cursor());
  EXPECT_FALSE(overlong.has(Cap::dch));
  EXPECT_EQ(overlong.expand(Cap::dch1), "\x1b[P");
}

}  // namespace
}  // namespace sqf
