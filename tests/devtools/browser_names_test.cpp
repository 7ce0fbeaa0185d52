// Names the browser hands on from pages become file names that stay in
// their folder; a download's guid names a staging file only when it is one.
#include "platform/chromium/engine.hpp"
#include "platform/chromium/from_browser.hpp"

#include <gtest/gtest.h>

namespace {

using plat::chromium::bare_file_name;
using plat::chromium::kMaxFileName;

// What every name must be to stay in the folder it is joined to.
void expect_stays_in(const std::filesystem::path& folder, const std::string& name) {
  ASSERT_FALSE(name.empty());
  EXPECT_NE(name, ".");
  EXPECT_NE(name, "..");
  EXPECT_EQ(name.find_first_of(std::string("/\\\0", 3)), std::string::npos) << name;
  EXPECT_LE(name.size(), kMaxFileName);
  const auto joined = (folder / name).lexically_normal();
  EXPECT_EQ(joined.parent_path(), folder) << joined;
  EXPECT_EQ(joined.filename().string(), name);
}

TEST(DownloadNames, AHostileSuggestedNameBecomesABareNameInItsFolder) {
  const std::string long_stem(5000, 'a');
  const std::string long_utf8 = [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s += "\xc3\xa9";  // é, two bytes
    return s + ".pdf";
  }();
  struct Case {
    std::string suggested;
    std::string name;  // empty: only checked to stay in its folder
  };
  const Case cases[] = {
      {"payslip.pdf", "payslip.pdf"},
      {"../x", "x"},
      {"a/../../b", "b"},
      {"/etc/passwd", "passwd"},
      {"..", "download"},
      {".", "download"},
      {"...", "download"},
      {"", "download"},
      {"/", "download"},
      {"a/", "download"},
      {"..\\..\\windows\\win.ini", "win.ini"},
      {"C:\\Users\\x\\evil.exe", "evil.exe"},
      {std::string("evil\0.txt", 9), "evil.txt"},
      {std::string("\0", 1), "download"},
      {"tab\there\nnew\x7fline.txt", "tabherenewline.txt"},
      {"report.pdf. . .", "report.pdf"},
      {"  spaced.txt", "spaced.txt"},
      {".hidden", ".hidden"},
      {"%2e%2e%2fx", "%2e%2e%2fx"},  // taken as it is: no decoding makes a separator
      {long_stem + ".tar.gz", std::string(kMaxFileName - 3, 'a') + ".gz"},
      {long_stem, std::string(kMaxFileName, 'a')},
      {long_utf8, ""},
      {"x." + long_stem, ""},
  };
  const std::filesystem::path folder = "/home/user/Downloads";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.suggested.substr(0, 60)));
    const std::string name = bare_file_name(c.suggested);
    if (!c.name.empty()) {
      EXPECT_EQ(name, c.name);
    }
    expect_stays_in(folder, name);
    // The default destination is that name in the Downloads folder.
    EXPECT_EQ(plat::chromium::default_destination(c.suggested).filename().string(), name);
  }
  // A long name is cut at a whole character.
  const std::string cut = bare_file_name(long_utf8);
  EXPECT_TRUE(cut.ends_with("\xc3\xa9.pdf")) << cut;
  EXPECT_EQ((cut.size() - 4) % 2, 0u);
}

TEST(DownloadNames, OnlyAUuidsLettersNameAStagingFile) {
  for (const char* guid : {"8c6d1a7e-1b2f-4c4e-9a1d-2f3e4d5c6b7a", "ABCDEF-0123", "x"})
    EXPECT_TRUE(plat::chromium::staging_name_ok(guid)) << guid;
  const std::string too_long(65, 'a');
  for (const std::string& guid : {std::string(), std::string("."), std::string(".."), std::string("../x"),
                                 std::string("a/b"), std::string("a\\b"), std::string("a\0b", 3), std::string("/tmp"),
                                 std::string("a b"), std::string("\xc3\xa9"), too_long})
    EXPECT_FALSE(plat::chromium::staging_name_ok(guid)) << testing::PrintToString(guid);
}

}  // namespace
