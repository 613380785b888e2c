/*
 * Pins down how the character set is chosen from an option, the terminal and the locale's codeset
 * name, and how code page 437 is then shown in it. The early tests cover that choice and its
 * inputs, the later ones the glyph bytes, substitutes and line-drawing keys for single codes. Some
 * cases lean on process-wide state: the current terminfo entry, the environment variables and the
 * C locale. Others need entries in the terminfo database or iconv's tables.
 */
#include "charset/charset.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>

#include "charset/cp437.hpp"
#include "support/prerequisites.hpp"
#include "terminfo/terminfo.hpp"

namespace sqf {
namespace {

TEST(CharsetChoice, OptionThenTerminalThenLocale) {
  struct Case {
    CharsetOption option;
    bool cp437_terminal;
    const char* codeset;
    CharsetKind kind;
    const char* name;
  };
  // An explicit option beats both other inputs: utf8 wins even with a CP437 terminal and an IBM437
  // codeset. Under `locale` the terminal comes before the codeset. Plain ASCII and an unknown set
  // both end as UTF-8, and IBM437 is reported under the name CP437.
  const Case cases[] = {
      {CharsetOption::locale, false, "UTF-8", CharsetKind::utf8, "UTF-8"},
      {CharsetOption::locale, false, "ANSI_X3.4-1968", CharsetKind::utf8, "UTF-8"},
      {CharsetOption::locale, false, "IBM437", CharsetKind::cp437, "CP437"},
      {CharsetOption::locale, false, "CP437", CharsetKind::cp437, "CP437"},
      {CharsetOption::locale, false, "ISO-8859-1", CharsetKind::eight_bit, "ISO-8859-1"},
      {CharsetOption::locale, false, "KOI8-R", CharsetKind::eight_bit, "KOI8-R"},
      {CharsetOption::locale, false, "NO-SUCH-SET", CharsetKind::utf8, "UTF-8"},
      {CharsetOption::locale, true, "UTF-8", CharsetKind::cp437, "CP437"},
      {CharsetOption::locale, true, "ISO-8859-1", CharsetKind::cp437, "CP437"},
      {CharsetOption::utf8, true, "IBM437", CharsetKind::utf8, "UTF-8"},
      {CharsetOption::cp437, false, "UTF-8", CharsetKind::cp437, "CP437"},
  };
  for (const Case& c : cases) {
    const Charset set = choose_charset(c.option, c.cp437_terminal, c.codeset);
    EXPECT_EQ(set.kind, c.kind) << c.codeset << " " << c.cp437_terminal;
    EXPECT_EQ(set.name, c.name) << c.codeset;
  }
}

TEST(CharsetChoice, OptionNames) {
  EXPECT_EQ(parse_charset_option("utf-8"), CharsetOption::utf8);
  EXPECT_EQ(parse_charset_option("cp437"), CharsetOption::cp437);
  EXPECT_EQ(parse_charset_option("locale"), CharsetOption::locale);
  // Matching is exact: case, the hyphen and trailing characters all count, so the codeset's own
  // spelling "UTF-8" is refused.
  for (const char* bad : {"", "UTF-8", "utf8", "latin1", "cp4370"})
    EXPECT_EQ(parse_charset_option(bad), std::nullopt) << bad;
}

// The code-page-437 entries are told apart by their acsc alone; the entries whose high bytes
// are another set's are not among them.
TEST(CharsetChoice, Cp437TerminalsByTheirEntrysLineDrawing) {
  const std::pair<const char*, bool> entries[] = {
      {"ansi", true},      {"pcansi", true},   {"ansi.sys", true},       {"cons25", true},
      {"cons25-m", true},  {"cons50", true},   {"pcansi-43", true},      {"ansi.sysk", true},
      {"cons25l1", false}, {"cons25r", false}, {"klone+koi8acs", false}, {"xterm", false},
      {"linux", false},    {"vt220", false},   {"screen", false},
  };
  for (const auto& [term, cp437] : entries) {
    // The object must live until acsc is read, because string_capability asks whichever entry is
    // current; its destructor puts the previous one back before the next row.
    CurrentTerminfo entry(term);
    ASSERT_TRUE(entry.loaded()) << test::missing_entry_line(term);
    EXPECT_EQ(acsc_is_cp437(CurrentTerminfo::string_capability("acsc")), cp437) << term;
  }
  // An entry without acsc reads as an empty string, so it must not count as CP437.
  EXPECT_FALSE(acsc_is_cp437(""));
  EXPECT_FALSE(acsc_is_cp437("q\xc4"));  // the horizontal line alone
}

TEST(CharsetLocale, ReadsTheEnvironmentsSetAndPutsTheProgramsLocaleBack) {
  // Copied, because a later setlocale call may overwrite the string returned here.
  const std::string before = std::setlocale(LC_CTYPE, nullptr);
  const char* lang = std::getenv("LANG");
  // The optional keeps an unset LANG apart from an empty one, so that the end can restore either.
  const std::optional<std::string> lang_before =
      lang ? std::optional<std::string>(lang) : std::nullopt;
  unsetenv("LC_CTYPE");
  setenv("LC_ALL", "C.UTF-8", 1);
  EXPECT_EQ(locale_codeset(), "UTF-8");
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(locale_codeset(), "ANSI_X3.4-1968");
  // A locale that cannot be set answers as "C" does, unless its name carries a known set as in the
  // next case.
  setenv("LC_ALL", "xx_NO.SUCH-LOCALE", 1);
  EXPECT_EQ(locale_codeset(), "ANSI_X3.4-1968");
  setenv("LC_ALL", "xx_XX.utf8@euro", 1);  // the name declares the set
  EXPECT_EQ(locale_codeset(), "UTF-8");
  unsetenv("LC_ALL");
  setenv("LC_CTYPE", "C", 1);  // before LANG, as setlocale takes them
  setenv("LANG", "C.UTF-8", 1);
  EXPECT_EQ(locale_codeset(), "ANSI_X3.4-1968");
  unsetenv("LC_CTYPE");
  EXPECT_EQ(locale_codeset(), "UTF-8");
  if (lang_before)
    setenv("LANG", lang_before->c_str(), 1);
  else
    unsetenv("LANG");
  EXPECT_EQ(std::setlocale(LC_CTYPE, nullptr), before);
}

TEST(EightBitSet, TablesComeFromIconv) {
  const auto latin1 = Charset::eight_bit("ISO-8859-1");
  ASSERT_TRUE(latin1.has_value());
  // Pairs of a CP437 code and its byte in the set, 0 where the set lacks the glyph: é is 0x82 in
  // CP437 and 0xE9 in Latin-1. Code 0 itself becomes a space.
  const std::pair<std::uint8_t, std::uint8_t> glyphs[] = {
      {0x82, 0xE9},                        // é
      {0xAB, 0xBD},                        // ½
      {0xFF, 0xA0},                        // no-break space
      {0x14, 0xB6},                        // ¶, the picture of 20
      {0xFA, 0xB7},                        // ·
      {'A', 'A'},   {0, ' '},  {0xC4, 0},  // ─: latin-1 has no lines
      {0xDB, 0},    {0x01, 0},             // █, ☺
      {0xE0, 0},                           // α
  };
  // The cast prints the code as a number; a uint8_t would be streamed as a character.
  for (const auto& [code, byte] : glyphs) EXPECT_EQ(latin1->glyph_bytes[code], byte) << int(code);

  const auto koi8 = Charset::eight_bit("KOI8-R");
  ASSERT_TRUE(koi8.has_value());
  EXPECT_EQ(koi8->glyph_bytes[0xC4], 0x80);  // KOI8-R has the lines itself
  EXPECT_EQ(koi8->glyph_bytes[0xDB], 0x8D);

  // An unknown name, a set whose letters are not at their ASCII positions, and one that needs more
  // than a byte per character.
  for (const char* not_eight_bit : {"NO-SUCH-SET", "EBCDIC-US", "UTF-16"})
    EXPECT_FALSE(Charset::eight_bit(not_eight_bit).has_value()) << not_eight_bit;
}

TEST(Cp437Showable, NoCodeBecomesAControlAndTheRestStay) {
  // An int counter, since a uint8_t would wrap from 255 to 0 and never end the loop.
  for (int code = 0; code < 256; ++code) {
    const std::uint8_t shown = cp437_showable(static_cast<std::uint8_t>(code));
    EXPECT_TRUE(shown >= 0x20 && shown != 0x7F) << code;
    if (code >= 0x20 && code != 0x7F) {
      EXPECT_EQ(shown, code);
    }
  }
  EXPECT_EQ(cp437_showable(0), ' ');
  EXPECT_EQ(cp437_showable(0x10), '>');   // ►
  EXPECT_EQ(cp437_showable(0x1C), 0xC0);  // ∟ as └
}

// The line drawing and stand-ins against the glyphs themselves: every box-drawing character
// of code page 437 has a VT100 line and one of - | +; blocks and shades are #.
TEST(LineDrawing, EveryBoxDrawingGlyphHasALineAndAStandIn) {
  for (int code = 0; code < 256; ++code) {
    const auto c = static_cast<std::uint8_t>(code);
    const char32_t glyph = cp437_unicode(c);
    const char stand_in = ascii_stand_in(c);
    EXPECT_TRUE(stand_in >= 0x20 && stand_in < 0x7F) << code;
    if (glyph >= U'\u2500' && glyph <= U'\u257F') {
      EXPECT_EQ(line_drawing_keys(c).size(), 1u) << code;
      EXPECT_NE(std::string_view("-|+").find(stand_in), std::string_view::npos) << code;
    } else if (glyph >= U'\u2580' && glyph <= U'\u25A0' && code >= 0x80) {
      // Keys are left to the table below, as they differ within this group: 0xDB has "0" but 0xDF
      // none.
      EXPECT_EQ(stand_in, '#') << code;
    } else if (code >= 0x80) {
      EXPECT_EQ(stand_in, '?') << code;
      EXPECT_TRUE(line_drawing_keys(c).empty()) << code;
    }
  }
  // Double lines share the key of the single ones, so 0xC4 and 0xCD both give "q".
  const std::pair<std::uint8_t, std::string_view> keys[] = {
      {0xC4, "q"}, {0xCD, "q"}, {0xBA, "x"}, {0xC9, "l"}, {0xD9, "j"},
      {0xCE, "n"}, {0xB0, "a"}, {0xB2, "a"}, {0xDB, "0"}, {0xDF, ""}};
  for (const auto& [code, want] : keys) EXPECT_EQ(line_drawing_keys(code), want) << int(code);
  EXPECT_EQ(ascii_stand_in(0x10), '>');
  EXPECT_EQ(ascii_stand_in(0x08), '#');  // ◘ as █
  EXPECT_EQ(ascii_stand_in(0x07), '?');  // • as ∙
}

}  // namespace
}  // namespace sqf
