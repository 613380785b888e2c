/*
 * Checks the conversions between ANSI art, text-screen cells and image files, first through the
 * library calls and then through the sqf-image program. Most library tests are tables: a row gives
 * the input and either the cells it must draw or the position and part of the text of the ArtError
 * it must raise. The round trips feed one converter's output to its opposite and compare the
 * result with the start. The ImageTool fixture gives each test a fresh folder and runs the tool
 * there through the shell. Each run replaces the captured output, so it has to be checked before
 * the next one.
 */
#include "tools/ansi_art.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/files.hpp"

namespace sqf {
namespace {

namespace fs = std::filesystem;

using test::read_file;

// A grey-on-black space, which is what a cell holds when no art has written to it. The canvas is
// filled with Cell{}, so this must stay equal to that default.
constexpr Cell blank{' ', 0x07};

// One expected cell. Row and column count from 1, as in the cursor sequences, not from 0 as in the
// vector.
struct Placed {
  int row;
  int column;
  Cell cell;
};

// Turns a 1-based position into an index: row 2, column 1 is (2 - 1) * 80 + 0 = 80. The checked
// at() throws for a position past the last row drawn.
const Cell& at(const std::vector<Cell>& cells, int row, int column) {
  return cells.at(static_cast<std::size_t>((row - 1) * art_columns + (column - 1)));
}

struct DrawCase {
  const char* label;
  // A std::string, because art may contain NUL bytes, as the case with codes 1, 0 and 9 does.
  std::string art;
  int rows;
  // Only the positions worth a look; the rest of the canvas is checked by its size alone.
  std::vector<Placed> cells;
};

TEST(AnsiToCells, DrawsTextColoursAndCursorMoves) {
  // Fills a row exactly and leaves a wrap pending. The cases built on it tell a wrap made by an
  // 81st character from a line end, which must not add a second row.
  const std::string full_row(80, 'x');
  // An attribute is the blink bit, three background bits and four foreground bits. ESC[5;33;42m
  // gives 80h for blink, 20h for 42 and 06h for 33, so A6h; after ESC[25m the blink bit goes and
  // 26h is left. In the cursor cases, "A" leaves the cursor in column 2, so forward 3 puts "B" in
  // column 5.
  const DrawCase cases[] = {
      {"plain text on a blank canvas", "AB", 1, {{1, 1, {'A', 0x07}}, {1, 3, blank}}},
      {"red on blue", "\x1b[31;44mX", 1, {{1, 1, {'X', 0x14}}}},
      {"bold is the bright foreground until 22",
       "\x1b[1;34mX\x1b[22mY",
       1,
       {{1, 1, {'X', 0x09}}, {1, 2, {'Y', 0x01}}}},
      {"90-97 are bright colours, bold or not",
       "\x1b[92mX\x1b[1;92mY\x1b[22mZ",
       1,
       {{1, 1, {'X', 0x0A}}, {1, 2, {'Y', 0x0A}}, {1, 3, {'Z', 0x0A}}}},
      {"blink is bit 7 until 25",
       "\x1b[5;33;42mX\x1b[25mY",
       1,
       {{1, 1, {'X', 0xA6}}, {1, 2, {'Y', 0x26}}}},
      {"0, an empty SGR, 39 and 49 reset",
       "\x1b[1;5;31;42mA\x1b[0mB\x1b[1;31;42m\x1b[mC\x1b[31;42m\x1b[39mD\x1b[49mE",
       1,
       {{1, 2, {'B', 0x07}}, {1, 3, {'C', 0x07}}, {1, 4, {'D', 0x27}}, {1, 5, {'E', 0x07}}}},
      {"colours survive a line end",
       "\x1b[1;36mA\r\nB",
       2,
       {{1, 1, {'A', 0x0B}}, {2, 1, {'B', 0x0B}}}},
      {"cursor forward skips cells, 1 by default",
       "A\x1b[3CB\x1b[CC",
       1,
       {{1, 2, blank}, {1, 4, blank}, {1, 5, {'B', 0x07}}, {1, 7, {'C', 0x07}}}},
      {"cursor forward stops at column 80", "\x1b[200CX", 1, {{1, 80, {'X', 0x07}}}},
      {"CR LF, LF and CR",
       "A\r\nB\nCD\rE",
       3,
       {{2, 1, {'B', 0x07}}, {3, 1, {'E', 0x07}}, {3, 2, {'D', 0x07}}}},
      {"the 81st character starts the next row",
       full_row + "y",
       2,
       {{1, 80, {'x', 0x07}}, {2, 1, {'y', 0x07}}}},
      {"a line end after a full row makes no blank row",
       full_row + "\r\ny" + "\r\n" + full_row + "\nz",
       4,
       {{2, 1, {'y', 0x07}}, {4, 1, {'z', 0x07}}}},
      {"cursor up, back and position",
       "ABC\x1b[2DZ\r\n\r\n\x1b[2AY\x1b[3;5HQ\x1b[fP",
       3,
       {{1, 1, {'P', 0x07}}, {1, 2, {'Z', 0x07}}, {3, 5, {'Q', 0x07}}}},
      {"cursor down keeps the column", "AB\x1b[2BC", 3, {{3, 3, {'C', 0x07}}}},
      {"save and restore the cursor", "A\x1b[sBB\x1b[uC", 1, {{1, 2, {'C', 0x07}}}},
      {"ESC[2J wipes the canvas and homes",
       "AAA\r\nA\x1b[2JB",
       1,
       {{1, 1, {'B', 0x07}}, {1, 2, blank}}},
      {"trailing line ends add no rows", "A\r\n\r\n", 1, {{1, 1, {'A', 0x07}}}},
      {"leading line ends do", "\r\n\r\nA", 3, {{1, 1, blank}, {3, 1, {'A', 0x07}}}},
      {"SUB ends the art", "A\x1a\x1b[junk", 1, {{1, 2, blank}}},
      {"other control codes are glyphs",
       std::string("\x01\x00\x09", 3),
       1,
       {{1, 1, {0x01, 0x07}}, {1, 2, {0x00, 0x07}}, {1, 3, {0x09, 0x07}}}},
      {"wrap mode on is accepted", "\x1b[?7hA", 1, {{1, 1, {'A', 0x07}}}},
      {"an empty art has no rows", "", 0, {}},
  };
  for (const DrawCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<Cell> cells = ansi_to_cells(c.art, Glyphs::cp437);
    // A wrong height ends the test here, before at() is asked for rows that do not exist.
    ASSERT_EQ(cells.size(), static_cast<std::size_t>(c.rows * art_columns));
    for (const Placed& p : c.cells)
      EXPECT_EQ(at(cells, p.row, p.column), p.cell) << "row " << p.row << ", column " << p.column;
  }
}

TEST(AnsiToCells, FortyThreeRowsFitAndTheFortyFourthIsRefused) {
  std::string art;
  // The last of these line ends takes the cursor to row 44. That is allowed, since a row counts
  // only once a cell is written in it.
  for (int row = 0; row < 43; ++row) art += "\x1b[1;33m#\r\n";
  EXPECT_EQ(ansi_to_cells(art, Glyphs::cp437).size(), 43u * art_columns);
  try {
    // A space is a cell like any other, so the first of the two is refused, at column 1, before
    // the X is reached.
    ansi_to_cells(art + "  X", Glyphs::cp437);
    FAIL() << "row 44 accepted";
  } catch (const ArtError& error) {
    EXPECT_EQ(error.line(), 44);
    EXPECT_EQ(error.column(), 1);
    EXPECT_NE(std::string(error.what()).find("row 44"), std::string::npos) << error.what();
  }
}

TEST(AnsiToCells, RefusesWhatItCannotDrawNamingLineAndColumn) {
  // A position is that of the first byte of the refused sequence or character, and the bytes of
  // earlier sequences count as columns. The move in ESC[44;1H is accepted; the X after its seven
  // bytes is what fails, hence column 8. A broken sequence is shown up to the byte that broke it,
  // so 01h after ESC[5 appears as <01>.
  const struct {
    std::string art;
    int line;
    int column;
    const char* says;
  } cases[] = {
      {"AB\r\n  \x1b[6n", 2, 3, "unsupported escape sequence: ESC[6n"},
      {"\x1b[0;101mX", 1, 1, "colour code 101"},
      {"\x1b[7m", 1, 1, "colour code 7"},
      {"A\x1bXB", 1, 2, "ESC not followed by ["},
      {"\r\n\r\nok\x1b[1;3", 3, 3, "cut off"},
      {"\x1b", 1, 1, "cut off"},
      {"\x1b[?25l", 1, 1, "unsupported escape sequence"},
      {"\x1b[?7l", 1, 1, "unsupported escape sequence"},
      {"\x1b[>5C", 1, 1, "unsupported escape sequence"},
      {"\x1b[1:2m", 1, 1, "unsupported parameter"},
      {"\x1b[2;3C", 1, 1, "too many parameters"},
      {"\x1b[J", 1, 1, "ESC[2J"},
      {"\x1b[44;1HX", 1, 8, "row 44"},
      {"\x1b[5\x01m", 1, 1, "ESC[5<01>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.art);
    try {
      ansi_to_cells(c.art, Glyphs::cp437);
      // ADD_FAILURE records the failure and goes on, so the remaining rows of the table still run.
      ADD_FAILURE() << "accepted";
    } catch (const ArtError& error) {
      EXPECT_EQ(error.line(), c.line);
      EXPECT_EQ(error.column(), c.column);
      EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
    }
  }
}

// A SAUCE record as editors append it: 128 bytes from "SAUCE00", the comment count at 104.
std::string sauce_record(int comments) {
  std::string record = "SAUCE00";
  record += "Silver Quill Federation            ";  // title: 35 bytes
  record.resize(128, '\x1b');  // bytes that would break the art if they were read as art
  // Set after the resize, which fills byte 104 with ESC as well.
  record[104] = static_cast<char>(comments);
  return record;
}

TEST(StripSauce, RemovesTheRecordItsCommentsAndTheEndOfFileByte) {
  const std::string art = "\x1b[1;37mSQF\r\n";
  const std::string comment = "COMNT" + std::string(64, '\x1b');
  // The art is 12 bytes. One comment makes a block of 5 + 64 = 69 bytes, which is removed before
  // the 0x1A in front of it. A count of 3 would need 5 + 192 = 197 bytes where only 13 precede the
  // record, so just the record and the 0x1A go. "SAUCE00" alone is shorter than a record and
  // stays.
  const struct {
    const char* label;
    std::string file;
    std::string art;
  } cases[] = {
      {"no record", art, art},
      {"record after 0x1A", art + '\x1a' + sauce_record(0), art},
      {"record without 0x1A", art + sauce_record(0), art},
      {"record with a comment", art + '\x1a' + comment + sauce_record(1), art},
      {"a short file", "SAUCE00", "SAUCE00"},
      {"a comment count without its block", art + '\x1a' + sauce_record(3), art},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(strip_sauce(c.file), c.art);
  }
}

// Every code that ANSI art can carry, in every attribute, and a blank last row.
std::vector<Cell> sample_cells() {
  // The fourth row keeps the default cells. It must come back from the round trip because it is
  // written as 80 spaces; bare line ends would add no row.
  std::vector<Cell> cells(4 * art_columns);
  int code = 0;
  // The inner loop passes over the four codes that cells_to_ansi refuses in code page 437. It is a
  // loop and not an if because 1Ah and 1Bh are neighbours: after 19h both are skipped and 1Ch
  // comes next.
  for (std::size_t i = 0; i < 3 * art_columns; ++i) {
    while (code == '\n' || code == '\r' || code == 0x1A || code == 0x1B) code = (code + 1) % 256;
    // Neighbouring cells differ in attribute, so the writer has to change colours from cell to
    // cell.
    cells[i] = {static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(i * 7 % 256)};
    code = (code + 1) % 256;
  }
  return cells;
}

TEST(RoundTrip, ImageToAnsiAndBackGivesTheSameImage) {
  const std::vector<Cell> cells = sample_cells();
  const std::string image = cells_to_image(cells);
  ASSERT_EQ(image.size(), 7u + 2 * cells.size());
  // Marker FDh, then segment B800h, offset 0 and the length, low byte first: 320 cells of 2 bytes
  // are 640 = 0280h, stored as 80 02. The explicit 7 keeps the literal from ending at its first
  // NUL.
  EXPECT_EQ(image.substr(0, 7), std::string("\xFD\x00\xB8\x00\x00\x80\x02", 7));
  EXPECT_EQ(image_to_cells(image), cells);
  // Bytes behind the announced length are ignored.
  EXPECT_EQ(image_to_cells(image + "\x1a trailing"), cells);
  const std::string ansi = cells_to_ansi(image_to_cells(image), Glyphs::cp437);
  EXPECT_EQ(cells_to_image(ansi_to_cells(ansi, Glyphs::cp437)), image);
}

TEST(CellsToAnsi, Utf8IsForATerminal) {
  std::vector<Cell> cells(2 * art_columns, blank);
  cells[0] = {0xDB, 0x0C};   // full block
  // Index 81 is row 2, column 2, so this colour change happens in the middle of a row.
  cells[81] = {0xB0, 0x17};  // light shade
  const std::string ansi = cells_to_ansi(cells, Glyphs::utf8);
  // 0Ch is the bright bit plus colour 4, written as 1 and 31. In 17h the foreground is the default
  // 7 and is left out, while background 1 becomes 44.
  EXPECT_NE(ansi.find("\x1b[0;1;31m\u2588"), std::string::npos) << "light red";
  EXPECT_NE(ansi.find("\x1b[0;44m\u2591"), std::string::npos) << "grey on blue";
  EXPECT_EQ(ansi.find('\r'), std::string::npos);
  EXPECT_EQ(std::count(ansi.begin(), ansi.end(), '\n'), 2);
  EXPECT_EQ(ansi.substr(ansi.size() - 5), "\x1b[0m\n") << "each row ends reset";
}

// What to-ansi writes for a terminal reads back as the same cells: every code 1-255 has a
// glyph of its own, the controls of ANSI art (LF, CR, SUB, ESC) included.
TEST(AnsiToCells, Utf8ReadsBackEveryCodeFromItsGlyph) {
  // Cell 0 stays blank so that index and code agree, and four rows give 320 places for indices up
  // to 255. The factor 5 is odd, so no two codes share an attribute and a swapped cell cannot pass
  // unnoticed.
  std::vector<Cell> cells(4 * art_columns, blank);
  for (int code = 1; code <= 255; ++code)
    cells[static_cast<std::size_t>(code)] = {static_cast<std::uint8_t>(code),
                                             static_cast<std::uint8_t>(code * 5 % 256)};
  EXPECT_EQ(ansi_to_cells(cells_to_ansi(cells, Glyphs::utf8), Glyphs::utf8), cells);
  // Code 0 shows as a blank, and a blank is 32.
  cells[0] = {0, 0x07};
  EXPECT_EQ(at(ansi_to_cells(cells_to_ansi(cells, Glyphs::utf8), Glyphs::utf8), 1, 1), blank);
}

TEST(AnsiToCells, Utf8RefusesWhatIsNotUtf8OrHasNoGlyph) {
  // The two block glyphs before DBh take six bytes but two columns. ESC[31m12 is seven characters,
  // so the euro sign stands in column 8. A malformed character is named by its first byte, even
  // when a later byte is at fault.
  const struct {
    std::string art;
    int line;
    int column;  // in characters
    const char* says;
  } cases[] = {
      {"ab\r\n\u2588\u2591\xDB", 2, 3,
       "not UTF-8 text (byte DBh); art in code page 437 needs --cp437"},
      {"\xC0\x80", 1, 1, "byte C0h"},          // an overlong NUL
      {"x\xED\xA0\x80", 1, 2, "byte EDh"},     // a surrogate
      {"\xE2\x96", 1, 1, "byte E2h"},          // cut off at the end
      {"\xE2\x96x", 1, 1, "byte E2h"},         // cut off by an ASCII byte
      {"\x80", 1, 1, "byte 80h"},              // a continuation byte alone
      {"\xF4\x90\x80\x80", 1, 1, "byte F4h"},  // past U+10FFFF
      {"\x1b[31m12\u20AC", 1, 8, "U+20AC has no code page 437 glyph"},
      {"\u263A\U0001F600", 1, 2, "U+1F600 has no code page 437 glyph"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.art);
    try {
      ansi_to_cells(c.art, Glyphs::utf8);
      ADD_FAILURE() << "accepted";
    } catch (const ArtError& error) {
      EXPECT_EQ(error.line(), c.line);
      EXPECT_EQ(error.column(), c.column);
      EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
    }
  }
}

TEST(CellsToAnsi, Cp437RefusesControlCodesItCannotWrite) {
  std::vector<Cell> cells(art_columns, blank);
  // Index 41 is column 42. Here the error gives the place in the grid, as there is no text input
  // to point into.
  cells[41] = {0x1B, 0x07};
  try {
    cells_to_ansi(cells, Glyphs::cp437);
    FAIL() << "ESC written as a glyph";
  } catch (const ArtError& error) {
    EXPECT_EQ(error.line(), 1);
    EXPECT_EQ(error.column(), 42);
  }
}

TEST(ImageToCells, RefusesWhatIsNotAWholeRowTextImage) {
  const std::string row(160, 'x');
  // Each full-length case differs from a valid header in one field, so only the intended check can
  // fire. 0050h is 80 bytes, half a row. 0140h is 320 bytes, two whole rows, so it passes the row
  // check and fails on the 160 bytes present.
  const struct {
    std::string image;
    const char* says;
  } cases[] = {
      {std::string("\xFD\x00\xB8", 3), "7-byte"},
      {std::string("\xFE\x00\xB8\x00\x00\xA0\x00", 7) + row, "first byte is FEh"},
      {std::string("\xFD\x00\xA0\x00\x00\xA0\x00", 7) + row, "segment B800h"},
      {std::string("\xFD\x00\xB8\x02\x00\xA0\x00", 7) + row, "offset 0"},
      {std::string("\xFD\x00\xB8\x00\x00\x50\x00", 7) + row, "whole number"},
      {std::string("\xFD\x00\xB8\x00\x00\x40\x01", 7) + row, "announces 320 bytes but holds 160"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    try {
      image_to_cells(c.image);
      ADD_FAILURE() << "accepted";
    } catch (const ArtError& error) {
      EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
    }
  }
}

TEST(TitleArt, IsThirteenRowsWithItsSauceRecord) {
  // A missing file becomes an empty string, and the size assertion then stops the test before the
  // subtraction below could wrap round.
  const std::string file = read_file(fs::path(SQF_SOURCE_DIR) / "assets/title.ans").value_or("");
  ASSERT_GE(file.size(), 128u);
  const std::string record = file.substr(file.size() - 128);
  EXPECT_EQ(record.substr(0, 7 + 23), "SAUCE00Silver Quill Federation");
  EXPECT_EQ(ansi_to_cells(strip_sauce(file), Glyphs::cp437).size(), 13u * art_columns);
}

// The sqf-image program: its messages, its exit status and its output file.
class ImageTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in the buffer it is given, so it needs a writable string. folder_
    // is set only once that has worked, because TearDown deletes it with all its contents.
    std::string folder = (fs::temp_directory_path() / "ansi-art-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    folder_ = folder;
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Runs a shell command line in which "sqf-image" is the tool and returns the exit status
  // of its last command; standard output and error land in `out_` and `errors_`.
  int run(const std::string& command_line) {
    std::string command = command_line;
    for (std::size_t at = command.find("sqf-image"); at != std::string::npos;
         at = command.find("sqf-image", at + 1)) {
      command.replace(at, 9, SQF_IMAGE_TOOL);
      // Moves to the last character of the inserted path, so the next search starts behind it. A
      // tool path that itself contains "sqf-image" would otherwise be replaced again without end.
      at += std::string_view(SQF_IMAGE_TOOL).size() - 1;
    }
    const fs::path out = folder_ / "out.txt";
    const fs::path errors = folder_ / "errors.txt";
    // The parentheses make the redirections cover a whole chain or pipeline. The cd lets commands
    // use bare file names, which the tool's messages then repeat.
    command = "cd " + folder_.string() + " && (" + command + ") >" + out.string() + " 2>" +
              errors.string();
    const int status = std::system(command.c_str());
    out_ = read_file(out).value_or("");
    errors_ = read_file(errors).value_or("");
    // Removed at once, so tests that look into the folder do not find the capture files.
    fs::remove(out);
    fs::remove(errors);
    // std::system returns a wait status, not an exit status. -1 matches no status expected here
    // and marks a shell that did not exit normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void write(const std::string& name, const std::string& bytes) {
    test::write_file(folder_ / name, bytes);
  }
  // A missing file reads as an empty string, so the exit status has to be checked first.
  std::string read(const std::string& name) const { return read_file(folder_ / name).value_or(""); }

  fs::path folder_;
  std::string out_;
  std::string errors_;
};

TEST_F(ImageTool, ConvertsBothWays) {
  const std::string art = "\x1b[1;31m\xDB\xB2\xB1\xB0\x1b[0m SQF\r\n\x1b[5C\x1b[44;93m!";
  write("art.ans", art + '\x1a' + sauce_record(0));
  ASSERT_EQ(run("sqf-image to-image --cp437 art.ans art.dat"), 0) << errors_;
  const std::string image = read("art.dat");
  // The expected cells come from the art without its SAUCE record, so this also shows that the
  // tool strips it.
  EXPECT_EQ(image_to_cells(image), ansi_to_cells(art, Glyphs::cp437));
  ASSERT_EQ(run("sqf-image to-ansi --cp437 art.dat back.ans"), 0) << errors_;
  // The option comes after the file names here, a position the tool must accept too.
  ASSERT_EQ(run("sqf-image to-image back.ans back.dat --cp437"), 0) << errors_;
  EXPECT_EQ(read("back.dat"), image);
  ASSERT_EQ(run("sqf-image to-ansi art.dat view.ans"), 0) << errors_;
  // The four glyphs stand side by side because their cells share attribute 0Ch, so no colour
  // sequence comes between them.
  EXPECT_NE(read("view.ans").find("\u2588\u2593\u2592\u2591"), std::string::npos);
  ASSERT_EQ(run("sqf-image to-image view.ans view.dat"), 0) << errors_;
  EXPECT_EQ(read("view.dat"), image);
}

// The shipped title, through files and through pipes, with and without --cp437.
TEST_F(ImageTool, ShippedTitleRoundTripsByteForByte) {
  const std::string title = read_file(SQF_TITLE_IMAGE).value_or("");
  ASSERT_GT(title.size(), 7u);
  // run() changes to the test folder first, so this path has to be absolute to be found.
  const std::string image = std::string(SQF_TITLE_IMAGE);
  ASSERT_EQ(run("sqf-image to-ansi " + image + " t.ans && sqf-image to-image t.ans back.dat"), 0)
      << errors_;
  EXPECT_EQ(read("back.dat"), title);
  ASSERT_EQ(run("sqf-image to-ansi --cp437 " + image + " c.ans && sqf-image to-image --cp437 " +
                "c.ans back437.dat"),
            0)
      << errors_;
  EXPECT_EQ(read("back437.dat"), title);
  // The status of a pipeline is that of its last command. The comparison of out_ is what shows
  // that to-ansi delivered the whole title.
  ASSERT_EQ(run("sqf-image to-ansi - - <" + image + " | sqf-image to-image - -"), 0) << errors_;
  EXPECT_EQ(out_, title);
}

TEST_F(ImageTool, BadInputIsAMessageAndStatus1) {
  // The colour sequence takes 7 columns and "SQF " 4, so the first DBh is in column 12. It could
  // lead a two-byte character, but the DBh behind it is no continuation byte.
  write("cp437.ans", "\x1b[1;31mSQF \xDB\xDB\r\n");
  write("euro.ans", "5 \u20AC\n");
  write("empty.ans", "");
  // Not an empty file, but no cell is written, so the art has zero rows.
  write("nothing.ans", "\x1b[0m\x1b[2J");
  // Eight bytes, enough to pass the check for a 7-byte header and be refused for the first byte.
  write("art.dat", "\x1b[0mSQF\n");
  write("image.dat", cells_to_image(std::vector<Cell>(art_columns, blank)));
  fs::create_directory(folder_ / "folder");
  const struct {
    std::string command;
    std::string says;
  } cases[] = {
      {"to-image cp437.ans x",
       "cp437.ans:1:12: not UTF-8 text (byte DBh); art in code page 437 needs --cp437"},
      {"to-image euro.ans x", "euro.ans:1:3: U+20AC has no code page 437 glyph"},
      {"to-image image.dat x", "image.dat: is a title image already"},
      {"to-image --cp437 image.dat x", "image.dat: is a title image already"},
      {"to-image nothing.ans x", "nothing.ans: the art draws nothing"},
      {"to-image empty.ans x", "empty.ans: is empty"},
      {"to-ansi empty.ans x", "empty.ans: is empty"},
      {"to-image - x </dev/null", "standard input: is empty"},
      {"to-ansi - x </dev/null", "standard input: is empty"},
      {"to-image folder x", "folder: is a folder, not a file"},
      {"to-ansi folder x", "folder: is a folder, not a file"},
      {"to-ansi . x", ".: is a folder, not a file"},
      {"to-image missing.ans x", "cannot open missing.ans: No such file or directory"},
      {"to-ansi missing.dat x", "cannot open missing.dat: No such file or directory"},
      {"to-ansi art.dat x", "art.dat: not an image file: the first byte is 1Bh, not FDh"},
      {"to-ansi - x <art.dat", "standard input: not an image file"},
      {"to-image --cp437 cp437.ans folder", "cannot write folder: Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(run("sqf-image " + c.command), 1);
    EXPECT_TRUE(errors_.starts_with("sqf-image: " + c.says)) << errors_;
    EXPECT_TRUE(errors_.ends_with("\n")) << errors_;
    EXPECT_EQ(std::count(errors_.begin(), errors_.end(), '\n'), 1) << errors_;
    // The folder serves the whole table, so an x left by one case would make the later ones fail
    // as well.
    EXPECT_FALSE(fs::exists(folder_ / "x"));
  }
}

TEST_F(ImageTool, RefusedInputLeavesTheOutputAlone) {
  write("bad.ans", "fine\r\nbut \x1b[6n here");
  write("old.dat", "old image");
  EXPECT_EQ(run("sqf-image to-image bad.ans old.dat"), 1);
  // "but " fills four columns of the second line, so the ESC is at 2:5.
  EXPECT_EQ(errors_, "sqf-image: bad.ans:2:5: unsupported escape sequence: ESC[6n\n");
  EXPECT_EQ(read("old.dat"), "old image");
  EXPECT_EQ(run("sqf-image to-image bad.ans new.dat"), 1);
  EXPECT_FALSE(fs::exists(folder_ / "new.dat"));
  // Nothing but the inputs and the old output: no temporary left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 2);
}

TEST_F(ImageTool, HelpAndVersionOnStandardOutput) {
  for (const char* command : {"sqf-image --help", "sqf-image to-image --help"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(run(command), 0);
    EXPECT_TRUE(out_.starts_with("Usage: sqf-image to-image [--cp437] IN OUT\n")) << out_;
    EXPECT_NE(out_.find("--cp437"), std::string::npos);
    EXPECT_EQ(errors_, "");
  }
  EXPECT_EQ(run("sqf-image --version"), 0);
  EXPECT_EQ(out_, "sqf-image " SQF_VERSION "\n");
  EXPECT_EQ(errors_, "");
}

TEST_F(ImageTool, UsageMistakesAreStatus2) {
  write("art.ans", "SQF\n");
  // Status 2 means that the command line itself is wrong, while status 1 is for input or files
  // that fail. "-h" is no short form of --help and is taken for a command name.
  const struct {
    const char* arguments;
    const char* says;
  } cases[] = {
      {"", "sqf-image: no command given"},
      {"convert art.ans x", "sqf-image: unknown command 'convert'"},
      {"to-image art.ans", "sqf-image: to-image takes an input and an output"},
      {"to-ansi a b c", "sqf-image: to-ansi takes an input and an output"},
      {"to-image --utf8 art.ans x", "sqf-image: unknown option '--utf8'"},
      {"-h", "sqf-image: unknown command '-h'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(run(std::string("sqf-image ") + c.arguments), 2);
    EXPECT_TRUE(errors_.starts_with(std::string(c.says) + "\nUsage: sqf-image")) << errors_;
    EXPECT_EQ(out_, "");
    EXPECT_FALSE(fs::exists(folder_ / "x"));
  }
}

}  // namespace
}  // namespace sqf
