// Files written into the shared temporary folder: a new file beside the
// target renamed over it, so nothing planted there is written through.
#include "replace_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace {

namespace fs = std::filesystem;

class ReplaceFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // A random suffix keeps concurrent runs from sharing one directory.
    dir_ = fs::temp_directory_path() / ("veza-replace-" + std::to_string(rd()));
    // "elsewhere" holds the link targets, outside the directory where the target file lives.
    fs::create_directories(dir_ / "elsewhere");
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(dir_, ec);
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Counts the top-level entries of dir_, so that any part file left behind shows up.
  size_t entries() const {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++n;
    return n;
  }
  fs::path dir_;
};

TEST_F(ReplaceFile, APlantedLinkIsReplacedNotWrittenThrough) {
  const fs::path victim = dir_ / "elsewhere" / "victim";
  std::ofstream(victim) << "keep me";
  struct Case {
    const char* name;
    fs::path points_to;
  } cases[] = {{"to a file", victim}, {"dangling", dir_ / "elsewhere" / "never-made"}};
  for (const auto& c : cases) {
    const fs::path target = dir_ / "logo.png";
    fs::create_symlink(c.points_to, target);
    // The length of 9 keeps the embedded zero byte and the bytes after it.
    ASSERT_TRUE(replace_file(target, std::string("\x89PNG\0data", 9))) << c.name;
    EXPECT_FALSE(fs::is_symlink(target)) << c.name;
    EXPECT_EQ(read(target), std::string("\x89PNG\0data", 9)) << c.name;
    EXPECT_EQ(read(victim), "keep me") << c.name;
    EXPECT_FALSE(fs::exists(dir_ / "elsewhere" / "never-made")) << c.name;
    // Two entries means "elsewhere" and logo.png, with no temporary file left beside the target.
    EXPECT_EQ(entries(), 2u) << c.name << ": no part file left beside it";
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The new file gets mode 0644, whatever the link pointed to.
    EXPECT_EQ(st.st_mode & 0777, 0644u) << c.name;
    fs::remove(target);
  }
}

TEST_F(ReplaceFile, AFileThatCannotTakeThePlaceLeavesNothing) {
  fs::create_directory(dir_ / "a-folder");
  // A directory cannot be replaced by a file, so the call fails and the directory stays.
  EXPECT_FALSE(replace_file(dir_ / "a-folder", "bytes"));
  EXPECT_TRUE(fs::is_directory(dir_ / "a-folder"));
  // A missing parent directory makes the call fail as well.
  EXPECT_FALSE(replace_file(dir_ / "missing" / "file", "bytes"));
  // The failed calls left nothing behind: only "elsewhere" and a-folder remain.
  EXPECT_EQ(entries(), 2u) << "only the two folders";
  // An ordinary file is replaced whole, and an empty text makes an empty file.
  std::ofstream(dir_ / "plain") << "a much longer old content";
  ASSERT_TRUE(replace_file(dir_ / "plain", "new"));
  EXPECT_EQ(read(dir_ / "plain"), "new");
  // Empty content is still a successful write.
  ASSERT_TRUE(replace_file(dir_ / "plain", ""));
  EXPECT_EQ(read(dir_ / "plain"), "");
}

}  // namespace
