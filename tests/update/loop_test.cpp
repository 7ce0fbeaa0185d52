// The update loop over simulated time: when it checks and when it installs.
#include "huddle/presence.hpp"
#include "update_fixture.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

class UpdateLoopThreaded : public UpdateTest {
 protected:
  void start_offering(std::vector<std::string> args = {"talven-veza"}) {
    offer("1.6.12", installer_script(folder("downloads") / "installer-args"));
    start(std::move(args));
    ASSERT_TRUE(wait_for([] { return plat::sim::sleepers() == 1; })) << "the loop sleeps before its first tick";
  }

  // Moves the clock to the loop's next tick with the user idle for
  // `idle_s` seconds at that moment, and waits until the tick is over and
  // an installation it posted has run.
  void next_tick(uint32_t idle_s, uint32_t tick_base = 1'000'000) {
    const int64_t gap = ticks_ == 0 ? 20'000 : 60'000;
    world({{"do", "idle"}, {"tick", tick_base}, {"last_input", tick_base + uint32_t(gap) - idle_s * 1000u}});
    plat::sim::advance(gap);
    ++ticks_;
    ASSERT_TRUE(wait_for([] { return plat::sim::sleepers() >= 1; })) << "tick " << ticks_ << " did not end";
    plat::sim::settle();
  }

  bool installed() const { return !installer_starts().empty(); }
  std::string received_args() {
    const auto record = folder("downloads") / "installer-args";
    if (!wait_for([&] { return std::filesystem::exists(record); })) return "(nothing)";
    return *read_file(record);
  }
  size_t manifest_requests() {
    size_t n = 0;
    for (auto& r : server().requests()) n += r.starts_with(kManifestPath) ? 1 : 0;
    return n;
  }
  void hide_main() { ASSERT_EQ(invoke("talven_close_window")["ok"], true); }

  int ticks_ = 0;
};

TEST_F(UpdateLoopThreaded, StartedMinimisedInstallsOnTheFirstTick) {
  start_offering({"talven-veza", "--minimized"});
  next_tick(5);  // rule c: neither idle rule holds
  ASSERT_TRUE(installed());
  EXPECT_EQ(received_args(), "/S\n/R\n/ARGS\n--minimized\n");
  EXPECT_EQ(manifest_requests(), 1u);
}

TEST_F(UpdateLoopThreaded, ShownAndInUseWaitsFor180SecondsIdle) {
  start_offering();
  for (uint32_t idle : {5u, 100u, 179u, 14u}) {
    next_tick(idle);
    EXPECT_EQ(status().state, "ready");
    EXPECT_FALSE(installed()) << "idle " << idle;
  }
  next_tick(180);
  ASSERT_TRUE(installed());
  EXPECT_EQ(received_args(), "/S\n/R\n");
}

TEST_F(UpdateLoopThreaded, IdleTimeWrapsIn32BitTicks) {
  start_offering();
  next_tick(5);
  next_tick(180, 4294967295u - 30'000u);  // GetTickCount passes 2^32 before the tick
  ASSERT_TRUE(installed());
  EXPECT_EQ(received_args(), "/S\n/R\n");
}

TEST_F(UpdateLoopThreaded, AwayInstallsOnTheThirdCountedTick) {
  start_offering();
  hide_main();
  next_tick(5);  // ready: counted 1
  next_tick(5);  // 2
  EXPECT_FALSE(installed());
  next_tick(5);  // 3
  ASSERT_TRUE(installed());
  EXPECT_EQ(received_args(), "/S\n/R\n/ARGS\n--minimized\n");
}

TEST_F(UpdateLoopThreaded, ShowingTheWindowRestartsTheCount) {
  start_offering();
  world({{"do", "resize"}, {"window", "main"}, {"width", 0}, {"height", 0}});  // minimised counts as away
  next_tick(5);
  next_tick(5);
  world({{"do", "resize"}, {"window", "main"}, {"width", 800}, {"height", 600}});
  next_tick(5);
  EXPECT_EQ(IDLE_TICKS.load(), 0u);
  world({{"do", "resize"}, {"window", "main"}, {"width", 0}, {"height", 0}});
  next_tick(5);
  next_tick(5);
  EXPECT_FALSE(installed());
  next_tick(5);
  ASSERT_TRUE(installed());
  EXPECT_EQ(received_args(), "/S\n/R\n") << "minimised, the window still counts as shown";
}

TEST_F(UpdateLoopThreaded, NeverDuringAHuddleThenAfter15SecondsIdle) {
  start_offering();
  hide_main();
  auto huddle = open_window("huddle-42");
  for (int i = 0; i < 4; ++i) next_tick(600);
  EXPECT_FALSE(installed());
  EXPECT_EQ(IDLE_TICKS.load(), 0u);
  ASSERT_TRUE(huddle.destroy());
  plat::sim::settle();
  MAIN_SHOWN.exchange(true);  // back at the window: only the call rule can fire
  next_tick(14);
  EXPECT_FALSE(installed());
  next_tick(15);
  ASSERT_TRUE(installed());
  EXPECT_EQ(received_args(), "/S\n/R\n");
}

TEST_F(UpdateLoopThreaded, RemoteControlAndTheOverlayHoldItBack) {
  start_offering();
  CTRL_ON.exchange(true);
  auto ink = open_window("ink");
  next_tick(600);
  CTRL_ON.exchange(false);
  next_tick(600);
  EXPECT_FALSE(installed()) << "the overlay window alone is busy";
  ASSERT_TRUE(ink.destroy());
  plat::sim::settle();
  next_tick(600);
  ASSERT_TRUE(installed());
  EXPECT_EQ(received_args(), "/S\n/R\n");
}

TEST_F(UpdateLoopThreaded, ChecksAtTheFirstTickAndThenHourly) {
  serve_manifest(Json{{"version", "1.6.11"}}.dump());
  start();
  ASSERT_TRUE(wait_for([] { return plat::sim::sleepers() == 1; }));
  next_tick(0);
  EXPECT_EQ(manifest_requests(), 1u);
  EXPECT_EQ(status().state, "current");
  // The first check began at 20 s; the tick at 3620 s is the first an hour later.
  for (int i = 0; i < 59; ++i) next_tick(0);
  EXPECT_EQ(manifest_requests(), 1u);
  next_tick(0);
  EXPECT_EQ(manifest_requests(), 2u);
}

// A check that stalls ends with an error instead of holding the loop's
// thread: the ticks go on, the tray's check runs, and the next tick installs.
TEST_F(UpdateLoopThreaded, AStalledCheckEndsAndTheLoopGoesOn) {
  ASSERT_EQ(world({{"do", "download_limits"}, {"low_speed_s", 2}}), Json());
  HttpsServer::Answer silent{200, "{}"};
  silent.silent = true;
  server().serve(kManifestPath, silent);
  start();
  ASSERT_TRUE(wait_for([] { return plat::sim::sleepers() == 1; }));
  next_tick(0);
  EXPECT_EQ(status().state, "error");
  EXPECT_NE(status().message.find("too slow"), std::string::npos) << status().message;
  offer("1.6.12", installer_script(folder("downloads") / "installer-args"));
  world({{"do", "tray_menu"}, {"id", "update"}});
  ASSERT_TRUE(wait_for([] { return status().state == "ready"; }));
  next_tick(180);
  ASSERT_TRUE(installed());
  EXPECT_EQ(received_args(), "/S\n/R\n");
}

// On the console the shell starts before the first line is read, so the
// loop's first sleep begins on the real clock; switched on then, the
// virtual clock governs that sleep too, from the switch.
TEST_F(UpdateLoopThreaded, TheVirtualClockGovernsTheFirstSleepFromTheSwitch) {
  world({{"do", "clock"}, {"virtual", false}});
  serve_manifest(Json{{"version", "1.6.11"}}.dump());
  start();
  // As on the console: the first line comes a moment after the start.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  world({{"do", "clock"}, {"virtual", true}, {"start", kStart}});
  ASSERT_TRUE(wait_for([] { return plat::sim::sleepers(20'000) == 1; })) << "the first sleep is on the virtual clock";
  plat::sim::advance(19'999);
  EXPECT_EQ(manifest_requests(), 0u);
  plat::sim::advance(1);
  ASSERT_TRUE(wait_for([&] { return manifest_requests() == 1; }));
  ASSERT_TRUE(wait_for([] { return status().state == "current"; }));
}

TEST_F(UpdateLoopThreaded, TheCheckIsAnnounced) {
  start_offering();
  open_window("popup-7");
  open_window("huddle-1");
  next_tick(5);
  auto texts = ops("menu.set_text");
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back().value("text", ""), "Restart to update to 1.6.12");
  std::set<std::string> told;
  for (auto& op : ops("webview.eval"))
    if (op.value("script", "").find("tl-app-update") != std::string::npos) told.insert(op.value("label", ""));
  EXPECT_EQ(told, (std::set<std::string>{"main", "popup-7"}));
}

}  // namespace
