// Toasts and the badge from several threads at once, and a toast activated
// while the toast-identity thread is still writing its cells.
#include "notify/avatar.hpp"
#include "notify/badge_draw.hpp"
#include "notify/toast_setup.hpp"

#include "context/context.hpp"
#include "notify_fixture.hpp"
#include "platform/tray.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

class NotifyThreaded : public NotifyTest {};

TEST_F(NotifyThreaded, TwoToastsAtOnceShareOneWholeAvatarFile) {
  start();
  const std::string bytes(3000, 'Z');
  std::string data;
  for (int i = 0; i < 1000; ++i) data += "Wlpa";  // "ZZZ"
  const std::string icon = "data:image/jpeg;base64," + data;
  std::thread a([&] { invoke("talven_notify", {{"title", "a"}, {"body", "1"}, {"icon", icon}}); });
  std::thread b([&] { invoke("talven_notify", {{"title", "b"}, {"body", "2"}, {"icon", icon}}); });
  a.join();
  b.join();
  auto shown = ops("toast.show");
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_NE(shown[0]["index"], shown[1]["index"]);
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(private_temp()))
    if (e.path().filename().string().starts_with("talven-av-")) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);  // and no part file left
  EXPECT_EQ(files[0].extension(), ".jpg");
  EXPECT_EQ(read_file(files[0]), bytes);
  for (const auto& s : shown) EXPECT_NE(s["xml"].get<std::string>().find(files[0].string()), std::string::npos);
}

TEST_F(NotifyThreaded, TwoBadgeCallsWithOneCountDrawOnce) {
  start();
  for (uint32_t count : {9u, 0u, 31u}) {
    const size_t before = ops("tray.set_tooltip").size();
    std::thread a([&] { invoke("talven_set_badge", {{"count", count}}); });
    std::thread b([&] { invoke("talven_set_badge", {{"count", count}}); });
    a.join();
    b.join();
    plat::sim::settle();
    EXPECT_EQ(ops("tray.set_tooltip").size(), before + 1) << count;
    EXPECT_EQ(app().tray_by_id("main")->tooltip(), badge_tooltip(count));
  }
}

TEST_F(NotifyThreaded, DifferentCountsAtOnceEndOnOneOfThem) {
  start();
  std::thread a([&] { invoke("talven_set_badge", {{"count", 3}}); });
  std::thread b([&] { invoke("talven_set_badge", {{"count", 4}}); });
  a.join();
  b.join();
  plat::sim::settle();
  const uint32_t last = LAST_BADGE.load();
  ASSERT_TRUE(last == 3 || last == 4);
  EXPECT_EQ(ops("window.set_overlay_icon").size(), 2u);
}

// The identity thread runs again beside toasts being shown and activated:
// a toast sees the cells either unset or whole, and its activation still
// reaches the page.
TEST_F(NotifyThreaded, ActivationRacesTheIdentityThread) {
  start();
  wait_toast_setup();
  TOAST_ICON.forget();
  TOAST_READY.forget();
  const std::string conv = host("/chat?conversationId=5");
  std::thread setup([a = app()] { toast_icon_setup(a); });
  for (int i = 0; i < 20; ++i) {
    invoke("talven_notify", {{"title", "t"}, {"body", "b"}, {"kind", "msg"}, {"url", conv}});
    const Json last = ops("toast.show").back();
    const std::string xml = last["xml"];
    const bool logo = xml.find("talven-hrms-logo.png\"/>") != std::string::npos;
    // The alerts identity only ever shows with the logo, which is set first.
    if (last["identity"] == "com.talven.veza.alerts") {
      EXPECT_TRUE(logo) << xml;
    }
    world({{"do", "toast_activate"}, {"index", last["index"]}, {"arguments", "read"}});
  }
  setup.join();
  EXPECT_EQ(ops("webview.eval", "main").size(), 20u);
  EXPECT_TRUE(TOAST_READY.is_set());
}

}  // namespace
