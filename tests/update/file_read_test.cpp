// Reading an installer through its open descriptor, streamed or whole: the
// bytes are the file's at every size around the reading piece, and a file
// that another process shortens or grows meanwhile fails with a clear
// error instead of ending the reader.
#include "platform/system.hpp"
#include "update/file_read.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

namespace {

class FileReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("veza-file-read-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    const auto p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  static std::string noise(size_t n) {
    std::mt19937 rng(static_cast<unsigned>(n));
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
  }
  static plat::ReadFile open(const std::filesystem::path& p) {
    auto f = plat::ReadFile::open(p);
    EXPECT_TRUE(f) << f.error();
    return std::move(*f);
  }

  std::filesystem::path dir_;
};

TEST_F(FileReadTest, EveryByteOfTheFileStreamedOrWhole) {
  const size_t piece = size_t{256} << 10;
  for (size_t size : {size_t{0}, size_t{1}, piece - 1, piece, piece + 1, 3 * piece + 4097}) {
    SCOPED_TRACE(size);
    const std::string bytes = noise(size);
    const auto file = open(write("f" + std::to_string(size), bytes));
    std::string streamed;
    const plat::Status s = stream_file(file.fd(), [&](std::string_view p) { streamed += p; });
    ASSERT_TRUE(s) << s.error();
    EXPECT_TRUE(streamed == bytes);
    auto whole = read_open_file(file.fd());
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_TRUE(*whole == bytes);
  }
}

// Another process (the `truncate` tool) changes the file's size once the
// first piece has been read.
TEST_F(FileReadTest, AFileResizedByAnotherProcessWhileStreamedFails) {
  const size_t size = size_t{4} << 20;
  struct Case {
    const char* to;
    std::string error;
  } cases[] = {
      {"2M", "the file changed size while it was read (4194304 bytes, then 2097152)"},
      {"0", "the file changed size while it was read (4194304 bytes, then 262144)"},  // the piece already read
      {"8M", "the file changed size while it was read (4194304 bytes, then 4456448)"},  // one piece past, no further
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    const auto path = write("installer", noise(size));
    const auto file = open(path);
    bool resized = false;
    const plat::Status s = stream_file(file.fd(), [&](std::string_view) {
      if (resized) return;
      resized = true;
      ASSERT_EQ(std::system(("truncate -s " + std::string(c.to) + " '" + path.string() + "'").c_str()), 0);
    });
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), c.error);
  }
}

TEST_F(FileReadTest, FailuresGiveTheSystemsText) {
  auto missing = plat::ReadFile::open(dir_ / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  const auto folder = open(dir_);
  EXPECT_EQ(stream_file(folder.fd(), [](std::string_view) {}).error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_open_file(folder.fd()).error(), "Is a directory (os error 21)");
}

}  // namespace
