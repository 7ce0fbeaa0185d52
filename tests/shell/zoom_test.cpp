// Zoom persistence of the main web view: the restore at start, the file
// written on every change, the Ctrl+0 reset; and the marker files' folder.
#include "shell_support.hpp"

#include "marker.hpp"
#include "zoom.hpp"

#include <gmock/gmock.h>

#include <limits>
#include <string>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Json = plat::Json;

// One restore case: the text put in zoom.txt before the shell starts, and the factor the restore
// must apply to main, or none when that text has to be ignored.
struct RestoreCase {
  std::optional<std::string> file;  // none: no zoom.txt
  std::optional<double> applied;
};

class ZoomRestore : public FreshShellTest, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(ZoomRestore, AppliesOnlyUsableFactorsBeforeWatching) {
  // Only cases with text write the file, so the last case starts the shell with no zoom.txt at
  // all.
  if (GetParam().file) write_file(app_data() / "zoom.txt", *GetParam().file);
  start();
  // The trail keeps just these three operations, in order, from the first one. The expectations
  // thus require any set_zoom to come before the zoom-changed handler is added, so the restored
  // factor is never seen as a user change.
  auto seq = trail(0, {"webview.set_zoom", "webview.add_zoom_changed", "webview.add_accelerator_key"});
  if (GetParam().applied)
    EXPECT_THAT(seq, ElementsAre("webview.set_zoom main " + Json(*GetParam().applied).dump(),
                                 "webview.add_zoom_changed main", "webview.add_accelerator_key main"));
  else
    EXPECT_THAT(seq, ElementsAre("webview.add_zoom_changed main", "webview.add_accelerator_key main"));
  // The restore itself does not rewrite the file.
  EXPECT_EQ(read_file(app_data() / "zoom.txt"), GetParam().file);
}

// The bounds are inclusive: 0.25 and 5 apply, while 0.2499 and 5.0001 do not. Blanks and CR/LF
// around the number are trimmed. Non-finite values, trailing or inner junk and empty text give no
// set_zoom. "1.005" and "0.995" also give none, while "1.02" is applied.
INSTANTIATE_TEST_SUITE_P(
    Files, ZoomRestore,
    ::testing::Values(RestoreCase{"1.25\n", 1.25}, RestoreCase{"  0.25  ", 0.25}, RestoreCase{"5", 5.0},
                      RestoreCase{"\t1.5000\r\n", 1.5}, RestoreCase{"0.2499", std::nullopt},
                      RestoreCase{"5.0001", std::nullopt}, RestoreCase{"inf", std::nullopt},
                      RestoreCase{"NaN", std::nullopt}, RestoreCase{"abc", std::nullopt},
                      RestoreCase{"1.25x", std::nullopt}, RestoreCase{"1.2 5", std::nullopt},
                      RestoreCase{"", std::nullopt}, RestoreCase{"1.005", std::nullopt},
                      RestoreCase{"0.995", std::nullopt}, RestoreCase{"1.02", 1.02},
                      RestoreCase{std::nullopt, std::nullopt}));

// One leading plus and exponent notation are accepted. A doubled sign, hex-float notation, an
// invalid byte after the number and a negative infinity are each refused.
TEST(ZoomText, ParsesTrimmedDecimals) {
  EXPECT_EQ(parse_zoom("+1.5"), 1.5);
  EXPECT_EQ(parse_zoom("2e0"), 2.0);
  EXPECT_EQ(parse_zoom("\xC2\xA0" "1.5\xE3\x80\x80"), 1.5);  // Unicode blanks around it
  EXPECT_EQ(parse_zoom("++1.5"), std::nullopt);
  EXPECT_EQ(parse_zoom("0x1p1"), std::nullopt);
  EXPECT_EQ(parse_zoom("1.5\xff"), std::nullopt);
  EXPECT_EQ(parse_zoom("-inf"), std::nullopt);
}

// 1e60 as a double holds exactly this value (65 characters written out).
constexpr const char* kE60Text = "999999999999999949387135297074018866963645011013410073083904.0000";

// Values are rounded to four decimals and padded: 1.23456 gives 1.2346, 1.00004 gives 1.0000, and
// 3 gives 3.0000.
TEST(ZoomText, FourDigitsToTheNearest) {
  EXPECT_EQ(zoom_text(1.23456), "1.2346");
  EXPECT_EQ(zoom_text(3), "3.0000");
  EXPECT_EQ(zoom_text(0.25), "0.2500");
  EXPECT_EQ(zoom_text(1.00004), "1.0000");
  // Every finite factor is written out in full, however large.
  EXPECT_EQ(zoom_text(1e60), kE60Text);
  const std::string largest = zoom_text(std::numeric_limits<double>::max());
  // The largest double has 309 integer digits, so with the point and four decimals its text is 314
  // characters long.
  EXPECT_EQ(largest.size(), 309u + 5u);
  EXPECT_EQ(largest.substr(0, 6), "179769");
  // A negative factor differs from its magnitude only by the leading minus.
  EXPECT_EQ(zoom_text(-std::numeric_limits<double>::max()), std::string("-").append(largest));
}

// SetUp starts the shell, so main's zoom handler is in place before any test body runs. zoom()
// reports a factor change from main, and saved() reads zoom.txt back, or nullopt when it is
// absent.
class ZoomWatch : public FreshShellTest {
 protected:
  void SetUp() override {
    FreshShellTest::SetUp();
    start();
  }
  static void zoom(double f) { world({{"do", "zoom"}, {"window", "main"}, {"factor", f}}); }
  std::optional<std::string> saved() const { return read_file(app_data() / "zoom.txt"); }
};

TEST_F(ZoomWatch, EveryChangeReplacesTheFile) {
  zoom(1.23456);
  EXPECT_EQ(saved(), "1.2346");
  zoom(3);
  EXPECT_EQ(saved(), "3.0000");
  // A huge factor reaches the file as full decimal text, not in exponent form.
  zoom(1e60);  // a factor no web view would take still replaces the file
  EXPECT_EQ(saved(), kE60Text);
}

TEST_F(ZoomWatch, UnwritableFileIsDropped) {
  // The write cannot replace a directory, so the save fails. The checks require the folder to
  // survive and the shell not to exit within 20 ms.
  std::filesystem::create_directories(app_data() / "zoom.txt");  // a folder in its place
  zoom(1.5);
  EXPECT_TRUE(std::filesystem::is_directory(app_data() / "zoom.txt"));
  EXPECT_FALSE(exit_code(std::chrono::milliseconds(20)).has_value());
}

// One key case: the modifier states set before the key, the event kind and key code, and whether
// the shell takes the key and resets the zoom.
struct KeyCase {
  const char* name;
  uint32_t vk;
  bool ctrl, alt, shift;
  const char* kind;
  bool resets;
};

class ZoomKeys : public ZoomWatch, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(ZoomKeys, CtrlZeroResetsAndStopsTheKey) {
  const KeyCase& k = GetParam();
  // Starting at 1.5 makes a reset visible as 1.0000 in the file, while a key that is not taken
  // leaves 1.5000.
  zoom(1.5);
  world({{"do", "key_state"}, {"vk", 0x11}, {"down", k.ctrl}});
  world({{"do", "key_state"}, {"vk", 0x12}, {"down", k.alt}});
  world({{"do", "key_state"}, {"vk", 0x10}, {"down", k.shift}});
  Json r = world({{"do", "key"}, {"window", "main"}, {"kind", k.kind}, {"vk", k.vk}});
  // handled reports whether the shell kept the key from the page.
  EXPECT_EQ(r["handled"], k.resets);
  EXPECT_EQ(saved(), k.resets ? "1.0000" : "1.5000");
}

// Only key_down of either zero key with Ctrl down resets. Shift alongside Ctrl still resets, but
// Alt, a key-up, a system key, a missing Ctrl or another key does not. The lambda names each
// instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Keys, ZoomKeys,
    ::testing::Values(KeyCase{"CtrlZero", 0x30, true, false, false, "key_down", true},
                      KeyCase{"CtrlNumpadZero", 0x60, true, false, false, "key_down", true},
                      KeyCase{"CtrlShiftZero", 0x30, true, false, true, "key_down", true},
                      KeyCase{"CtrlAltZero", 0x30, true, true, false, "key_down", false},
                      KeyCase{"ZeroAlone", 0x30, false, false, false, "key_down", false},
                      KeyCase{"CtrlZeroKeyUp", 0x30, true, false, false, "key_up", false},
                      KeyCase{"CtrlZeroSystemKey", 0x30, true, false, false, "system_key_down", false},
                      KeyCase{"CtrlOne", 0x31, true, false, false, "key_down", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZoomWatch, NegativeKeyStateMeansDown) {
  zoom(2);
  // Only the sign counts: a toggled-but-up Ctrl (1) is up, any negative value is down.
  world({{"do", "key_state"}, {"vk", 0x11}, {"state", 1}});
  // This key event gives no kind, and the second check shows it still counts as a reset once Ctrl
  // reads as down.
  EXPECT_EQ(world({{"do", "key"}, {"window", "main"}, {"vk", 0x30u}})["handled"], false);
  world({{"do", "key_state"}, {"vk", 0x11}, {"state", -127}});
  // Alt at state 1 counts as up, so it does not block the reset.
  world({{"do", "key_state"}, {"vk", 0x12}, {"state", 1}});
  EXPECT_EQ(world({{"do", "key"}, {"window", "main"}, {"vk", 0x30u}})["handled"], true);
}

TEST_F(FreshShellTest, WithoutAppDataFolderCtrlZeroReachesThePage) {
  // Clearing the roaming folder before start leaves the shell with no app-data folder. It then
  // adds no zoom-changed handler, and Ctrl+0 is not taken.
  world({{"do", "folder"}, {"name", "roaming"}});
  start();
  world({{"do", "key_state"}, {"vk", 0x11}, {"down", true}});
  EXPECT_EQ(world({{"do", "key"}, {"window", "main"}, {"vk", 0x30u}})["handled"], false);
  world({{"do", "zoom"}, {"window", "main"}, {"factor", 1.5}});
  EXPECT_THAT(ops("webview.add_zoom_changed"), IsEmpty());
}

// ---- the application-data folder ----

TEST_F(FreshShellTest, MarkerCreatesTheFolderOnEveryCall) {
  // The roaming folder points at a nested path that does not exist yet, so marker must create
  // every level.
  world({{"do", "folder"}, {"name", "roaming"}, {"path", (folder("roaming") / "deep" / "er").string()}});
  start();
  const auto dir = folder("roaming") / "deep" / "er" / "com.talven.veza";
  auto p = marker(app(), "tray-tip-shown");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(*p, dir / "tray-tip-shown");
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  // The tree is deleted between calls, and the second call makes it again, so the folder is
  // created on each call, not once.
  std::filesystem::remove_all(folder("roaming") / "deep");
  EXPECT_EQ(marker(app(), "zoom.txt"), dir / "zoom.txt");
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  // With the roaming folder unset, marker gives no path.
  world({{"do", "folder"}, {"name", "roaming"}});
  EXPECT_EQ(marker(app(), "zoom.txt"), std::nullopt);
}

}  // namespace
