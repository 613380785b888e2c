#include "files/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "errors/errors.hpp"

namespace sqf {
namespace {

namespace fs = std::filesystem;

constexpr char marker = 0x1A;

// The error number an operation raises, or 0 when it raises none.
int raised(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const RuntimeError& error) {
    return error.number();
  }
  return 0;
}

std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Bytes that differ from offset to offset, so a block in the wrong place shows.
std::string pattern_bytes(std::size_t count, char seed = 'a') {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(seed + i % 23);
  return bytes;
}

// Runs `body` in a forked child and returns what it reports: "" when all went well, a text
// saying what went wrong otherwise. With `unprivileged`, a child running as root first
// becomes nobody, so that file permissions apply to it.
std::string in_child(const std::function<std::string()>& body, bool unprivileged = false) {
  int channel[2];
  if (::pipe(channel) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    ::close(channel[0]);
    std::string report;
    if (unprivileged && ::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      if (!nobody || ::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
          ::setuid(nobody->pw_uid) != 0)
        report = "SKIP";
    }
    if (report.empty()) {
      try {
        report = body();
      } catch (const std::exception& error) {
        report = std::string("unexpected exception: ") + error.what();
      }
    }
    if (!report.empty() && ::write(channel[1], report.data(), report.size()) < 0) _exit(2);
    _exit(0);
  }
  ::close(channel[1]);
  std::string report;
  char chunk[256];
  for (ssize_t got; (got = ::read(channel[0], chunk, sizeof chunk)) > 0;) report.append(chunk, got);
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report += " (child did not end normally)";
  return report;
}

// Checks inside a child, reported as text.
std::string expect_number(const char* what, int got, int want) {
  if (got == want) return "";
  return std::string(what) + ": raised " + std::to_string(got) + ", expected " +
         std::to_string(want) + "; ";
}

// Every test runs in a fresh temporary folder as its current folder.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    std::string templ = (fs::temp_directory_path() / "files_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    folder_ = templ;
    fs::current_path(folder_);
  }
  void TearDown() override {
    fs::current_path(previous_);
    // Read-only folders made by a test must become writable again to be removed.
    for (const auto& item : fs::recursive_directory_iterator(folder_))
      if (item.is_directory() && !item.is_symlink())
        fs::permissions(item.path(), fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(folder_);
  }
  // Lets the unprivileged child reach the folder.
  void open_folder_to_all() { fs::permissions(folder_, fs::perms::all); }

  fs::path previous_;
  fs::path folder_;
  Files files_;
};

TEST_F(FilesTest, ResolveNameFoldsLettersOnlyAndAddsTheCurrentFolder) {
  const std::string here = fs::current_path().string();
  struct Case {
    std::string name, resolved;
  };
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
    expected.resize(std::max(expected.size(), c.position + added.size()));
    expected.replace(c.position, added.size(), added);
    EXPECT_EQ(read_file("OLD.TXT"), expected) << c.what;
  }
}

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
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(fs::status("NEW.APP").permissions(), static_cast<fs::perms>(0666 & ~mask));
}

TEST_F(FilesTest, BytesReachTheFileInWholeBlocksAndAtClose) {
  const std::string text = pattern_bytes(1200);
  files_.open_append("BLOCKS.TXT", 1);
  for (std::size_t i = 0; i < 512; ++i) files_.write_text(1, text.substr(i, 1));
  EXPECT_EQ(read_file("BLOCKS.TXT"), "");
  files_.write_line(1, "");  // its CR, byte 513, pushes the first block out
  EXPECT_EQ(read_file("BLOCKS.TXT"), text.substr(0, 512));
  files_.write_text(1, text.substr(512, 600));  // one more whole block
  EXPECT_EQ(read_file("BLOCKS.TXT").size(), 1024u);
  files_.close_files({1});
  EXPECT_EQ(read_file("BLOCKS.TXT"), text.substr(0, 512) + "\r\n" + text.substr(512, 600));
}

TEST_F(FilesTest, TextIsWrittenByteForByteWithCrLfOnlyFromWriteLine) {
  files_.open_append("TEXT.TXT", 1);
  files_.write_text(1, "");
  files_.write_line(1, "");
  for (int i = 0; i < 80; ++i) files_.write_text(1, "\xC4");
  files_.write_line(1, "Board Information");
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
  const Case cases[] = {
      {"open 0", [&] { files_.open_append("X.TXT", 0); }},
      {"open 256", [&] { files_.open_append("X.TXT", 256); }},
      {"open -1", [&] { files_.open_append("X.TXT", -1); }},
      {"open a name with NUL", [&] { files_.open_append(std::string("X.TXT\0.BAK", 10), 2); }},
      {"delete a name with NUL", [&] { files_.delete_files(std::string("ONE.TXT\0", 8)); }},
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
  files_.write_text(1, " still open");
  files_.close_files();
  EXPECT_EQ(read_file("SQF-APP.APP"), "first still open");
}

TEST_F(FilesTest, DestructorWritesWhatIsStillOpen) {
  {
    Files local;
    local.open_append("LEFT.TXT", 9);
    local.write_line(9, "left open");
  }
  EXPECT_EQ(read_file("LEFT.TXT"), "left open\r\n");
}

TEST_F(FilesTest, DeleteUsesTheUpperCaseNameAndRefusesAnOpenFile) {
  files_.open_append("SQF-APP.APP", 1);
  files_.write_line(1, "x");
  EXPECT_EQ(raised([&] { files_.delete_files("sqf-app.app"); }), err::file_already_open);
  EXPECT_TRUE(fs::exists("SQF-APP.APP"));
  files_.close_files({1});
  files_.delete_files("sqf-app.app");
  EXPECT_FALSE(fs::exists("SQF-APP.APP"));
  EXPECT_EQ(raised([&] { files_.delete_files("sqf-app.app"); }), err::file_not_found);
}

TEST_F(FilesTest, DeleteMatchesWildcardsInTheLastComponent) {
  const std::vector<std::string> all = {"A.TXT",     "B.TXT",   "AB.DAT",   "ABC.TXT",
                                        "lower.txt", "[A].TXT", "SUB/C.TXT"};
  struct Case {
    std::string name;
    std::vector<std::string> deleted;  // empty: fails with 53 and deletes nothing
  };
  const Case cases[] = {
      {"*.txt", {"A.TXT", "B.TXT", "ABC.TXT", "[A].TXT"}},  // the folder D.TXT never matches
      {"?.TXT", {"A.TXT", "B.TXT"}},
      {"a*", {"A.TXT", "AB.DAT", "ABC.TXT"}},
      {"A?.DAT", {"AB.DAT"}},
      {"*", {"A.TXT", "B.TXT", "AB.DAT", "ABC.TXT", "lower.txt", "[A].TXT"}},
      {"*b*", {"B.TXT", "AB.DAT", "ABC.TXT"}},
      {"[a].txt", {"[A].TXT"}},
      {"sub/*", {"SUB/C.TXT"}},
      {"lower.txt", {}},  // names are upper case; the lower-case file is not looked for
      {"Z*", {}},
      {"D.TXT", {}},
      {"A.TXT?", {}},
  };
  for (const auto& c : cases) {
    fs::create_directories("D.TXT");
    fs::create_directories("SUB");
    for (const auto& name : all) write_file(name, "x");
    const int number = raised([&] { files_.delete_files(c.name); });
    EXPECT_EQ(number, c.deleted.empty() ? err::file_not_found : 0) << c.name;
    for (const auto& name : all) {
      const bool gone = std::find(c.deleted.begin(), c.deleted.end(), name) != c.deleted.end();
      EXPECT_EQ(fs::exists(name), !gone) << c.name << " on " << name;
    }
    EXPECT_TRUE(fs::is_directory("D.TXT")) << c.name;
  }
}

TEST_F(FilesTest, DeleteStopsAtAnOpenMatchAndKeepsEarlierDeletions) {
  for (const char* name : {"X1", "X2", "X3", "X4", "X5"}) write_file(name, "x");
  // The deletion goes in the folder's order, which is what readdir gives.
  std::vector<std::string> order;
  DIR* dir = ::opendir(".");
  ASSERT_NE(dir, nullptr);
  while (const dirent* item = ::readdir(dir))
    if (item->d_name[0] == 'X') order.emplace_back(item->d_name);
  ::closedir(dir);
  ASSERT_EQ(order.size(), 5u);
  const std::string& open_one = order[2];
  files_.open_append(open_one, 1);

  EXPECT_EQ(raised([&] { files_.delete_files("x?"); }), err::file_already_open);
  for (std::size_t i = 0; i < order.size(); ++i)
    EXPECT_EQ(fs::exists(order[i]), i >= 2) << order[i] << " at place " << i;
  EXPECT_TRUE(files_.is_open(1));
}

TEST_F(FilesTest, MissingFolderFailsWith76) {
  write_file("PLAIN", "");
  for (const char* name : {"nope/SQF-APP.APP", "PLAIN/SQF-APP.APP"}) {
    EXPECT_EQ(raised([&] { files_.open_append(name, 1); }), err::path_not_found) << name;
    EXPECT_FALSE(files_.is_open(1));
  }
  EXPECT_EQ(raised([&] { files_.delete_files("nope/*"); }), err::path_not_found);
}

TEST_F(FilesTest, FolderNameFailsWith75) {
  fs::create_directory("DIR.APP");
  EXPECT_EQ(raised([&] { files_.open_append("dir.app", 1); }), err::path_file_access_error);
  EXPECT_FALSE(files_.is_open(1));
}

// A file another process has claimed is refused before any byte changes; the claim is held
// until the file is closed.
TEST_F(FilesTest, LockedFileFailsWith70AndStaysUntouched) {
  const std::string old_bytes = "old\x1A";
  write_file("SQF-APP.APP", old_bytes);
  const int other = ::open("SQF-APP.APP", O_RDWR);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(raised([&] { files_.open_append("SQF-APP.APP", 1); }), err::permission_denied);
  EXPECT_FALSE(files_.is_open(1));
  EXPECT_EQ(read_file("SQF-APP.APP"), old_bytes);
  ::close(other);

  files_.open_append("SQF-APP.APP", 1);
  Files second;
  try {
    second.open_append("SQF-APP.APP", 1);
    ADD_FAILURE() << "a claimed file was opened twice";
  } catch (const RuntimeError& error) {
    EXPECT_EQ(error.number(), err::permission_denied);
    // The sysop is told who holds the file, not the system's "temporarily unavailable".
    EXPECT_EQ(error.detail(),
              resolve_name("SQF-APP.APP") + ": another sqf-app is writing this file");
  }
  files_.close_files();
  EXPECT_EQ(raised([&] { second.open_append("SQF-APP.APP", 1); }), 0);
}

TEST_F(FilesTest, FileThatCannotBeReadAndWrittenFailsWith75AndStaysUntouched) {
  open_folder_to_all();
  for (const fs::perms mode : {fs::perms(0444), fs::perms(0222), fs::perms(0)}) {
    write_file("SQF-APP.APP", "old bytes");
    fs::permissions("SQF-APP.APP", mode);
    const std::string report = in_child(
        [] {
          Files files;
          return expect_number("open", raised([&] { files.open_append("SQF-APP.APP", 1); }),
                               err::path_file_access_error) +
                 (files.is_open(1) ? "entry made; " : "");
        },
        true);
    if (report == "SKIP") GTEST_SKIP() << "cannot become nobody to test permissions";
    EXPECT_EQ(report, "") << "mode " << std::oct << static_cast<int>(mode);
    EXPECT_EQ(read_file("SQF-APP.APP"), "old bytes");
    fs::remove("SQF-APP.APP");
  }
}

TEST_F(FilesTest, ReadOnlyFolderRefusesCreateAndDeleteWith75) {
  open_folder_to_all();
  fs::create_directory("RO");
  write_file("RO/KEEP.TXT", "keep");
  fs::permissions("RO/KEEP.TXT", fs::perms(0666));
  fs::permissions("RO", fs::perms(0555));
  const std::string report = in_child(
      [] {
        Files files;
        std::string report =
            expect_number("create", raised([&] { files.open_append("ro/new.txt", 1); }),
                          err::path_file_access_error);
        report += expect_number("delete", raised([&] { files.delete_files("ro/*.txt"); }),
                                err::path_file_access_error);
        // An existing writable file in the folder is still continued.
        report += expect_number("append", raised([&] {
                                  files.open_append("ro/keep.txt", 2);
                                  files.write_text(2, "+more");
                                  files.close_files();
                                }),
                                0);
        return report;
      },
      true);
  if (report == "SKIP") GTEST_SKIP() << "cannot become nobody to test permissions";
  EXPECT_EQ(report, "");
  EXPECT_FALSE(fs::exists("RO/NEW.TXT"));
  EXPECT_EQ(read_file("RO/KEEP.TXT"), "keep+more");
}

// The medium fills: the write that does not fit closes the file at once, its number is free,
// and what did fit stays on disk.
TEST_F(FilesTest, DiskFullClosesTheFileWith61) {
  constexpr rlim_t limit = 1000;
  struct Case {
    const char* what;
    std::size_t written;  // bytes handed to write_text in 100-byte calls
    bool fails_at_close;
  };
  const Case cases[] = {
      {"second block does not fit", 1100, false},
      {"last block at close does not fit", 1020, true},
  };
  const std::string text = pattern_bytes(1100);
  for (const auto& c : cases) {
    fs::remove("FULL.APP");
    const std::string report = in_child([&] {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit small{limit, limit};
      if (::setrlimit(RLIMIT_FSIZE, &small) != 0) return std::string("setrlimit failed");
      Files files;
      files.open_append("FULL.APP", 1);
      int writing = 0;
      for (std::size_t at = 0; at < c.written && writing == 0; at += 100)
        writing = raised([&] {
          files.write_text(1, text.substr(at, std::min<std::size_t>(100, c.written - at)));
        });
      const int closing = raised([&] { files.close_files({1}); });
      std::string report = expect_number("write", writing, c.fails_at_close ? 0 : err::disk_full);
      report += expect_number("close", closing, c.fails_at_close ? err::disk_full : 0);
      if (files.is_open(1)) report += "entry kept; ";
      report += expect_number("later write", raised([&] { files.write_text(1, "x"); }),
                              err::bad_file_name_or_number);
      return report;
    });
    EXPECT_EQ(report, "") << c.what;
    EXPECT_EQ(read_file("FULL.APP"), text.substr(0, limit)) << c.what;
  }
}

// Only a regular file is written: a pipe or a device would fail at the first block, after
// the answers were typed. Each is refused at open, naming what it is, and left alone.
TEST_F(FilesTest, AnythingButARegularFileIsRefusedAtOpenWith75) {
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string kind;
  };
  const Case cases[] = {
      {"a FIFO", [] { ASSERT_EQ(::mkfifo("SQF-APP.APP", 0666), 0); }, "a FIFO (named pipe)"},
      {"a link to /dev/full", [] { fs::create_symlink("/dev/full", "SQF-APP.APP"); },
       "a character device"},
      {"a folder", [] { fs::create_directory("SQF-APP.APP"); }, "a folder"},
      {"a link to nothing", [] { fs::create_symlink("MISSING", "SQF-APP.APP"); },
       "a symbolic link to a missing file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    try {
      files_.open_append("sqf-app.app", 1);
      ADD_FAILURE() << "opened";
    } catch (const RuntimeError& error) {
      EXPECT_EQ(error.number(), err::path_file_access_error);
      EXPECT_EQ(error.detail(),
                (folder_ / "SQF-APP.APP").string() + ": " + c.kind + ", not a regular file");
    }
    EXPECT_FALSE(files_.is_open(1));
    EXPECT_FALSE(fs::exists("MISSING"));
    fs::remove("SQF-APP.APP");
  }
}

// An abandon takes back this opening's bytes, written or buffered, and nothing else: a file
// it created goes, one it found is as found, its end mark and what followed it included.
TEST_F(FilesTest, AbandonLeavesTheFileAsFound) {
  const std::string earlier = pattern_bytes(700) + "\r\n";
  struct Case {
    const char* what;
    std::optional<std::string> found;  // nullopt: no file
    std::size_t written;               // bytes of this opening
  };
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
    files_.write_text(1, "\r");
    files_.write_text(1, "\n");
    EXPECT_TRUE(files_.at_line_start(1));
    files_.close_files();
  }
}

// A file of several GiB is continued at its marker; only offsets of 64 bits reach it.
TEST_F(FilesTest, LargeSparseFileIsContinuedAtItsEnd) {
  constexpr off_t size = off_t{5} << 30;
  struct Case {
    const char* what;
    off_t marker_at;  // -1: none
    off_t position;
  };
  const Case cases[] = {
      {"marker 10 bytes before the end", size - 10, size - 10},
      {"marker before the window", size - 129, size},
  };
  for (const auto& c : cases) {
    {
      const int fd = ::open("BIG.APP", O_RDWR | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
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
