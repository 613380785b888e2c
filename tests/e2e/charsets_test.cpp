// The form in the terminal's own character set: code page 437 under a code-page-437 locale
// or a PC ANSI entry, an 8-bit set under its locale (line drawing through the entry's
// alternate characters), UTF-8 otherwise; what is typed comes back in the same set.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "e2e/form_script.hpp"
#include "support/locales.hpp"

namespace sqf::e2e {
namespace {

// The locales of the other sets, built once for the whole program.
class Locales {
 public:
  static Locales& get() {
    static Locales locales;
    return locales;
  }
  const std::filesystem::path& path() const { return folder_.path(); }

 private:
  // Without the locales package the first test to ask fails with the line that names it.
  Locales() : folder_("sqf-locales") {
    for (const char* charmap : {"IBM437", "ISO-8859-1"}) build_locale(folder_.path(), charmap);
  }
  TempDir folder_;
};

enum class Wire { utf8, cp437, latin1 };

struct Case {
  const char* name;
  const char* term;
  const char* locale;  // LC_ALL
  std::vector<std::string> arguments;
  Wire wire;                  // the set the program must write in
  const char* typed_e_acute;  // é in that set
  friend void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
};

const char* iconv_name(Wire wire) {
  return wire == Wire::cp437 ? "IBM437" : wire == Wire::latin1 ? "ISO-8859-1" : "";
}

// Whether the terminal of the set can show the glyph as it is (latin-1 is U+0000-U+00FF).
bool set_has(Wire wire, char32_t glyph) {
  return wire != Wire::latin1 || glyph <= 0xFF;
}

// Rows 1-13 show the title: each cell's own glyph where the set has it; in latin-1 the
// rest are line drawing or ASCII stand-ins, never a glyph the terminal could not show.
::testing::AssertionResult shows_title(const Session& s, const std::string& image, Wire wire) {
  const std::vector<std::uint8_t> screen = title_screen(image);
  for (int row = 1; row <= 13; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const std::uint8_t code = screen[static_cast<std::size_t>(((row - 1) * 80 + column - 1) * 2)];
      const char32_t want = code == 0 ? U' ' : cp437_unicode(code);
      const char32_t got = s.cell(row, column).code;
      // libvterm draws the DEC lines and the checkerboard; the solid block that some
      // entries (linux) name as 0 it shows as 0.
      const bool drawn = (got >= U'\u2500' && got <= U'\u259F') || got == U'0';
      const bool stand_in = got == U'#' || got == U'+' || got == U'-' || got == U'|';
      if (set_has(wire, want) ? got == want : (drawn || stand_in)) continue;
      return ::testing::AssertionFailure()
             << "row " << row << " column " << column << ": code " << int(code) << " shows U+"
             << std::hex << unsigned(got) << "\n"
             << s.dump();
    }
  }
  return ::testing::AssertionSuccess();
}

// Every byte the program wrote is one the set shows or a control of it: valid UTF-8, or
// nothing from 0x80 to 0x9F in latin-1 (the C1 controls), and no UTF-8 in code page 437.
::testing::AssertionResult only_the_sets_bytes(const std::string& out, Wire wire) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (b < 0x80) continue;
    bool ok = true;
    if (wire == Wire::latin1) ok = b >= 0xA0;
    if (wire == Wire::cp437)
      ok = !(b == 0xE2 && i + 1 < out.size() &&
             (static_cast<unsigned char>(out[i + 1]) & 0xC0) == 0x80);
    if (wire == Wire::utf8) {
      const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
      ok = length > 0 && i + length <= out.size();
      for (std::size_t k = 1; ok && k < length; ++k)
        ok = (static_cast<unsigned char>(out[i + k]) & 0xC0) == 0x80;
      if (ok) i += length - 1;
    }
    if (!ok) return ::testing::AssertionFailure() << "byte " << int(b) << " at " << i;
  }
  return ::testing::AssertionSuccess();
}

class E2eCharsets : public ::testing::TestWithParam<Case> {};

TEST_P(E2eCharsets, WholeApplicationInTheTerminalsSet) {
  const Case& c = GetParam();
  Locales& locales = Locales::get();
  FormRun run(FormRun::Setup().with([&](SessionOptions& options, const auto&) {
    options.environment = {std::string("TERM=") + c.term, std::string("LC_ALL=") + c.locale,
                           "LOCPATH=" + locales.path().string(), "PATH=/usr/bin:/bin"};
    options.argv = {SQF_APP_PATH};
    options.argv.insert(options.argv.end(), c.arguments.begin(), c.arguments.end());
    options.terminal_charset = iconv_name(c.wire);
  }));
  Session& s = run.session();
  ASSERT_TRUE(run.at_question(1));
  const auto image = read_file(SQF_TITLE_IMAGE);
  ASSERT_TRUE(image.has_value());
  EXPECT_TRUE(shows_title(s, *image, c.wire));
  EXPECT_EQ(s.row_codes(20), std::u32string(80, U'\u2500')) << s.dump();

  s.send(std::string("Caf") + c.typed_e_acute);
  ASSERT_TRUE(s.wait_for_text(question(1).row, "Board Name: Café")) << s.dump();
  s.send("\r");
  Answers answers = sample_answers();
  ASSERT_TRUE(run.complete_from(2, answers));
  answers[0] = "Caf\x82";
  EXPECT_EQ(run.application_file(), application_bytes(answers));
  EXPECT_EQ(s.row_text(1), "Your Application form has been completed!") << s.dump();
  EXPECT_TRUE(only_the_sets_bytes(s.output(), c.wire));
  EXPECT_TRUE(run.termios_as_found());
  EXPECT_EQ(s.stderr_text(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Sets, E2eCharsets,
    ::testing::Values(
        Case{"Ibm437Locale", "xterm-256color", "en_US.IBM437", {}, Wire::cp437, "\x82"},
        Case{"Latin1Locale", "xterm-256color", "en_US.ISO-8859-1", {}, Wire::latin1, "\xe9"},
        Case{"Latin1LocaleOnLinux", "linux", "en_US.ISO-8859-1", {}, Wire::latin1, "\xe9"},
        Case{"PcansiUnderUtf8", "pcansi", "C.UTF-8", {}, Wire::cp437, "\x82"},
        Case{"AnsiSysUnderUtf8", "ansi.sys", "C.UTF-8", {}, Wire::cp437, "\x82"},
        Case{"Cons25UnderLatin1", "cons25", "en_US.ISO-8859-1", {}, Wire::cp437, "\x82"},
        Case{"CLocale", "xterm-256color", "C", {}, Wire::utf8, "\xc3\xa9"},
        Case{"OptionUtf8OnPcansi",
             "pcansi",
             "en_US.IBM437",
             {"--charset=utf-8"},
             Wire::utf8,
             "\xc3\xa9"},
        Case{"OptionCp437", "xterm-256color", "C.UTF-8", {"--charset=cp437"}, Wire::cp437, "\x82"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sqf::e2e
