/*
 * Exercises appending to numbered files: where writing starts in an existing file, when buffered
 * bytes reach the disk, what closing and abandoning leave behind, and which error number a refused
 * call raises. The fixture gives each test a fresh current folder and one Files object, so
 * relative names stay inside that folder. Names are folded to upper case on opening, which is why
 * a test may open "old.txt" and read back "OLD.TXT". Contents are mostly compared after a close,
 * since up to 512 bytes can still sit in the buffer before it. Where an error is expected,
 * raised() turns the outcome into a number, with 0 for no error.
 */
#include "files/files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "errors/errors.hpp"
#include "files/files_fixture.hpp"

namespace sqf {
namespace {

using namespace files_test;

TEST_F(FilesTest, ResolveNameFoldsLettersOnlyAndAddsTheCurrentFolder) {
  const std::string here = fs::current_path().string();
  struct Case {
    std::string name, resolved;
  };
  // The current folder goes in front exactly as it is, while an absolute name is folded along its
  // whole path. The bytes 0x84 and 0xE1 and the braces, which follow 'z' in ASCII, must come
  // through unchanged. "./" and doubled slashes collapse, but a trailing slash is kept.
  const Case cases[] = {
      {"sqf-app.app", here + "/SQF-APP.APP"},
      {"/var/tmp/Mixed.Txt", "/VAR/TMP/MIXED.TXT"},
      {"\x84x\xE1-{z}", here + "/\x84X\xE1-{Z}"},
      {"./sub//a.b", here + "/SUB/A.B"},
      {"sub/", here + "/SUB/"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_name(c.name), c.resolved) << c.name;
}

// Where an existing file is continued: at its first 0x1A among the last 128 bytes, or at its
// end; the file is never shortened.
TEST_F(FilesTest, WritePositionOfAnExistingFile) {
  // Marks overwrite bytes in place, so the size stays as given. The pattern runs from 'a' to 'w'
  // and so never holds 0x1A by itself.
  auto with_marks = [](std::size_t size, std::vector<std::size_t> marks) {
    std::string bytes = pattern_bytes(size);
    for (std::size_t at : marks) bytes[at] = marker;
    return bytes;
  };
  struct Case {
    const char* what;
    std::string old_bytes;
    std::size_t position;
  };
  // For 300 bytes the window starts at 300 - 128 = 172: a mark at 172 counts, one at 171 does not.
  // A file shorter than 128 bytes is searched from its first byte.
  const Case cases[] = {
      {"empty file", "", 0},
      {"300 bytes, no marker", with_marks(300, {}), 300},
      {"marker as last byte", with_marks(300, {299}), 299},
      {"markers at 200 and 299", with_marks(300, {200, 299}), 200},
      {"only marker at 100, outside the window", with_marks(300, {100}), 300},
      {"marker on the first byte of the window", with_marks(300, {172}), 172},
      {"marker just before the window", with_marks(300, {171}), 300},
      {"50 bytes, marker at 10", with_marks(50, {10}), 10},
      {"marker on the first byte of a short file", with_marks(5, {0}), 0},
  };
  const std::string added = "0123456789";
  for (const auto& c : cases) {
    write_file("OLD.TXT", c.old_bytes);
    files_.open_append("old.txt", 1);
    files_.write_text(1, added);
    files_.close_files({1});
    std::string expected = c.old_bytes;
    // The file grows only when the text runs past its old end. With marks at 200 and 299 the ten
    // bytes replace 200 to 209, and the size stays 300 with the second mark intact; with the mark
    // at 299 alone the size becomes 309.
    expected.resize(std::max(expected.size(), c.position + added.size()));
    expected.replace(c.position, added.size(), added);
    EXPECT_EQ(read_file("OLD.TXT"), expected) << c.what;
  }
}

// The mark is overwritten by the first bytes stored, not removed by opening, so an opening without
// writes must leave it in place.
TEST_F(FilesTest, MarkerAtTheEndStaysWhenNothingIsWritten) {
  const std::string old_bytes = pattern_bytes(40) + marker;
  write_file("OLD.TXT", old_bytes);
  files_.open_append("OLD.TXT", 3);
  files_.close_files({3});
  EXPECT_EQ(read_file("OLD.TXT"), old_bytes);
}

TEST_F(FilesTest, NewFileIsCreatedEmptyAtOnceWithUpperCaseName) {
  files_.open_append("new.app", 1);
  EXPECT_TRUE(fs::exists("NEW.APP"));
  EXPECT_FALSE(fs::exists("new.app"));
  files_.close_files({1});
  EXPECT_EQ(fs::file_size("NEW.APP"), 0u);
  // The mask can be read only by setting it, so it is set to 0 and put back at once. With a mask
  // of 022 the expected mode is 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(fs::status("NEW.APP").permissions(), static_cast<fs::perms>(0666 & ~mask));
}

TEST_F(FilesTest, BytesReachTheFileInWholeBlocksAndAtClose) {
  const std::string text = pattern_bytes(1200);
  files_.open_append("BLOCKS.TXT", 1);
  for (std::size_t i = 0; i < 512; ++i) files_.write_text(1, text.substr(i, 1));
  // A full buffer is not yet written: 512 bytes wait until one more arrives.
  EXPECT_EQ(read_file("BLOCKS.TXT"), "");
  files_.write_line(1, "");  // its CR, byte 513, pushes the first block out
  EXPECT_EQ(read_file("BLOCKS.TXT"), text.substr(0, 512));
  // CR and LF are already buffered, so 602 bytes are pending: 512 go out and 90 wait for the
  // close.
  files_.write_text(1, text.substr(512, 600));  // one more whole block
  EXPECT_EQ(read_file("BLOCKS.TXT").value_or("").size(), 1024u);
  files_.close_files({1});
  EXPECT_EQ(read_file("BLOCKS.TXT"), text.substr(0, 512) + "\r\n" + text.substr(512, 600));
}

TEST_F(FilesTest, TextIsWrittenByteForByteWithCrLfOnlyFromWriteLine) {
  files_.open_append("TEXT.TXT", 1);
  files_.write_text(1, "");
  files_.write_line(1, "");
  for (int i = 0; i < 80; ++i) files_.write_text(1, "\xC4");
  files_.write_line(1, "Board Information");
  // The explicit length keeps the bytes after the NUL. A 0x1A inside written text is plain data
  // and does not end it.
  files_.write_text(1, std::string("a\x1A\0\xFF\n", 5));
  files_.write_line(1, "  ");
  files_.close_files({1});
  EXPECT_EQ(read_file("TEXT.TXT"), "\r\n" + std::string(80, '\xC4') + "Board Information\r\n" +
                                       std::string("a\x1A\0\xFF\n", 5) + "  \r\n");
}

TEST_F(FilesTest, AClosedNumberMayBeOpenedAgain) {
  files_.open_append("AGAIN.TXT", 7);
  files_.write_line(7, "one");
  files_.close_files({7});
  EXPECT_FALSE(files_.is_open(7));
  EXPECT_EQ(raised([&] { files_.write_text(7, "x"); }), err::bad_file_name_or_number);
  files_.open_append("AGAIN.TXT", 7);
  files_.write_line(7, "two");
  files_.close_files();
  EXPECT_EQ(read_file("AGAIN.TXT"), "one\r\ntwo\r\n");
}

TEST_F(FilesTest, BadNumbersAndNamesFailWith52AndWriteNothing) {
  files_.open_append("ONE.TXT", 1);
  struct Case {
    const char* what;
    std::function<void()> operation;
  };
  // The name with NUL needs its length of 10, or it would be cut to "X.TXT" before the call. That
  // shortened name is also what a careless open would create, so the check for X.TXT below covers
  // this case too.
  const Case cases[] = {
      {"open 0", [&] { files_.open_append("X.TXT", 0); }},
      {"open 256", [&] { files_.open_append("X.TXT", 256); }},
      {"open -1", [&] { files_.open_append("X.TXT", -1); }},
      {"open a name with NUL", [&] { files_.open_append(std::string("X.TXT\0.BAK", 10), 2); }},
      {"write_text 0", [&] { files_.write_text(0, "x"); }},
      {"write_text 256", [&] { files_.write_text(256, "x"); }},
      {"write_text not open", [&] { files_.write_text(2, "x"); }},
      {"write_line not open", [&] { files_.write_line(255, ""); }},
  };
  for (const auto& c : cases)
    EXPECT_EQ(raised(c.operation), err::bad_file_name_or_number) << c.what;
  EXPECT_FALSE(fs::exists("X.TXT"));
  files_.close_files();
  EXPECT_TRUE(fs::exists("ONE.TXT"));
  EXPECT_EQ(read_file("ONE.TXT"), "");
}

TEST_F(FilesTest, ClosingNumbersThatAreNotOpenIsPassedOver) {
  files_.open_append("A.TXT", 4);
  files_.write_text(4, "kept");
  // Number 4 is listed twice, so its second turn finds it already closed. Numbers outside 1 to 255
  // are skipped here, although writing to them raises 52.
  EXPECT_EQ(raised([&] { files_.close_files({0, 9, 4, 256, 4, -3}); }), 0);
  EXPECT_EQ(raised([&] { files_.close_files({4}); }), 0);
  EXPECT_EQ(raised([&] { files_.close_files(); }), 0);
  EXPECT_EQ(read_file("A.TXT"), "kept");
}

TEST_F(FilesTest, CloseWithoutNumbersClosesEveryFile) {
  for (int number : {1, 100, 255}) {
    files_.open_append("F" + std::to_string(number), number);
    files_.write_text(number, std::to_string(number));
  }
  files_.close_files();
  for (int number : {1, 100, 255}) {
    EXPECT_FALSE(files_.is_open(number));
    EXPECT_EQ(read_file("F" + std::to_string(number)), std::to_string(number));
  }
}

TEST_F(FilesTest, SecondOpenOfAnOpenFileOrNumberFailsWith55) {
  files_.open_append("SQF-APP.APP", 1);
  files_.write_text(1, "first");
  struct Case {
    const char* name;
    int number;
  };
  // The first four rows reach the same file through different spellings. The last has a new name
  // but a number in use, and must be refused before OTHER.TXT is created.
  const Case cases[] = {
      {"SQF-APP.APP", 1},   {"SQF-APP.APP", 2}, {"sqf-app.app", 3},
      {"./Sqf-App.app", 4}, {"OTHER.TXT", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(raised([&] { files_.open_append(c.name, c.number); }), err::file_already_open)
        << c.name << " under " << c.number;
  }
  EXPECT_FALSE(fs::exists("OTHER.TXT"));
  for (int number : {2, 3, 4}) EXPECT_FALSE(files_.is_open(number));
  // The refused openings must leave the first entry usable, with its buffered text and position
  // unchanged.
  files_.write_text(1, " still open");
  files_.close_files();
  EXPECT_EQ(read_file("SQF-APP.APP"), "first still open");
}

// The inner scope ends the object's life before the file is read, with no close_files call to do
// the writing.
TEST_F(FilesTest, DestructorWritesWhatIsStillOpen) {
  {
    Files local;
    local.open_append("LEFT.TXT", 9);
    local.write_line(9, "left open");
  }
  EXPECT_EQ(read_file("LEFT.TXT"), "left open\r\n");
}

TEST_F(FilesTest, AbandonLeavesTheFileAsFound) {
  const std::string earlier = pattern_bytes(700) + "\r\n";
  struct Case {
    const char* what;
    std::optional<std::string> found;  // nullopt: no file
    std::size_t written;               // bytes of this opening
  };
  // With 1300 bytes, two blocks are on disk and 276 bytes are buffered when the abandon comes. In
  // the row with a tail, the first block has overwritten the mark at 702 and the six bytes after
  // it, so they must be restored and the file cut back to 709 bytes. An empty file that was found
  // must remain, unlike one this opening created.
  const Case cases[] = {
      {"created, nothing on disk yet", std::nullopt, 100},
      {"created, two blocks on disk", std::nullopt, 1100},
      {"found, nothing written", earlier, 0},
      {"found, buffered only", earlier, 300},
      {"found, blocks on disk", earlier, 1300},
      {"found with a mark and bytes after it", earlier + marker + "tail\r\n", 1300},
      {"found with a mark as last byte", earlier + marker, 600},
      {"empty file found", std::string(), 600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.found) write_file("SQF-APP.APP", *c.found);
    files_.open_append("SQF-APP.APP", 1);
    // Upper-case bytes differ from the lower-case pattern already there, so any left behind would
    // show.
    files_.write_text(1, pattern_bytes(c.written, 'A'));
    files_.abandon(1);
    EXPECT_FALSE(files_.is_open(1));
    if (c.found) {
      EXPECT_EQ(read_file("SQF-APP.APP"), *c.found);
    } else {
      EXPECT_FALSE(fs::exists("SQF-APP.APP"));
    }
    fs::remove("SQF-APP.APP");
  }
  EXPECT_EQ(raised([&] { files_.abandon(1); }), 0);  // nothing open: nothing to do
}

// Where the next byte goes on a line of its own: the start of the file, or after CR LF before
// the write position (the end, or the end mark).
TEST_F(FilesTest, AtLineStartLooksAtTheBytesBeforeTheWritePosition) {
  struct Case {
    std::string found;
    bool line_start;
  };
  // The fourth row is 430 bytes long with its mark at 302, the first byte of the window, so the CR
  // LF to be seen lies just before the window. In "inside\x1a\r\n" the CR LF follows the mark and
  // does not count. A lone mark puts the write position at 0, the start of the file.
  const Case cases[] = {
      {"", true},
      {"end\r\n", true},
      {"end\r\n\x1a", true},
      {pattern_bytes(300) + "\r\n" + marker + pattern_bytes(127), true},
      {"Affiliations: ", false},
      {"end\n", false},
      {"end\r", false},
      {"inside\x1a\r\n", false},
      {std::string(1, marker), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.found);
    write_file("OLD.TXT", c.found);
    files_.open_append("OLD.TXT", 1);
    EXPECT_EQ(files_.at_line_start(1), c.line_start);
    files_.write_text(1, "ab");
    EXPECT_FALSE(files_.at_line_start(1));
    files_.write_line(1, "");
    EXPECT_TRUE(files_.at_line_start(1));
    // CR and LF arrive in separate calls and are still buffered, so the answer must come from the
    // pending bytes and not from the last call or the disk.
    files_.write_text(1, "\r");
    files_.write_text(1, "\n");
    EXPECT_TRUE(files_.at_line_start(1));
    files_.close_files();
  }
}

// A file of several GiB is continued at its marker; only offsets of 64 bits reach it.
TEST_F(FilesTest, LargeSparseFileIsContinuedAtItsEnd) {
  // 5 GiB is beyond what 32 bits can count (4 GiB), so a truncated offset would land elsewhere in
  // the file.
  constexpr off_t size = off_t{5} << 30;
  struct Case {
    const char* what;
    off_t marker_at;  // -1: none
    off_t position;
  };
  // The mark at size - 129 is one byte outside the 128-byte window, so writing starts at the end
  // instead.
  const Case cases[] = {
      {"marker 10 bytes before the end", size - 10, size - 10},
      {"marker before the window", size - 129, size},
  };
  for (const auto& c : cases) {
    {
      const int fd = ::open("BIG.APP", O_RDWR | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      // Extending an empty file this way leaves a hole that reads as zeros, so the only 0x1A is
      // the one placed below.
      if (::ftruncate(fd, size) != 0) {
        ::close(fd);
        GTEST_SKIP() << "the file system refuses a sparse file of 5 GiB";
      }
      ASSERT_EQ(::pwrite(fd, &marker, 1, c.marker_at), 1);
      ::close(fd);
    }
    files_.open_append("BIG.APP", 1);
    files_.write_text(1, "new");
    files_.close_files();
    // Three bytes written at size - 10 leave the size alone; written at the end they add 3.
    EXPECT_EQ(static_cast<off_t>(fs::file_size("BIG.APP")), std::max(size, c.position + 3))
        << c.what;
    const int fd = ::open("BIG.APP", O_RDONLY);
    ASSERT_GE(fd, 0);
    char landed[3] = {};
    EXPECT_EQ(::pread(fd, landed, 3, c.position), 3);
    EXPECT_EQ(std::string(landed, 3), "new") << c.what;
    ::close(fd);
    fs::remove("BIG.APP");
  }
}

}  // namespace
}  // namespace sqf
