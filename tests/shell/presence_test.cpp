// Huddle presence, the mute hot key and the shared flags of the huddle side.
#include "huddle/presence.hpp"

#include "shell_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Every test here begins with the shell already running, because SetUp calls start right after the
// base setup; the base ShellTest is used, so the process-wide flags are not reset between tests.
class PresenceTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    start();
  }
  // Opens a window on the build host's huddle page, with the label in the query. On failure it
  // records a test failure and returns a default Window, so the case table can go on.
  plat::Window open(const std::string& label, bool visible = true) {
    plat::WindowOptions o;
    o.label = label;
    o.url = std::string("https://") + VEZA_HOST + "/chat/huddle?c=" + label;
    o.visible = visible;
    auto w = app().create_window(o);
    EXPECT_TRUE(w.ok()) << label;
    return w.ok() ? *w : plat::Window();
  }
  // Counts only operations whose shortcut is the mute key's text, so the timer key that start-up
  // registers (Control+Alt+KeyT) does not add to the count.
  static size_t count(const std::string& op) {
    size_t n = 0;
    for (auto& j : plat::sim::ops_named(op))
      if (j.value("shortcut", "") == mute_key().text()) ++n;
    return n;
  }
};

TEST_F(PresenceTest, HuddleOpen) {
  // Each case lists the windows to open, the label passed as `except` and the expected answer. Per
  // the cases, a window counts when its label begins with "huddle-", whether it is visible or not;
  // "huddlex" and "popup-huddle-1" do not count, and `except` skips only an exactly equal label.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, bool>> windows;  // label, visible
    std::string except;
    bool want;
  } cases[] = {
      {"none", {}, "", false},
      {"one huddle", {{"huddle-x", true}}, "", true},
      {"the only huddle is skipped", {{"huddle-x", true}}, "huddle-x", false},
      {"another huddle is left", {{"huddle-x", true}, {"huddle-y", true}}, "huddle-x", true},
      {"hidden huddle counts", {{"huddle-x", false}}, "", true},
      {"prefix only", {{"huddlex", true}, {"popup-huddle-1", true}, {"ink", true}}, "", false},
      {"except compares whole labels", {{"huddle-xy", true}}, "huddle-x", true},
  };
  // Settling after the windows are opened lets the shell see them; destroying them and settling
  // again means the next case starts with none of them.
  for (const auto& c : cases) {
    std::vector<plat::Window> made;
    for (auto& [label, visible] : c.windows) made.push_back(open(label, visible));
    plat::sim::settle();
    EXPECT_EQ(huddle_open(app(), c.except), c.want) << c.name;
    for (auto& w : made) (void)w.destroy();
    plat::sim::settle();
  }
}

TEST_F(PresenceTest, SyncMuteKey) {
  const auto key = mute_key();
  EXPECT_EQ(key.modifiers, plat::kControl | plat::kShift);
  EXPECT_EQ(key.key, "Space");

  // Registering happens only when the key is not held and unregistering only when it is, so the
  // two calls with true give one register op and the two calls with false give one unregister op.
  sync_mute_key(app(), false);  // not held: nothing to release
  EXPECT_EQ(count("hotkey.unregister"), 0u);
  sync_mute_key(app(), true);
  sync_mute_key(app(), true);
  EXPECT_EQ(count("hotkey.register"), 1u);
  EXPECT_TRUE(app().is_hotkey_registered(key));
  // The key's text form, Control+Shift+Space, reaches the registered handler.
  EXPECT_EQ(world({{"do", "hotkey"}, {"shortcut", "Control+Shift+Space"}}).value("delivered", false), true);

  sync_mute_key(app(), false);
  sync_mute_key(app(), false);
  EXPECT_EQ(count("hotkey.unregister"), 1u);
  EXPECT_FALSE(app().is_hotkey_registered(key));
}

TEST_F(PresenceTest, FailedRegistrationIsRetriedNextTime) {
  // The armed failure hits only the first registration: the second call registers, and the
  // recorded count is 2.
  world({{"do", "fail"}, {"op", "hotkey.register"}, {"error", "HotKey already registered"}});
  sync_mute_key(app(), true);
  EXPECT_FALSE(app().is_hotkey_registered(mute_key()));
  sync_mute_key(app(), true);
  EXPECT_TRUE(app().is_hotkey_registered(mute_key()));
  EXPECT_EQ(count("hotkey.register"), 2u);

  // A failed unregister leaves the key held, so the same call with false tries again and succeeds.
  world({{"do", "fail"}, {"op", "hotkey.unregister"}});
  sync_mute_key(app(), false);  // dropped; still held, so the next call tries again
  EXPECT_TRUE(app().is_hotkey_registered(mute_key()));
  sync_mute_key(app(), false);
  EXPECT_FALSE(app().is_hotkey_registered(mute_key()));
}

// INK_FOLLOW is an unsigned 32-bit generation counter, and a follow loop ends once it no longer
// matches. Starting at UINT32_MAX checks that the loop also ends when the counter wraps to 0.
TEST(PresenceThreaded, InkFollowWrapsAndEndsOlderLoops) {
  INK_FOLLOW.store(UINT32_MAX);
  const uint32_t generation = INK_FOLLOW.load();
  std::atomic<bool> ended{false};
  // A follow loop ends at its first check after the counter moved on.
  std::thread follow([&] {
    while (INK_FOLLOW.load() == generation) std::this_thread::yield();
    ended = true;
  });
  // fetch_add returns the old value, UINT32_MAX, and adding 1 in 32-bit arithmetic gives 0, which
  // ends the follower's loop.
  EXPECT_EQ(INK_FOLLOW.fetch_add(1) + 1, 0u);
  follow.join();
  EXPECT_TRUE(ended);
  EXPECT_EQ(INK_FOLLOW.load(), 0u);

  // Four threads each add 50, so 200 increments from 2^32 − 100 land on 2^32 + 100, which wraps to
  // 100. Reading 100 shows that no increment was lost across the wrap.
  INK_FOLLOW.store(UINT32_MAX - 99);
  std::vector<std::thread> raisers;
  for (int t = 0; t < 4; ++t)
    raisers.emplace_back([] {
      for (int i = 0; i < 50; ++i) INK_FOLLOW.fetch_add(1);
    });
  for (auto& t : raisers) t.join();
  EXPECT_EQ(INK_FOLLOW.load(), 100u);
}

}  // namespace
