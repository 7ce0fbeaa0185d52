// The update status, the update-tries file and the updater's version rule.
#include "update/status.hpp"

#include "process_state.hpp"
#include "shell_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(VerTuple, Segments) {
  using T = std::array<uint32_t, 3>;
  // Any run of lowercase v is stripped, but uppercase V is not, so "V1" reads as 0. Segments split
  // at '.', '-' and '+' and are trimmed of white space, Unicode spaces included. Only the first
  // three segments count. A missing, non-numeric or out-of-range segment is 0, so 4294967296 gives
  // 0. Text that is not UTF-8 is read untrimmed.
  struct Case {
    std::string text;
    T want;
  } cases[] = {
      {"1.6.11", {1, 6, 11}},
      {"v1.7", {1, 7, 0}},
      {"vv1.2", {1, 2, 0}},
      {"V1.7.0", {0, 7, 0}},
      {"01.6.11", {1, 6, 11}},
      {"1..12", {1, 0, 12}},
      {"  1.6.12\n", {1, 6, 12}},
      {"\u00a01.6.12\u3000", {1, 6, 12}},
      {"1.7.0-beta", {1, 7, 0}},
      {"2.0.0-rc.1", {2, 0, 0}},
      {"1.6.11+build.5", {1, 6, 11}},
      {"1.6.11.9", {1, 6, 11}},
      {"1-2+3", {1, 2, 3}},
      {"1. 2 .3", {1, 2, 3}},  // segments are trimmed
      {"1.x.3", {1, 0, 3}},
      {"4294967295.4294967296.1", {4294967295u, 0, 1}},
      {"", {0, 0, 0}},
      {"v", {0, 0, 0}},
      {"1.6.1\xff", {1, 6, 0}},  // not UTF-8: read untrimmed, the bad segment is 0
  };
  for (const auto& c : cases) EXPECT_EQ(ver_tuple(c.text), c.want) << c.text;
}

// The result is true only when a's triple is strictly greater than b's, segment by segment as
// numbers. So "1.10.0" beats "1.9.0", while "1.6" against "1.6.0", or a pre-release suffix against
// its base, compares equal and gives false.
TEST(Newer, ComparesTriples) {
  struct Case {
    std::string a, b;
    bool want;
  } cases[] = {
      {"1.6.12", "1.6.11", true},   {"v1.7", "1.6.11", true},      {"1.6.11", "1.6.11", false},
      {"1.6.11-beta", "1.6.11", false}, {"1.6", "1.6.0", false},   {"1.6.11.9", "1.6.11", false},
      {"01.6.11", "1.6.11", false}, {"1.6.11", "01.6.11", false},  {"V1.7.0", "1.6.11", false},
      {" 1.6.12 ", "1.6.11", true}, {"1.6.10", "1.6.11", false},   {"2.0.0", "1.99.99", true},
      {"1.10.0", "1.9.0", true},    {"1.6.11", "1.6.12", false},
  };
  for (const auto& c : cases) EXPECT_EQ(newer(c.a, c.b), c.want) << c.a << " over " << c.b;
}

TEST(UpdState, KeepsVersionAndInstallerFields) {
  reset_update_status();
  {
    // Sets every field directly under the status lock, to see which fields a later upd_state
    // keeps.
    std::lock_guard lock(UPD.mu);
    UPD.value.state = "ready";
    UPD.value.version = "1.6.12";
    UPD.value.signature = "c2ln";
    UPD.value.message = "old";
    UPD.value.installer = std::filesystem::path("/tmp/setup.exe");
  }
  // An empty version keeps the stored version. The message is always replaced. Signature and
  // installer are left as they were.
  upd_state(kUpdChecking, "", "");
  {
    std::lock_guard lock(UPD.mu);
    EXPECT_EQ(UPD.value.state, "checking");
    EXPECT_EQ(UPD.value.version, "1.6.12");
    EXPECT_EQ(UPD.value.message, "");
    EXPECT_EQ(UPD.value.signature, "c2ln");
    EXPECT_EQ(UPD.value.installer, std::filesystem::path("/tmp/setup.exe"));
  }
  upd_state(kUpdError, "1.6.13", "timed out");
  auto s = upd_snapshot();
  EXPECT_EQ(s.state, "error");
  EXPECT_EQ(s.version, "1.6.13");
  EXPECT_EQ(s.message, "timed out");
  reset_update_status();
  s = upd_snapshot();
  EXPECT_EQ(s.state, "idle");
  EXPECT_EQ(s.version, "");
}

// A running shell, for the file in its application-data folder.
class UpdTriesTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    reset_update_status();
    // upd_tries reads the file from the running app's data folder, so each test needs a started
    // shell.
    start();
  }
  void TearDown() override {
    ShellTest::TearDown();
    reset_update_status();
  }
  std::filesystem::path tries() const { return app_data() / "update-tries"; }
  // nullopt only removes the file. The error_code absorbs the case where the file is already
  // missing.
  void put(const std::optional<std::string>& content) {
    std::error_code ec;
    std::filesystem::remove(tries(), ec);
    if (content) write_file(tries(), *content);
  }
};

TEST_F(UpdTriesTest, ReadingRules) {
  // The whole text is trimmed, and the count is whatever follows the last bar. The version is the
  // rest, so "1.6.12 |2" keeps its space. The count is trimmed and read as an unsigned 32-bit
  // decimal with at most one '+'. Anything else, or no bar, gives 0. Text that is not UTF-8 reads
  // as no file.
  struct Case {
    std::optional<std::string> content;
    std::string version;
    uint32_t count;
  } cases[] = {
      {"1.6.12|2", "1.6.12", 2},
      {"  1.6.12|2\n", "1.6.12", 2},
      {"1.6.12| 3 ", "1.6.12", 3},
      {"1.6.12 |2", "1.6.12 ", 2},
      {"1.6.12", "1.6.12", 0},
      {"1.6.12|", "1.6.12", 0},
      {"1.6.12|x", "1.6.12", 0},
      {"1.6.12|-2", "1.6.12", 0},
      {"1.6.12|4294967296", "1.6.12", 0},
      {"1.6.12|4294967295", "1.6.12", 4294967295u},
      {"1.6.12|+2", "1.6.12", 2},
      {"1.6.12|++2", "1.6.12", 0},
      // The count follows the last bar: a version with a bar reads back whole.
      {"1.6.12|2|9", "1.6.12|2", 9},
      {"9.0.0|9|1", "9.0.0|9", 1},
      {"1.6.12||2", "1.6.12|", 2},
      {"|5", "", 5},
      {"\u00a01.6.12|\u20032\u3000", "1.6.12", 2},
      {"1.6.12|2\xff", "", 0},  // not UTF-8
      {"", "", 0},
      {std::nullopt, "", 0},
  };
  for (const auto& c : cases) {
    put(c.content);
    auto [v, n] = upd_tries(app());
    EXPECT_EQ(v, c.version) << c.content.value_or("(no file)");
    EXPECT_EQ(n, c.count) << c.content.value_or("(no file)");
  }
}

TEST_F(UpdTriesTest, NoApplicationDataFolderReadsAsAbsent) {
  put("1.6.12|2");
  world({{"do", "folder"}, {"name", "roaming"}});  // unresolvable from now on
  EXPECT_EQ(upd_tries(app()), (std::pair<std::string, uint32_t>{"", 0}));
  EXPECT_FALSE(upd_blocked(app(), "1.6.12"));
  // With no folder to resolve, settle leaves the file untouched.
  upd_tries_settle(app());
  EXPECT_TRUE(std::filesystem::exists(tries()));
}

TEST_F(UpdTriesTest, Blocked) {
  // A version is blocked once its count reaches 2. Both sides are compared after trimming, and an
  // empty file version never blocks.
  struct Case {
    std::optional<std::string> content;
    std::string version;
    bool want;
  } cases[] = {
      {"|5", "", false},
      {"1.6.12|1", "1.6.12", false},
      {"1.6.12|2", "1.6.12", true},
      {"1.6.12|7", "1.6.12", true},
      {"1.6.12|2", "1.6.13", false},
      // Compared as the file reads them: trimmed of white space on both sides.
      {"1.6.12 |2", "1.6.12", true},
      {" 9.0.0|2", " 9.0.0", true},
      {"9.0.0|2", "\u00a09.0.0\n", true},
      {"9.0.0|9|2", "9.0.0|9", true},
      {"9.0.0|9|2", "9.0.0", false},
      {"|5", " ", false},
      {std::nullopt, "1.6.12", false},
  };
  for (const auto& c : cases) {
    put(c.content);
    EXPECT_EQ(upd_blocked(app(), c.version), c.want) << c.content.value_or("(no file)") << " / " << c.version;
  }
}

TEST_F(UpdTriesTest, SettleWhileRunning1_6_11) {
  // The running version is 1.6.11. A file naming a newer version, or no version, is left as it is.
  // One naming the running version as trimmed text is removed and reported by upd_just_text. Any
  // other file is removed silently, "v1.6.11" included.
  struct Case {
    std::optional<std::string> content;
    bool stays;
    std::string just;
  } cases[] = {
      {"1.6.11|1", false, "1.6.11"},
      {"1.6.10|3", false, ""},
      {"1.6.12|1", true, ""},
      {"v1.6.11|1", false, ""},
      {" 1.6.11 |1", false, "1.6.11"},
      {"1.6.11", false, "1.6.11"},
      {"|4", true, ""},  // no version: left alone
      {std::nullopt, false, ""},
  };
  ASSERT_EQ(ctx::app_version(app()), "1.6.11");
  for (const auto& c : cases) {
    put(c.content);
    {
      // Clears the recorded version so that each case starts with nothing reported.
      std::lock_guard lock(UPD_JUST.mu);
      UPD_JUST.value.clear();
    }
    upd_tries_settle(app());
    const std::string name = c.content.value_or("(no file)");
    EXPECT_EQ(std::filesystem::exists(tries()), c.stays) << name;
    if (c.stays) {
      EXPECT_EQ(read_file(tries()), c.content) << name;
    }
    EXPECT_EQ(upd_just_text(), c.just) << name;
  }
}

// A reader never sees the state word of one update with the message of another.
TEST(UpdStatusThreaded, SnapshotsAreWhole) {
  reset_update_status();
  std::atomic<bool> done{false};
  // Alternates two complete updates that differ in every field, so any mixed snapshot shows up as
  // a torn read.
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) {
      if (i % 2) upd_state(kUpdError, "1.7.0", "download failed");
      else upd_state(kUpdReady, "1.7.1", "");
    }
    done = true;
  });
  int torn = 0;
  while (!done) {
    auto s = upd_snapshot();
    if (s.state == "error" && (s.message != "download failed" || s.version != "1.7.0")) ++torn;
    if (s.state == "ready" && (!s.message.empty() || s.version != "1.7.1")) ++torn;
  }
  writer.join();
  EXPECT_EQ(torn, 0);
  reset_update_status();
}

}  // namespace
