#include "files/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "errors/errors.hpp"
#include "files/files_fixture.hpp"

namespace sqf {
namespace {

using namespace files_test;

TEST_F(FilesTest, MissingFolderFailsWith76) {
  write_file("PLAIN", "");
  for (const char* name : {"nope/SQF-APP.APP", "PLAIN/SQF-APP.APP"}) {
    EXPECT_EQ(raised([&] { files_.open_append(name, 1); }), err::path_not_found) << name;
    EXPECT_FALSE(files_.is_open(1));
  }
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
  const Raised twice = raised_error([&] { second.open_append("SQF-APP.APP", 1); });
  EXPECT_EQ(twice.number, err::permission_denied) << "(0: a claimed file was opened twice)";
  // The sysop is told who holds the file, not the system's "temporarily unavailable".
  EXPECT_EQ(twice.detail, resolve_name("SQF-APP.APP") + ": another sqf-app is writing this file");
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

TEST_F(FilesTest, ReadOnlyFolderRefusesCreateWith75) {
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
    const Raised refused = raised_error([&] { files_.open_append("sqf-app.app", 1); });
    EXPECT_EQ(refused.number, err::path_file_access_error) << "(0: it opened)";
    EXPECT_EQ(refused.detail,
              (folder_ / "SQF-APP.APP").string() + ": " + c.kind + ", not a regular file");
    EXPECT_FALSE(files_.is_open(1));
    EXPECT_FALSE(fs::exists("MISSING"));
    fs::remove("SQF-APP.APP");
  }
}

// An abandon takes back this opening's bytes, written or buffered, and nothing else: a file
// it created goes, one it found is as found, its end mark and what followed it included.
}  // namespace
}  // namespace sqf
