// The title image in rows 1-13, as the terminal shows it, and the runs it stops.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "e2e/form_script.hpp"

namespace sqf::e2e {
namespace {

// PC colour numbers order the basic hues differently from terminal palettes, so the low three bits
// go through terminal_index. Bit 3, the bright bit, is added back untouched: colour 12 becomes
// terminal_index[4] + 8.
int terminal_palette(int pc_colour) {
  return terminal_index[static_cast<std::size_t>(pc_colour & 7)] + (pc_colour & 8);
}

std::string hex(char32_t code) {
  // Sixteen bytes leave room to spare: "U+", at most eight hex digits of a 32-bit value and the
  // closing NUL need eleven.
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(code));
  return text;
}

// The cells that an image file puts into rows 1-13 of a cleared screen.
std::vector<TermCell> title_cells(const std::string& image) {
  // The unpacked screen is a run of byte pairs, the character code at each even index and its
  // attribute right after it, so the loop steps by two and needs an even size.
  const std::vector<std::uint8_t> screen = title_screen(image);
  std::vector<TermCell> cells;
  for (std::size_t i = 0; i < screen.size(); i += 2) {
    const std::uint8_t attribute = screen[i + 1];
    TermCell cell;
    // A code of 0 is a blank on the PC screen, and the terminal's cell is expected to hold a space
    // for it.
    cell.code = screen[i] == 0 ? U' ' : cp437_unicode(screen[i]);
    // The attribute splits into foreground (bits 0-3), background (bits 4-6) and blink (bit 7).
    // For 0x9E that is foreground 14, background 1 and blinking. Bit 7 must stay out of the
    // background, or blinking cells would be expected on a bright one.
    cell.fg = Colour::palette(terminal_palette(attribute & 0x0F));
    cell.bg = Colour::palette(terminal_palette((attribute >> 4) & 0x07));
    cell.blink = (attribute & 0x80) != 0;
    cells.push_back(cell);
  }
  return cells;
}

::testing::AssertionResult shows_title(const Session& s, const std::vector<TermCell>& cells) {
  for (int row = 1; row <= 13; ++row) {
    for (int column = 1; column <= 80; ++column) {
      // Cells lie row after row, 80 to a row, while rows and columns count from 1: row 2, column 1
      // is index 80 and row 13, column 80 is index 1039. The caller must therefore pass at least
      // 1040 cells.
      const TermCell& want = cells[static_cast<std::size_t>((row - 1) * 80 + column - 1)];
      const TermCell got = s.cell(row, column);
      // No expected cell is reversed, so a reversed one fails even when its stored colours match:
      // the terminal would show them swapped.
      if (got.code != want.code || got.fg != want.fg || got.bg != want.bg ||
          got.blink != want.blink || got.reverse) {
        return ::testing::AssertionFailure()
               << "row " << row << " column " << column << ": want " << hex(want.code) << " "
               << want.fg << " on " << want.bg << (want.blink ? " blinking" : "") << ", shows "
               << hex(got.code) << " " << got.fg << " on " << got.bg
               << (got.blink ? " blinking" : "") << (got.reverse ? " reversed" : "") << "\n"
               << s.dump();
      }
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(E2eTitle, ShippedImageStaysThroughTheBoardAndSysopParts) {
  const auto image = read_file(SQF_TITLE_IMAGE);
  // Seven bytes is the length of the header that the images built in these tests carry; a missing
  // or shorter file ends the test here, before the pointer is used.
  ASSERT_TRUE(image && image->size() >= 7);
  const std::vector<TermCell> cells = title_cells(*image);
  FormRun run;
  const Answers answers = sample_answers();
  ASSERT_TRUE(run.at_question(1));
  EXPECT_TRUE(shows_title(run.session(), cells)) << "board part";
  // Questions 1 to 8 make up the board part. The image is compared again after each part, since
  // either could overwrite or scroll rows 1-13.
  ASSERT_TRUE(run.answer_range(answers, 1, 8));
  ASSERT_TRUE(run.at_question(first_sysop_question));
  EXPECT_TRUE(shows_title(run.session(), cells)) << "sysop part";
  ASSERT_TRUE(run.answer_range(answers, first_sysop_question, question_count));
  ASSERT_TRUE(run.at_pause());
  EXPECT_TRUE(shows_title(run.session(), cells)) << "pause";
}

// Every code page 437 code and every attribute (all foregrounds, backgrounds, blink) once.
std::string every_glyph_image() {
  // The list of single characters keeps the zero bytes, where a plain string literal would end at
  // the first. The last two bytes are the length, low byte first: 0x0820 is 2080, two bytes for
  // each of 13 x 80 cells.
  std::string image = {'\xFD', '\x00', '\xB8', '\x00', '\x00', '\x20', '\x08'};  // 2080 bytes
  for (int i = 0; i < 1040; ++i) {
    image += static_cast<char>(i % 256);
    // 13 is odd, so its multiples run through all 256 attributes within each block of 256 cells.
    // Adding i / 256 gives a code another attribute in the next block: code 1 has attribute 13 at
    // i = 1 and 14 at i = 257.
    image += static_cast<char>((i * 13 + i / 256) % 256);
  }
  return image;
}

TEST(E2eTitle, EveryGlyphAndAttributeOfTheImageIsShown) {
  const std::string image = every_glyph_image();
  // The default image is left out and the generated one written into the run's folder under the
  // name the program looks for.
  FormRun run(FormRun::Setup().without_title_image().with(
      [&](SessionOptions&, const auto& folder) { write_file(folder / "SQF-APP.DAT", image); }));
  ASSERT_TRUE(run.at_question(1));
  EXPECT_TRUE(shows_title(run.session(), title_cells(image)));
  // The first text line stands directly below the image, so drawing its last cell, row 13, column
  // 80, has not moved the text down.
  EXPECT_EQ(run.session().row_text(14), "-SQF");
}

// Checks screen rows from `first` against the title's rows `from`..`to`.
::testing::AssertionResult shows_title_rows(const Session& s, const std::vector<TermCell>& cells,
                                            int first, int from, int to) {
  for (int row = from; row <= to; ++row) {
    // Maps a title row to its place after scrolling: with first 1 and from 4, title row 4 is
    // looked for at row 1 and title row 13 at row 10. Only code and colours are compared here.
    const int shown_at = first + row - from;
    for (int column = 1; column <= 80; ++column) {
      const TermCell& want = cells[static_cast<std::size_t>((row - 1) * 80 + column - 1)];
      const TermCell got = s.cell(shown_at, column);
      if (got.code != want.code || got.fg != want.fg || got.bg != want.bg) {
        return ::testing::AssertionFailure()
               << "title row " << row << " should stand at row " << shown_at << ", column "
               << column << " shows " << hex(got.code) << " " << got.fg << " on " << got.bg << "\n"
               << s.dump();
      }
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(E2eTitle, LongBoardAnswersScrollTheTitleUntilTheSysopPart) {
  const std::string image = every_glyph_image();
  const std::vector<TermCell> cells = title_cells(image);
  FormRun run(FormRun::Setup().without_title_image().with(
      [&](SessionOptions&, const auto& folder) { write_file(folder / "SQF-APP.DAT", image); }));
  Session& s = run.session();
  // Label and answer fill 200 columns, three rows, so question 7 passes row 42.
  Answers answers = sample_answers();
  // Each answer is cut to what its label leaves of 200 columns, which is two full rows and 40
  // columns of a third. The letters run from 'b' for question 1 to 'h' for question 7, so a dump
  // tells the answers apart.
  for (int n = 1; n <= 7; ++n)
    answers[n - 1] = std::string(200 - question(n).screen_label.size(), 'a' + n);
  ASSERT_TRUE(run.answer_range(answers, 1, 7));
  ASSERT_TRUE(run.at_question(8));
  EXPECT_EQ(s.cursor(), (Position{42, 39}));
  EXPECT_TRUE(shows_title_rows(s, cells, 1, 4, 13));  // scrolled up by three rows
  EXPECT_EQ(s.row_text(11), "-SQF");
  // Question 7 takes rows 39 to 41, straight above question 8 on row 42.
  EXPECT_EQ(s.text(39, 1, 33), question(7).screen_label);
  EXPECT_TRUE(rows_blank(s, 43, 43));

  // The answer's line end and the blank line scroll twice more; then rows 1-13 stay.
  ASSERT_TRUE(run.answer(8, answers[7]));
  ASSERT_TRUE(run.at_question(first_sysop_question));
  // Five rows have now scrolled away in all, so title rows 6-13 stand at rows 1-8, and the heading
  // that began on row 14 is at row 9.
  EXPECT_TRUE(shows_title_rows(s, cells, 1, 6, 13));
  EXPECT_EQ(s.row_text(9), "-SQF");
  EXPECT_EQ(s.row_text(10), "-Silver Quill Federation");
  EXPECT_EQ(s.row_text(13), "Application Form");
  EXPECT_TRUE(rule_at(s, 14));
  ASSERT_TRUE(run.answer_range(answers, first_sysop_question, question_count));
  ASSERT_TRUE(run.at_pause());
  EXPECT_TRUE(shows_title_rows(s, cells, 1, 6, 13));
  EXPECT_EQ(s.row_text(13), "Application Form");
  s.send("\r");
  ASSERT_TRUE(run.ended_with(Exit::with_status(0)));
  // The long answers must reach the file whole, although their first rows were scrolled or cleared
  // off the screen.
  EXPECT_EQ(run.application_file(), application_bytes(answers));
}

// The program copied into an installed tree of its own, <tree>/bin, with an empty folder
// to run it in: how an unpacked archive or a staged install is used.
struct InstalledTree {
  // Must stay the first member: the paths below are built from it in declaration order, and it is
  // destroyed after them.
  TempDir tree;
  std::filesystem::path program = tree / "bin/sqf-app";
  // Only named here, not created. A test that wants the image found in the tree makes this folder
  // itself; the other relies on its absence.
  std::filesystem::path share = tree / "share/sqf-app";
  std::filesystem::path work = tree / "work";

  InstalledTree() {
    std::filesystem::create_directories(program.parent_path());
    std::filesystem::create_directory(work);
    // The target's folder has to exist before the copy. copy_file takes the permissions along, so
    // the copy can be executed.
    std::filesystem::copy_file(SQF_APP_TEST_PATH, program);
  }
  FormRun::Setup setup() const {
    // The callback keeps a pointer to this object, so the InstalledTree must outlive the setup and
    // be declared before the run that uses it.
    return FormRun::Setup().without_title_image().in(work).with(
        [this](SessionOptions& options, const std::filesystem::path&) {
          // Starts the copy by its full path instead of the build's own program, so that a search
          // relative to the program leads into this tree.
          options.argv = {program.string()};
        });
  }
};

TEST(E2eTitle, FromTheTreeThatHoldsTheProgramWhenTheCurrentFolderHasNone) {
  InstalledTree installed;
  std::filesystem::create_directories(installed.share);
  std::filesystem::copy_file(SQF_TITLE_IMAGE, installed.share / "SQF-APP.DAT");
  const auto image = read_file(SQF_TITLE_IMAGE);
  ASSERT_TRUE(image);
  FormRun run(installed.setup());
  Session& s = run.session();
  ASSERT_TRUE(run.at_question(1));
  EXPECT_TRUE(shows_title(s, title_cells(*image)));
  ASSERT_TRUE(run.complete(sample_answers()));
  EXPECT_EQ(run.application_file(), application_bytes(sample_answers()));
  // The application is written to the folder the program runs in, not next to the image it loaded.
  EXPECT_FALSE(std::filesystem::exists(installed.share / "SQF-APP.APP"));
}

TEST(E2eTitle, FoundNowhereTheNoteNamesEveryPlaceLookedIn) {
  InstalledTree installed;
  FormRun run(installed.setup());
  Session& s = run.session();
  ASSERT_TRUE(run.ended_with(Exit::with_status(1)));
  EXPECT_EQ(s.row_text(1), "Error executing program!");
  // Paths are resolved first because the temporary folder may be reached through a symbolic link,
  // while the note is compared character by character. The share folder does not exist, and
  // canonical would throw on it, so only the tree is resolved and the rest appended as text.
  const std::string work = std::filesystem::canonical(installed.work).string();
  const std::string share =
      std::filesystem::canonical(installed.tree.path()).string() + "/share/sqf-app";
  EXPECT_EQ(s.stderr_text(), "sqf-app: File not found: SQF-APP.DAT (looked in " + work + ", " +
                                 SQF_TEST_DATA_FOLDER + ", " + share + ")\n");
}

// A folder whose name holds control bytes: the note shows them as \xHH, so that the name
// cannot retitle, clear or colour the terminal after the hand-back.
TEST(E2eTitle, ANameWithControlBytesReachesStandardErrorMadeVisible) {
  TempDir parent;
  // The last two bytes are U+009B in UTF-8, the single-character form of ESC [, so this name
  // covers control codes beyond the ASCII range too.
  const std::filesystem::path folder = parent / "evil\x1b]0;PWNED\a\x1b[2J\x1b[31m\xc2\x9b";
  std::filesystem::create_directory(folder);
  FormRun run(FormRun::Setup().without_title_image().in(folder));
  Session& s = run.session();
  ASSERT_TRUE(run.ended_with(Exit::with_status(1)));
  // Only the parent is resolved by the file system; the folder's own name is spelled out as it
  // must appear, with \a as \x07 and both bytes of U+009B escaped.
  const std::string shown = std::filesystem::canonical(parent.path()).string() +
                            "/evil\\x1b]0;PWNED\\x07\\x1b[2J\\x1b[31m\\xc2\\x9b";
  EXPECT_TRUE(s.stderr_text().starts_with("sqf-app: File not found: SQF-APP.DAT (looked in " +
                                          shown + ", "))
      << s.stderr_text();
  // The start of the note was compared above; these searches cover all of standard error,
  // including what follows the first folder.
  for (const char control : {'\x1b', '\a'})
    EXPECT_EQ(s.stderr_text().find(control), std::string::npos) << s.stderr_text();
  EXPECT_EQ(s.stderr_text().find("\xc2\x9b"), std::string::npos) << s.stderr_text();
}

struct BadImage {
  const char* name;
  std::optional<std::string> content;  // nullopt: no image file
  std::string_view note;               // the start of the line on standard error
  // Makes GoogleTest print a failing case by its name instead of dumping the object's bytes.
  friend void PrintTo(const BadImage& c, std::ostream* out) { *out << c.name; }
};

class E2eBadTitleImage : public ::testing::TestWithParam<BadImage> {};

TEST_P(E2eBadTitleImage, StopsTheRunBeforeTheApplicationFile) {
  const BadImage& c = GetParam();
  FormRun run(FormRun::Setup().without_title_image().with([&](SessionOptions&, const auto& folder) {
    // Without content nothing is written, which leaves the folder without an image for the Missing
    // case.
    if (c.content) write_file(folder / "SQF-APP.DAT", *c.content);
  }));
  Session& s = run.session();
  ASSERT_TRUE(run.ended_with(Exit::with_status(1)));  // no key pressed
  EXPECT_FALSE(s.on_alternate_screen());
  EXPECT_EQ(s.row_text(1), "Error executing program!");
  EXPECT_TRUE(shows_in_colour(s, 1, 1, U"Error executing program!", 7));
  EXPECT_TRUE(rows_blank(s, 2, 43));
  EXPECT_EQ(s.cursor(), (Position{2, 1}));
  EXPECT_FALSE(run.application_file_exists());
  EXPECT_TRUE(s.stderr_text().starts_with(c.note)) << s.stderr_text();
  EXPECT_TRUE(s.stderr_text().ends_with("\n"));
  // Together with the newline at the end, a count of one means the note is exactly one line.
  EXPECT_EQ(std::count(s.stderr_text().begin(), s.stderr_text().end(), '\n'), 1);
  // Searches everything the program sent, so a key prompt that was shown and then cleared would be
  // caught as well.
  EXPECT_EQ(s.output().find("Press any key"), std::string::npos);
  EXPECT_TRUE(run.termios_as_found());
}

// The explicit lengths 3 and 9 keep the zero bytes; without them each string would stop after its
// first byte. The nine-byte image has a full header announcing 2080 bytes, but only two follow.
INSTANTIATE_TEST_SUITE_P(
    Image, E2eBadTitleImage,
    ::testing::Values(
        BadImage{"Missing", std::nullopt, "sqf-app: File not found: SQF-APP.DAT (looked in "},
        BadImage{"ShorterThanItsHeader", std::string("\xFD\x00\xB8", 3), "sqf-app: Bad file mode"},
        BadImage{"ShorterThanItsLength", std::string("\xFD\x00\xB8\x00\x00\x20\x08 \x07", 9),
                 "sqf-app: Bad file mode"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sqf::e2e
