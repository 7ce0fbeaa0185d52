// The unread badge: the overlay's disc and digits pixel by pixel, the tray
// dot, the tooltip, and what the command changes on the desktop.
#include "notify/badge.hpp"
#include "notify/badge_draw.hpp"

#include "context/context.hpp"
#include "notify_fixture.hpp"
#include "png_file.hpp"
#include "platform/sim/core.hpp"
#include "platform/tray.hpp"

#include <gtest/gtest.h>

namespace {

struct Px {
  uint8_t r, g, b, a;
  bool operator==(const Px&) const = default;
};

Px at(const plat::Image& img, uint32_t x, uint32_t y) {
  const uint8_t* p = &img.rgba[(static_cast<size_t>(y) * img.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

constexpr Px kRed{224, 30, 90, 255};
constexpr Px kWhite{255, 255, 255, 255};
constexpr Px kClear{0, 0, 0, 0};

// Digit cells as 0/1 masks over the whole overlay, to compare with a picture.
std::vector<std::string> white_mask(const plat::Image& img) {
  std::vector<std::string> rows;
  for (uint32_t y = 0; y < img.height; ++y) {
    std::string row;
    for (uint32_t x = 0; x < img.width; ++x) row += at(img, x, y) == kWhite ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

TEST(BadgeOverlay, DiscEdgeAndCorners) {
  const plat::Image img = badge_overlay(1);
  ASSERT_EQ(img.width, 32u);
  ASSERT_EQ(img.height, 32u);
  ASSERT_EQ(img.rgba.size(), 32u * 32u * 4u);
  EXPECT_EQ(at(img, 0, 0), kClear);
  EXPECT_EQ(at(img, 31, 31), kClear);
  EXPECT_EQ(at(img, 31, 0), kClear);
  EXPECT_EQ(at(badge_overlay(7), 15, 15), kRed);  // not under a cell of the 7
  // The soft edge: d = sqrt(15.5^2 + 0.5^2) = 15.508, a = 0.492, alpha 125.
  EXPECT_EQ(at(img, 0, 15), (Px{224, 30, 90, 125}));
  EXPECT_EQ(at(img, 31, 16), (Px{224, 30, 90, 125}));
  EXPECT_EQ(at(img, 1, 15), kRed);
  // A pixel just outside the disc on the diagonal stays transparent.
  EXPECT_EQ(at(img, 4, 4), kClear);
}

TEST(BadgeOverlay, OneDigitInFourPixelCellsFromTenSix) {
  const auto mask = white_mask(badge_overlay(7));
  // 7 is rows 7,1,1,1,1: the top row three cells wide, then the right cell.
  for (uint32_t y = 0; y < 32; ++y)
    for (uint32_t x = 0; x < 32; ++x) {
      const bool top = y >= 6 && y < 10 && x >= 10 && x < 22;
      const bool stem = y >= 10 && y < 26 && x >= 18 && x < 22;
      EXPECT_EQ(mask[y][x], top || stem ? '#' : '.') << x << "," << y;
    }
}

TEST(BadgeOverlay, TwoDigitsInThreePixelCellsFromFiveEight) {
  const plat::Image img = badge_overlay(42);
  // 4 is 5,5,7,1,1: left and right cells of its first row.
  EXPECT_EQ(at(img, 5, 8), kWhite);
  EXPECT_EQ(at(img, 7, 10), kWhite);
  EXPECT_NE(at(img, 8, 8), kWhite);   // middle cell of row 0 is empty
  EXPECT_EQ(at(img, 11, 8), kWhite);  // right cell
  EXPECT_NE(at(img, 14, 8), kWhite);  // the space between the digits
  // 2 starts at column 5 + 4 * 3 = 17 with a full top row.
  EXPECT_NE(at(img, 16, 8), kWhite);
  for (uint32_t x = 17; x < 26; ++x) EXPECT_EQ(at(img, x, 8), kWhite) << x;
  EXPECT_NE(at(img, 26, 8), kWhite);
  // Row 1 of 2 is the right cell only; rows end at 8 + 15.
  EXPECT_NE(at(img, 17, 11), kWhite);
  EXPECT_EQ(at(img, 23, 11), kWhite);
  EXPECT_EQ(at(img, 17, 22), kWhite);
  EXPECT_NE(at(img, 17, 23), kWhite);
}

TEST(BadgeOverlay, HundredAndMoreShowNinetyNine) {
  const plat::Image ninety_nine = badge_overlay(99);
  EXPECT_EQ(badge_overlay(100), ninety_nine);
  EXPECT_EQ(badge_overlay(4000000), ninety_nine);
  EXPECT_EQ(badge_overlay(0xFFFFFFFFu), ninety_nine);
  EXPECT_NE(badge_overlay(98), ninety_nine);
}

TEST(BadgeTooltip, FullCountWithMiddleDot) {
  EXPECT_EQ(badge_tooltip(0), "TALVEN VEZA");
  EXPECT_EQ(badge_tooltip(1), "TALVEN VEZA \xC2\xB7 1 unread");
  EXPECT_EQ(badge_tooltip(4000000), "TALVEN VEZA \xC2\xB7 4000000 unread");
}

TEST(TrayDot, RedCentreWhiteRimRestUntouched) {
  plat::Image icon{32, 32, std::vector<uint8_t>(32 * 32 * 4)};
  for (size_t i = 0; i < icon.rgba.size(); ++i) icon.rgba[i] = static_cast<uint8_t>(i * 31);
  const plat::Image out = tray_dot(icon);
  ASSERT_EQ(out.width, 32u);
  ASSERT_EQ(out.height, 32u);
  // Centre (23.68, 8.32), red radius 7.68, white rim out to 9.6.
  EXPECT_EQ(at(out, 23, 8), kRed);
  EXPECT_EQ(at(out, 23, 1), kRed);    // centre distance 6.83
  EXPECT_EQ(at(out, 23, 0), kWhite);  // 7.83: the rim
  EXPECT_EQ(at(out, 31, 8), kWhite);  // 7.82
  EXPECT_EQ(at(out, 16, 8), kRed);    // 7.18
  EXPECT_EQ(at(out, 15, 8), kWhite);  // 8.18
  EXPECT_EQ(at(out, 13, 8), at(icon, 13, 8));  // 10.18: outside
  EXPECT_EQ(at(out, 0, 31), at(icon, 0, 31));
  EXPECT_EQ(at(out, 15, 0), at(icon, 15, 0));  // 11.6
}

TEST(TrayDot, EmptyIconIsCopiedUnpainted) {
  const plat::Image empty{0, 0, {}};
  EXPECT_EQ(tray_dot(empty), empty);
}

class BadgeTest : public NotifyTest {};

// The pictures, to look at: left under the build folder for a person.
TEST_F(BadgeTest, PicturesWrittenAsPng) {
  const std::filesystem::path dir = std::filesystem::path(VEZA_BUILD_DIR) / "badge-pictures";
  std::filesystem::create_directories(dir);
  for (uint32_t n : {0u, 7u, 42u, 100u})
    EXPECT_TRUE(write_png(dir / ("overlay-" + std::to_string(n) + ".png"), badge_overlay(n)));
  start();
  invoke("talven_set_badge", {{"count", 5}});
  auto icon = app().tray_by_id("main")->icon();
  ASSERT_TRUE(icon);
  EXPECT_TRUE(write_png(dir / "tray-5.png", *icon));
}

TEST_F(BadgeTest, FirstZeroAppliesRepeatsDoNot) {
  start();
  const size_t from = mark();
  EXPECT_EQ(invoke("talven_set_badge", {{"count", 0}})["value"], nullptr);
  plat::sim::settle();
  // The first 0 clears the overlay and restores the plain tooltip and icon.
  // The overlay is applied later on the event loop, so only the set is fixed.
  auto changed = trail(from, {"window.set_overlay_icon", "tray.set_tooltip", "tray.set_icon"});
  std::sort(changed.begin(), changed.end());
  EXPECT_EQ(changed, (std::vector<std::string>{"tray.set_icon", "tray.set_tooltip", "window.set_overlay_icon main"}));
  auto overlay = ops("window.set_overlay_icon");
  ASSERT_EQ(overlay.size(), 1u);
  EXPECT_TRUE(overlay[0]["icon"].is_null());
  const Json plain_icon = ops("tray.create")[0]["icon"];
  EXPECT_EQ(ops("tray.set_icon").back()["icon"], plain_icon);
  EXPECT_EQ(ops("tray.set_tooltip").back()["tooltip"], "TALVEN VEZA");

  const size_t again = mark();
  invoke("talven_set_badge", {{"count", 0}});
  plat::sim::settle();
  EXPECT_TRUE(trail(again, {"window.set_overlay_icon", "tray.set_tooltip", "tray.set_icon"}).empty());
}

TEST_F(BadgeTest, CountSetsOverlayTooltipAndDottedIcon) {
  start();
  invoke("talven_set_badge", {{"count", 42}});
  plat::sim::settle();
  auto overlay = ops("window.set_overlay_icon");
  ASSERT_EQ(overlay.size(), 1u);
  EXPECT_EQ(overlay[0]["icon"], plat::detail::image_summary(badge_overlay(42)));
  EXPECT_EQ(ops("tray.set_tooltip").back()["tooltip"], "TALVEN VEZA \xC2\xB7 42 unread");
  const auto& icon = *ctx::context_of(app()).default_window_icon;
  EXPECT_EQ(*app().tray_by_id("main")->icon(), tray_dot(icon));
  EXPECT_EQ(app().window("main")->label(), "main");

  // Back to 0: plain icon and tooltip, no overlay.
  invoke("talven_set_badge", {{"count", 0}});
  plat::sim::settle();
  EXPECT_EQ(*app().tray_by_id("main")->icon(), icon);
  EXPECT_EQ(app().tray_by_id("main")->tooltip(), "TALVEN VEZA");
  EXPECT_TRUE(ops("window.set_overlay_icon").back()["icon"].is_null());
}

TEST_F(BadgeTest, VeryFirstMaxCountIsTakenForARepeat) {
  start();
  const size_t from = mark();
  invoke("talven_set_badge", {{"count", 4294967295u}});
  plat::sim::settle();
  EXPECT_TRUE(trail(from, {"window.set_overlay_icon", "tray.set_tooltip", "tray.set_icon"}).empty());
}

TEST_F(BadgeTest, WithoutMainOnlyTheTrayChangesAndTheCountIsKept) {
  start();
  plat::sim::settle();
  ASSERT_TRUE(app().window("main")->destroy());
  ASSERT_TRUE(wait_for([this] { return !app().window("main").has_value(); }));
  invoke("talven_set_badge", {{"count", 3}});
  plat::sim::settle();
  EXPECT_TRUE(ops("window.set_overlay_icon").empty());
  EXPECT_EQ(app().tray_by_id("main")->tooltip(), "TALVEN VEZA \xC2\xB7 3 unread");
  EXPECT_EQ(LAST_BADGE.load(), 3u);
}

TEST_F(BadgeTest, FailedOperationsAreDropped) {
  start();
  world({{"do", "fail"}, {"op", "window.set_overlay_icon"}});
  world({{"do", "fail"}, {"op", "tray.set_tooltip"}});
  EXPECT_EQ(invoke("talven_set_badge", {{"count", 5}}), (Json{{"ok", true}, {"value", nullptr}}));
  plat::sim::settle();
  EXPECT_EQ(*app().tray_by_id("main")->icon(), tray_dot(*ctx::context_of(app()).default_window_icon));
}

}  // namespace
