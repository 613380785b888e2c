/*
 * Checks which cells load_image fills from a file's data, which error number it raises, and that
 * it changes nothing else. Files are built from a header and patterned data, and the screen is
 * first filled with a cell the pattern never produces, so placed and untouched cells can be told
 * apart. Loads through the fixture's load() also compare the open descriptors and the screen's
 * other state. Where a test must lower a process limit or give up root, it loads in a forked
 * child, which passes the error number back as its exit status.
 */
#include "image/image.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "errors/errors.hpp"
#include "support/files.hpp"
#include "support/raised.hpp"

namespace sqf {
namespace {

namespace fs = std::filesystem;

// The grid has 3,440 cells of two bytes, so 6,880 bytes of data fill it exactly.
constexpr int columns = 80;
constexpr int rows = 43;
constexpr Cell before{'.', 0x1E};  // what every cell holds before a load

// The bytes of an image file: header, then data.
std::string image_file(std::uint16_t segment, std::uint16_t offset, std::uint16_t length,
                       const std::string& data, std::uint8_t marker = 0xFD) {
  std::string file;
  file += static_cast<char>(marker);
  // Each word goes low byte first, so 0xB800 is stored as 00 B8. The length comes from the caller
  // and not from the data, which lets a case announce more or fewer bytes than it gives.
  for (std::uint16_t word : {segment, offset, length}) {
    file += static_cast<char>(word & 0xFF);
    file += static_cast<char>(word >> 8);
  }
  return file + data;
}

// The cell that the image data below puts at cell number n: no code or attribute equal
// to those of `before`.
Cell pattern_cell(int n) {
  // Codes stay within A to Z and attributes within 0x20 to 0x79, so neither can match '.' or 0x1E.
  // The pair repeats only after 1,170 cells, which exposes data placed a row too high or too low.
  return {static_cast<std::uint8_t>('A' + n % 26), static_cast<std::uint8_t>(0x20 + n % 90)};
}

std::string pattern_data(std::size_t bytes) {
  std::string data;
  for (std::size_t i = 0; i < bytes; ++i) {
    // Two bytes make a cell, the code at the even index and the attribute at the odd one. An odd
    // byte count ends with a code alone.
    const Cell cell = pattern_cell(static_cast<int>(i / 2));
    data += static_cast<char>(i % 2 ? cell.attribute : cell.code);
  }
  return data;
}

// Row 7, column 20 is 6 * 80 + 19 = 499, the last of the 500 cells that 1,000 bytes fill.
int cell_number(int row, int column) {
  return (row - 1) * columns + (column - 1);
}

// Cells 0 to count - 1 hold the pattern and every later cell is as before.
void expect_pattern_cells(const Screen& screen, int count) {
  for (int n = 0; n < columns * rows; ++n) {
    const Cell& got = screen.cells()[static_cast<std::size_t>(n)];
    const Cell want = n < count ? pattern_cell(n) : before;
    if (got != want) {
      ADD_FAILURE() << "cell at row " << n / columns + 1 << ", column " << n % columns + 1;
      // Stops at the first wrong cell, so a misplaced image gives one failure instead of
      // thousands.
      return;
    }
  }
}

// Has the signature of LoadCase::check, so the table can name it directly.
void expect_untouched(const Screen& screen) {
  expect_pattern_cells(screen, 0);
}

// The iterator's own descriptor is counted too. It is there in every call, so two counts can be
// compared, but one count alone is not exact.
int open_descriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// A fresh temporary folder as the current folder, and an 80 x 43 screen in a known state:
// every cell `before`, a colour, a viewport and a cursor that a load must leave alone.
class LoadImage : public ::testing::Test {
 protected:
  void SetUp() override { prepare_screen(); }

  // Apart from SetUp so that a table test can start each case from the same screen.
  void prepare_screen() {
    screen_ = Screen();
    screen_.set_size_check([](int, int) { return true; });
    screen_.set_screen_size(columns, rows);
    std::vector<std::uint8_t> cells(2 * columns * rows);
    for (std::size_t i = 0; i < cells.size(); ++i)
      cells[i] = i % 2 ? before.attribute : before.code;
    screen_.store_cell_bytes(0, cells);
    // load() expects exactly these values afterwards (colour 14 is attribute 0x0E), so a change
    // here needs the same change there.
    screen_.set_colour(14);
    screen_.set_print_viewport(14, 43);
    screen_.locate(20, 33);
  }

  // Loads and returns the error number raised, 0 when none; checks on the way that the
  // load touched no state but cells and left no file open.
  int load(std::string_view name) {
    const int descriptors = open_descriptors();
    // raised() turns the error into a number instead of letting it escape, so the state checks
    // below run after failed loads as well.
    const int number = test::raised([&] { load_image(screen_, name); });
    EXPECT_EQ(open_descriptors(), descriptors) << "the image file was left open";
    EXPECT_EQ(screen_.columns(), columns);
    EXPECT_EQ(screen_.rows(), rows);
    EXPECT_EQ(screen_.cells().size(), static_cast<std::size_t>(columns * rows));
    EXPECT_EQ(screen_.cursor_row(), 20);
    EXPECT_EQ(screen_.cursor_column(), 33);
    EXPECT_EQ(screen_.attribute(), 0x0E);
    EXPECT_EQ(screen_.viewport_top(), 14);
    EXPECT_EQ(screen_.viewport_bottom(), 43);
    return number;
  }

  test::FreshCurrentFolder current_{"image-test"};
  const fs::path folder_ = current_.path();
  Screen screen_;
};

struct LoadCase {
  const char* label;
  std::string file;
  int error;  // 0: the load succeeds
  // Looks at the cells after the load, also when an error was expected, since a short file may
  // have placed some.
  std::function<void(const Screen&)> check;
};

TEST_F(LoadImage, PlacesTheDataBytesByTheHeader) {
  const LoadCase cases[] = {
      {"length 0 changes nothing", image_file(0xB800, 0, 0, ""), 0, expect_untouched},
      {"2,080 bytes are rows 1 to 13 exactly", image_file(0xB800, 0, 2080, pattern_data(2080)), 0,
       [](const Screen& s) { expect_pattern_cells(s, 13 * columns); }},
      {"6,880 bytes are the whole screen", image_file(0xB800, 0, 6880, pattern_data(6880)), 0,
       [](const Screen& s) { expect_pattern_cells(s, rows * columns); }},
      {"the marker is not examined", image_file(0xB800, 0, 160, pattern_data(160), 0x00), 0,
       [](const Screen& s) { expect_pattern_cells(s, columns); }},
      {"bytes after the data are ignored",
       image_file(0xB800, 0, 160, pattern_data(160) + "\x1a" + pattern_data(800)), 0,
       [](const Screen& s) { expect_pattern_cells(s, columns); }},
      {"4,000 announced and 1,000 given: placed, then 54",
       image_file(0xB800, 0, 4000, pattern_data(1000)), err::bad_file_mode,
       [](const Screen& s) {
         // 1,000 bytes are 500 cells, and 6 * 80 + 20 = 500.
         expect_pattern_cells(s, 500);  // rows 1 to 6 and 20 cells of row 7
         EXPECT_EQ(s.cell(7, 20), pattern_cell(cell_number(7, 20)));
         EXPECT_EQ(s.cell(7, 21), before);
       }},
      {"3 bytes: 54 and nothing placed", std::string("\xFD\x00\xB8", 3), err::bad_file_mode,
       expect_untouched},
      {"6 bytes: 54 and nothing placed", image_file(0xB800, 0, 2, "").substr(0, 6),
       err::bad_file_mode, expect_untouched},
      {"an odd offset starts with an attribute", image_file(0xB800, 1, 3, "\x4FZ\x5F"), 0,
       [](const Screen& s) {
         // Offset 1 is the attribute byte of the first cell, so 0x4F lands there and the code
         // stays as it was. The next two bytes make up the second cell.
         EXPECT_EQ(s.cell(1, 1), (Cell{before.code, 0x4F}));
         EXPECT_EQ(s.cell(1, 2), (Cell{'Z', 0x5F}));
         EXPECT_EQ(s.cell(1, 3), before);
       }},
      {"data past the last cell is dropped", image_file(0xB800, 6874, 10, "abcdefghij"), 0,
       [](const Screen& s) {
         // Offset 6874 is 6 bytes before the end of the grid, cell 3,437, which is row 43, column
         // 78. Three cells take "abcdef" and "ghij" has no place.
         EXPECT_EQ(s.cell(43, 78), (Cell{'a', 'b'}));
         EXPECT_EQ(s.cell(43, 80), (Cell{'e', 'f'}));
         EXPECT_EQ(s.cell(43, 77), before);
         EXPECT_EQ(s.cell(1, 1), before);  // no wrap to the top
       }},
      {"an offset beyond the grid places nothing",
       image_file(0xB800, 0xFFFF, 0xFFFF, std::string(0xFFFF, 'x')), 0, expect_untouched},
      {"the largest length from offset 0 fills the grid and no more",
       image_file(0xB800, 0, 0xFFFF, pattern_data(0xFFFF)), 0,
       [](const Screen& s) { expect_pattern_cells(s, rows * columns); }},
      {"another segment is read but not placed", image_file(0xA000, 0, 160, pattern_data(160)), 0,
       expect_untouched},
      {"another segment still needs all its data", image_file(0xA000, 0, 160, pattern_data(10)),
       err::bad_file_mode, expect_untouched},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Without this a case would see the cells placed by the one before it.
    prepare_screen();
    test::write_file("SQF-APP.DAT", c.file);
    EXPECT_EQ(load("SQF-APP.DAT"), c.error);
    c.check(screen_);
  }
}

// Only the upper-case name exists on disk, so on a file system that minds case the load succeeds
// only if the name is folded.
TEST_F(LoadImage, FoldsTheNameToUpperCase) {
  test::write_file("SQF-APP.DAT", image_file(0xB800, 0, 160, pattern_data(160)));
  EXPECT_EQ(load("sqf-app.dat"), 0);
  expect_pattern_cells(screen_, columns);
}

TEST_F(LoadImage, OpenFailuresRaiseTheirNumbersAndPlaceNothing) {
  fs::create_directory("SQF-APP.DIR");
  fs::create_directory("FOLDER");
  test::write_file("LOCKED.DAT", image_file(0xB800, 0, 160, pattern_data(160)));
  // An flock belongs to the open file description, so this lock also stands in the way of a second
  // open made by the same process.
  const int holder = ::open("LOCKED.DAT", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

  // A missing file in a folder that exists and a missing folder have different numbers, and a
  // directory in place of the file has a third.
  const struct {
    const char* name;
    int error;
  } cases[] = {
      {"SQF-APP.DAT", err::file_not_found},         {"FOLDER/SQF-APP.DAT", err::file_not_found},
      {"NO-SUCH/SQF-APP.DAT", err::path_not_found}, {"SQF-APP.DIR", err::path_file_access_error},
      {"LOCKED.DAT", err::permission_denied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(load(c.name), c.error);
    expect_untouched(screen_);
  }
  ::close(holder);
  // Closing the only descriptor of that description released the lock.
  EXPECT_EQ(load("LOCKED.DAT"), 0) << "the lock was the only obstacle";
}

TEST_F(LoadImage, NoDescriptorLeftIsTooManyFilesNotAMissingFile) {
  test::write_file("SQF-APP.DAT", image_file(0xB800, 0, 160, pattern_data(160)));
  // The lowered limit would hamper every later test in this process, so only a child gets it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The next descriptor would be the lowest free one: a limit there leaves none.
    const int lowest_free = ::dup(0);
    ::close(lowest_free);
    // A first error, so that the sanitizers have read what their checks need beforehand.
    if (test::raised([&] { load_image(screen_, "NO-SUCH.DAT"); }) != err::file_not_found)
      ::_exit(254);
    rlimit found{};
    ::getrlimit(RLIMIT_NOFILE, &found);
    // A new descriptor must be numbered below the soft limit. If 0 to 2 are open, the lowest free
    // one is 3, and a limit of 3 leaves none, while those already open go on working.
    const rlimit none_left{static_cast<rlim_t>(lowest_free), found.rlim_max};
    // 255 stays if the limit could not be set, and 254 above means the first load went wrong, so
    // neither is taken for the expected number.
    int number = 255;
    if (lowest_free >= 0 && ::setrlimit(RLIMIT_NOFILE, &none_left) == 0)
      number = test::raised([&] { load_image(screen_, "SQF-APP.DAT"); });
    ::_exit(number);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit status to read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), err::too_many_files);
}

TEST_F(LoadImage, UnreadableFileIsAnAccessError) {
  test::write_file("SQF-APP.DAT", image_file(0xB800, 0, 160, pattern_data(160)));
  fs::permissions("SQF-APP.DAT", fs::perms::none);
  if (::geteuid() != 0) {
    EXPECT_EQ(load("SQF-APP.DAT"), err::path_file_access_error);
    expect_untouched(screen_);
    return;
  }
  // Root reads files whatever their mode: try it as an ordinary user in a child.
  fs::permissions(folder_, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int number = -1;
    // The group goes first: once the user is no longer root, the process may not change its group.
    if (::setgid(65534) == 0 && ::setuid(65534) == 0)
      number = test::raised([&] { load_image(screen_, "SQF-APP.DAT"); });
    ::_exit(number < 0 ? 255 : number);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), err::path_file_access_error);
}

}  // namespace
}  // namespace sqf
