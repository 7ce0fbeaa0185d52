// The global hot keys: Ctrl+Alt+T toggles the page's work timer, and
// Ctrl+Shift+Space mutes the huddles while one is open.
#include "hotkeys.hpp"
#include "hooks.hpp"

#include "huddle_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Json = plat::Json;

// The exact text the timer key must evaluate. scripts() tags a run as "timer" only when its script
// equals this string in full, so any change to the engine's script has to be made here as well.
const std::string kTimerScript =
    "(function(){try{if(window.tlTimerToggle)window.tlTimerToggle();"
    "else if(window.tlAppTimer)window.tlAppTimer('resume');}catch(e){}})();";

class HotkeysTest : public HuddleTest {
 protected:
  // Drives a hotkey event through the simulated world and returns its reply. The reply's
  // "delivered" field tells whether the shortcut was taken.
  static Json press(const std::string& shortcut, const std::string& state = "pressed") {
    return world({{"do", "hotkey"}, {"shortcut", shortcut}, {"state", state}});
  }
  // "label script-kind" for every script run since `from`.
  static std::vector<std::string> scripts(size_t from) {
    // Settles first, so evaluations queued by a key press are in the op log before it is read.
    plat::sim::settle();
    std::vector<std::string> out;
    auto all = plat::sim::ops();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i]["op"] == "webview.eval") {
        const std::string s = all[i]["script"];
        // A run counts as "timer" on an exact match and as "mute" if its script mentions the
        // h-mute element. Anything else is "other", so unexpected scripts still show up in the
        // list.
        out.push_back(all[i]["label"].get<std::string>() + (s == kTimerScript                       ? " timer"
                                                            : s.find("h-mute") != std::string::npos ? " mute"
                                                                                                    : " other"));
      }
    return out;
  }
};

TEST_F(HotkeysTest, TimerKeyRunsTheToggleInMainOnPressOnly) {
  EXPECT_TRUE(app().is_hotkey_registered(timer_key())) << "registered by the setup step";
  size_t from = mark();
  EXPECT_EQ(press("Control+Alt+KeyT")["delivered"], true);
  // The release is delivered too, yet only the press evaluates: the pair gives one "main timer".
  EXPECT_EQ(press("Control+Alt+KeyT", "released")["delivered"], true);
  EXPECT_THAT(scripts(from), ElementsAre("main timer"));

  // Hidden to the tray: the script runs in the hidden page, which stays hidden.
  ASSERT_EQ(call("talven_close_window", Json::object()), ok(nullptr));
  plat::sim::settle();
  from = mark();
  press("Control+Alt+KeyT");
  EXPECT_THAT(scripts(from), ElementsAre("main timer"));
  EXPECT_THAT(window_ops(from, "main"), IsEmpty());
}

TEST_F(HotkeysTest, MuteKeyWhileAHuddleIsOpen) {
  // With no huddle open, the mute shortcut is not held, so the press is not delivered.
  EXPECT_EQ(press("Control+Shift+Space")["delivered"], false) << "not held without a call";
  ASSERT_EQ(call("talven_open_huddle", {{"url", host_url("/meet/a")}}), ok("huddle-a"));
  ASSERT_EQ(call("talven_open_huddle", {{"url", host_url("/meet/b")}}), ok("huddle-b"));
  // Only huddle-a has finished loading, yet both huddle windows get the mute script.
  world({{"do", "page_load"}, {"window", "huddle-a"}, {"kind", "finished"}});
  size_t from = mark();
  EXPECT_EQ(press("Control+Shift+Space")["delivered"], true);
  press("Control+Shift+Space", "released");
  auto muted = scripts(from);
  // The order of evaluations across windows is not fixed, so the list is sorted before comparing.
  std::sort(muted.begin(), muted.end());
  EXPECT_THAT(muted, ElementsAre("huddle-a mute", "huddle-b mute"));
}

TEST_F(HotkeysTest, OtherCombinationsDoNothing) {
  // Each of these differs from the two real shortcuts by an extra or missing modifier, or by the
  // key.
  const plat::Shortcut others[] = {
      {plat::kControl | plat::kAlt | plat::kShift, "KeyT"},
      {plat::kControl | plat::kShift | plat::kSuper, "Space"},
      {plat::kControl, "KeyT"},
      {plat::kControl | plat::kAlt, "KeyY"},
  };
  open_window("huddle-a");
  const size_t from = mark();
  for (const auto& s : others) handle_hotkey(app(), s, plat::ShortcutState::Pressed);
  // Releases of the real shortcuts act on nothing; only presses do.
  handle_hotkey(app(), timer_key(), plat::ShortcutState::Released);
  handle_hotkey(app(), mute_key(), plat::ShortcutState::Released);
  EXPECT_THAT(scripts(from), IsEmpty());
}

TEST_F(HotkeysTest, TimerKeyWithoutMainIsDropped) {
  (void)app().window("main")->destroy();
  plat::sim::settle();
  const size_t from = mark();
  // With main destroyed, the timer key has no page to run in, and it evaluates in no other window.
  handle_hotkey(app(), timer_key(), plat::ShortcutState::Pressed);
  EXPECT_THAT(scripts(from), IsEmpty());
}

}  // namespace
