// Holding an installer whole in memory: the bytes are the file's, whatever
// its size against the page and huge-page sizes, and they stay what was
// read when the file is replaced afterwards.
#include "update/file_read.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

namespace {

class WholeFileTest : public ::testing::Test {
 protected:
  // The process id keeps parallel runs of this binary apart; each test makes the folder and
  // TearDown removes it.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("veza-whole-file-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Overwrites any file of that name and returns its path.
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    const auto p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  static std::string noise(size_t n) {
    // Seeded with the size, so each size gives the same bytes on every run.
    std::mt19937 rng(static_cast<unsigned>(n));
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
  }

  std::filesystem::path dir_;
};

TEST_F(WholeFileTest, HoldsEveryByteOfTheFile) {
  // Sizes sit on each side of 4096 and of 2 MiB, plus the empty file and one spanning several 2
  // MiB blocks.
  const size_t huge = size_t{2} << 20;
  for (size_t size : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, huge - 1, huge, huge + 1, 3 * huge + 4097}) {
    SCOPED_TRACE(size);
    const std::string bytes = noise(size);
    auto held = hold_whole_file(write("f" + std::to_string(size), bytes));
    ASSERT_TRUE(held) << held.error();
    EXPECT_EQ(held->bytes().size(), size);
    EXPECT_TRUE(held->bytes() == bytes);
    WholeFile moved = std::move(*held);
    EXPECT_TRUE(moved.bytes() == bytes) << "a move keeps the bytes";
    // Assigning an empty WholeFile over a full one must leave it with no bytes.
    moved = WholeFile();
    EXPECT_TRUE(moved.bytes().empty());
  }
}

TEST_F(WholeFileTest, KeepsWhatWasReadWhenTheFileIsReplaced) {
  const std::string first = noise(size_t{3} << 20), second = noise(12345);
  const auto path = write("installer", first);
  auto held = hold_whole_file(path);
  ASSERT_TRUE(held) << held.error();
  // As a download replaces it: a new file renamed over the name.
  std::filesystem::rename(write("installer.part", second), path);
  EXPECT_TRUE(held->bytes() == first);
  auto again = hold_whole_file(path);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->bytes() == second);
}

TEST_F(WholeFileTest, FailuresGiveTheSystemsText) {
  auto missing = hold_whole_file(dir_ / "missing");
  ASSERT_FALSE(missing);
  // The error is the system's message followed by "(os error N)" with the error number.
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  auto folder = hold_whole_file(dir_);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
}

}  // namespace
