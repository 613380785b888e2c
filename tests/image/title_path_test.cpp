/*
 * Checks where the title image is looked for and what is reported when it can't be used. The
 * folder list and the program's own path are tested by themselves first. The fixture then puts
 * images into up to three fresh folders, each image filled with a letter of its own, so the first
 * cell on the screen tells which copy was loaded. It changes the current folder of the whole
 * process, and so has to restore it before the tree is removed.
 */
#include "image/title_path.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "errors/errors.hpp"
#include "support/raised.hpp"

namespace sqf {
namespace {

namespace fs = std::filesystem;

TEST(InstalledTitleFolders, DataFolderThenTheFolderBesideTheProgram) {
  struct Case {
    const char* name;
    std::string executable;
    std::vector<std::string> folders;
  };
  // The second path is taken from the folder of the executable: /usr/bin with ../share/sqf-app
  // gives /usr/share/sqf-app. Where that equals the data folder, the folder is listed once.
  const TitleFolders installed{"/usr/local/share/sqf-app", "../share/sqf-app"};
  const std::vector<Case> cases{
      {"installed where it was built for", "/usr/local/bin/sqf-app", {"/usr/local/share/sqf-app"}},
      {"unpacked elsewhere",
       "/home/sysop/sqf-app-1.0.0/bin/sqf-app",
       {"/usr/local/share/sqf-app", "/home/sysop/sqf-app-1.0.0/share/sqf-app"}},
      {"a package under /usr",
       "/usr/bin/sqf-app",
       {"/usr/local/share/sqf-app", "/usr/share/sqf-app"}},
      {"in the root folder", "/sqf-app", {"/usr/local/share/sqf-app", "/share/sqf-app"}},
      {"program path unknown", "", {"/usr/local/share/sqf-app"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(installed_title_folders(installed, c.executable), c.folders);
  }
}

TEST(InstalledTitleFolders, ExecutablePathIsThisProgram) {
  const std::string path = executable_path();
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(fs::equivalent(path, fs::read_symlink("/proc/self/exe")));
  // Ties the test to the name its binary is built under.
  EXPECT_EQ(fs::path(path).filename(), "title_path_test");
}

// An image of one row whose every cell holds `code`.
std::string one_row_image(char code) {
  // The length 7 is given because the header contains NULs. Its last word, 0x00A0, announces 160
  // bytes, the 80 cells added below.
  std::string image("\xFD\x00\xB8\x00\x00\xA0\x00", 7);
  for (int i = 0; i < 80; ++i) image += std::string{code, '\x1E'};
  return image;
}

// The current folder, the data folder and the folder beside this test program, all fresh;
// the last is reached through the relative path an install would compile in.
class LoadTitleImage : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::current_path();
    std::string root = (fs::temp_directory_path() / "title-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(root.data()), nullptr);
    // Made canonical so that it matches the current folder's path in messages even if the
    // temporary folder is reached through a link.
    root_ = fs::canonical(root);
    for (const char* folder : {"current", "data", "beside"}) fs::create_directory(root_ / folder);
    fs::current_path(root_ / "current");
    folders_.data_folder = (root_ / "data").string();
    folders_.beside_program =
        fs::relative(root_ / "beside", fs::path(executable_path()).parent_path()).string();
    screen_.set_size_check([](int, int) { return true; });
    screen_.set_screen_size(80, 43);
  }
  void TearDown() override {
    // Leaves the tree before deleting it, so the process is not left in a folder that is gone.
    fs::current_path(home_);
    fs::remove_all(root_);
  }

  void put(const char* folder, const std::string& bytes) {
    std::ofstream(root_ / folder / "SQF-APP.DAT", std::ios::binary) << bytes;
  }

  // The code of the first cell after a load, or the error raised as "number: detail".
  std::string load() {
    const test::Raised error =
        test::raised_error([&] { load_title_image(screen_, "SQF-APP.DAT", folders_); });
    if (error.number != 0) return std::to_string(error.number) + ": " + error.detail;
    return std::string(1, static_cast<char>(screen_.cells()[0].code));
  }

  fs::path home_;
  fs::path root_;
  TitleFolders folders_;
  Screen screen_;
};

// Copies are added from the last place to the first and none is removed, so each load must prefer
// the newcomer over those already there.
TEST_F(LoadTitleImage, TheFirstPlaceThatHoldsTheImageWins) {
  put("beside", one_row_image('B'));
  EXPECT_EQ(load(), "B");
  put("data", one_row_image('D'));
  EXPECT_EQ(load(), "D");
  put("current", one_row_image('C'));
  EXPECT_EQ(load(), "C");
}

// A file that is there but unusable is reported, never passed over for another copy.
TEST_F(LoadTitleImage, ABadImageIsReportedWithItsPlace) {
  put("beside", one_row_image('B'));
  // The literal ends at its NUL, so the file holds one byte, too short for a header.
  put("data", "\xFD\x00");
  EXPECT_EQ(load(), "54: " + (root_ / "data/SQF-APP.DAT").string());
  put("current", "\xFD\x00");
  // A copy in the current folder is named plainly, one in another folder with its full path.
  EXPECT_EQ(load(), "54: SQF-APP.DAT");
  fs::remove(root_ / "current/SQF-APP.DAT");
  fs::create_directory(root_ / "current/SQF-APP.DAT");
  EXPECT_EQ(load(), "75: SQF-APP.DAT");
}

TEST_F(LoadTitleImage, FoundNowhereNamesEveryPlaceLookedIn) {
  // The folders are named in the order they are searched.
  EXPECT_EQ(load(), "53: SQF-APP.DAT (looked in " + (root_ / "current").string() + ", " +
                        (root_ / "data").string() + ", " + (root_ / "beside").string() + ")");
}

}  // namespace
}  // namespace sqf
