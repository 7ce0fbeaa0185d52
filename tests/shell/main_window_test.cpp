// The main window's life cycle: minimise tracking and the rest state, the
// close to the tray with its one-time notice, huddle windows coming and
// going, the page-load hook and opening links in the main window.
#include "shell_support.hpp"

#include "file_size_limit.hpp"
#include "hooks.hpp"
#include "js_literal.hpp"

#include <gmock/gmock.h>

#include <algorithm>
#include <cctype>
#include <future>
#include <thread>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Json = plat::Json;

const std::set<std::string> kRest = {"webview.set_visible", "webview.set_memory_target"};
const std::set<std::string> kWindowOps = {"window.unminimize", "window.show", "window.hide", "window.set_focus",
                                          "window.destroy",    "hotkey.register", "hotkey.unregister",
                                          "webview.set_visible", "webview.set_memory_target", "notification.show"};

class MainWindowThreaded : public FreshShellTest {
 protected:
  void SetUp() override {
    FreshShellTest::SetUp();
    start();
  }
  static void resize(uint32_t w, uint32_t h) {
    world({{"do", "resize"}, {"window", "main"}, {"width", w}, {"height", h}});
    plat::sim::settle();
  }
  static Json close(const std::string& label = "main") {
    Json r = world({{"do", "close"}, {"window", label}});
    plat::sim::settle();
    return r;
  }
  void destroy(const std::string& label) {
    auto w = app().window(label);
    ASSERT_TRUE(w.has_value()) << label;
    ASSERT_TRUE(w->destroy().ok());
    plat::sim::settle();
    plat::sim::settle();  // the rest-state change queued by the destroyed event
  }
};

TEST_F(MainWindowThreaded, MinimisingRestsTheWebViewAndRestoringWakesIt) {
  size_t from = mark();
  resize(0, 0);
  EXPECT_TRUE(MAIN_MIN.load());
  EXPECT_THAT(trail(from, kRest), ElementsAre("webview.set_visible main false", "webview.set_memory_target main low"));
  from = mark();
  resize(1280, 820);
  EXPECT_THAT(trail(from, kRest), ElementsAre("webview.set_visible main true", "webview.set_memory_target main normal"));
  // Between two real sizes nothing changes, and nothing touches the web view.
  from = mark();
  resize(1000, 700);
  resize(1280, 0);  // a zero height also counts as minimised
  resize(0, 820);
  EXPECT_THAT(trail(from, kRest), ElementsAre("webview.set_visible main false", "webview.set_memory_target main low"));
}

TEST_F(MainWindowThreaded, FirstCloseHidesAndTellsOnceAndNeverAgain) {
  size_t from = mark();
  EXPECT_EQ(close()["prevented"], true);
  EXPECT_FALSE(MAIN_SHOWN.load());
  EXPECT_EQ(read_file(app_data() / "tray-tip-shown"), "1");
  auto notes = ops("notification.show");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]["title"], "TALVEN VEZA is still running");
  EXPECT_EQ(notes[0]["body"],
            "It stays near the clock so chat and huddle notifications keep coming. Click the icon there to open it, "
            "or right-click it to quit.");
  // The hide is queued first, and recorded when the loop applies it after the event.
  EXPECT_THAT(trail(from, kWindowOps), ElementsAre("notification.show", "window.hide main",
                                                   "webview.set_visible main false",
                                                   "webview.set_memory_target main low"));
  // Shown again and closed again in this run, then in a later run: only hidden.
  show_main(app());
  EXPECT_EQ(close()["prevented"], true);
  restart();
  EXPECT_EQ(close()["prevented"], true);
  EXPECT_EQ(ops("notification.show").size(), 1u);
  EXPECT_EQ(ops("window.hide", "main").size(), 3u);
  EXPECT_THAT(ops("window.destroy", "main"), IsEmpty());
}

TEST_F(MainWindowThreaded, CloseWithoutAppDataFolderOnlyHides) {
  world({{"do", "folder"}, {"name", "roaming"}});
  EXPECT_EQ(close()["prevented"], true);
  EXPECT_EQ(ops("window.hide", "main").size(), 1u);
  EXPECT_THAT(ops("notification.show"), IsEmpty());
}

TEST_F(MainWindowThreaded, FailedNoticeWriteStillShowsTheNotice) {
  {
    const FileSizeLimit full_disk(0);
    close();
  }
  EXPECT_EQ(ops("notification.show").size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(app_data() / "tray-tip-shown"));
}

TEST_F(MainWindowThreaded, CloseCommandHidesMainAndDestroysOthers) {
  open_window("huddle-x");
  size_t from = mark();
  auto r = invoke("talven_close_window");
  EXPECT_EQ(r, (Json{{"ok", true}, {"value", nullptr}}));
  plat::sim::settle();
  EXPECT_FALSE(MAIN_SHOWN.load());
  EXPECT_THAT(ops("notification.show"), IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(app_data() / "tray-tip-shown"));
  // Hidden during a call: invisible, but not lowered.
  EXPECT_THAT(trail(from, kWindowOps),
              ElementsAre("window.hide main", "webview.set_visible main false", "webview.set_memory_target main normal"));
  from = mark();
  r = invoke("talven_close_window", Json::object(), "huddle-x", host_url("/chat/huddle?id=x"));
  EXPECT_EQ(r, (Json{{"ok", true}, {"value", nullptr}}));
  plat::sim::settle();
  plat::sim::settle();
  EXPECT_FALSE(app().window("huddle-x").has_value());
  // Its destroyed event lets the hidden main window rest.
  EXPECT_THAT(trail(from, kWindowOps), ElementsAre("window.destroy huddle-x", "webview.set_visible main false",
                                                   "webview.set_memory_target main low"));
}

TEST_F(MainWindowThreaded, RestStateFollowsHuddleWindows) {
  open_window("huddle-a");
  sync_main_rest(app(), "");  // as opening a huddle does
  plat::sim::settle();
  size_t from = mark();
  close();  // hidden during a call
  EXPECT_THAT(trail(from, kRest), ElementsAre("webview.set_visible main false", "webview.set_memory_target main normal"));

  open_window("huddle-b");
  open_window("ink");
  open_window("ctrl");
  world({{"do", "page_load"}, {"window", "huddle-b"}, {"kind", "finished"}});
  CTRL_ON.exchange(true);
  const uint32_t ink = INK_FOLLOW.load();

  // One of two huddle windows goes: the mute key, ink, ctrl and the state stay.
  from = mark();
  destroy("huddle-a");
  EXPECT_THAT(trail(from, kWindowOps), ElementsAre("window.destroy huddle-a"));
  EXPECT_EQ(INK_FOLLOW.load(), ink);
  EXPECT_TRUE(CTRL_ON.load());
  EXPECT_TRUE(app().window("ink").has_value());

  // The last one goes: the call's tools end, in order, and main rests in the same event.
  from = mark();
  destroy("huddle-b");
  EXPECT_THAT(trail(from, kWindowOps),
              ElementsAre("window.destroy huddle-b", "window.destroy ink", "window.destroy ctrl",
                          "hotkey.unregister Shift+Control+Space", "webview.set_visible main false",
                          "webview.set_memory_target main low"));
  EXPECT_EQ(INK_FOLLOW.load(), ink + 1);
  EXPECT_FALSE(CTRL_ON.load());
  EXPECT_FALSE(app().window("ink").has_value());
  EXPECT_FALSE(app().window("ctrl").has_value());
}

TEST_F(MainWindowThreaded, SkippedHuddleWindowDoesNotCount) {
  open_window("huddle-x");
  close();
  EXPECT_EQ(MAIN_STATE.load(), kRestCall);
  // While its destroyed event runs, the window may still be listed.
  size_t from = mark();
  sync_main_rest(app(), "huddle-x");
  plat::sim::settle();
  EXPECT_EQ(MAIN_STATE.load(), kRestResting);
  EXPECT_THAT(trail(from, kRest), ElementsAre("webview.set_visible main false", "webview.set_memory_target main low"));
  sync_main_rest(app(), "huddle-y");
  plat::sim::settle();
  EXPECT_EQ(MAIN_STATE.load(), kRestCall);
}

TEST_F(MainWindowThreaded, LastHuddleWithoutInkStillRaisesTheGenerationOnce) {
  open_window("huddle-x");
  const uint32_t ink = INK_FOLLOW.load();
  size_t from = mark();
  destroy("huddle-x");
  EXPECT_EQ(INK_FOLLOW.load(), ink + 1);
  // Shown main: no rest change, and no mute key to release.
  EXPECT_THAT(trail(from, kWindowOps), ElementsAre("window.destroy huddle-x"));
}

TEST_F(MainWindowThreaded, ShowMainRestoresAtOnceBeforeAnyResize) {
  resize(0, 0);
  close();
  EXPECT_EQ(MAIN_STATE.load(), kRestResting);
  size_t from = mark();
  show_main(app());
  plat::sim::settle();
  EXPECT_THAT(trail(from, kWindowOps),
              ElementsAre("window.unminimize main", "window.show main", "window.set_focus main",
                          "webview.set_visible main true", "webview.set_memory_target main normal"));
  EXPECT_EQ(MAIN_STATE.load(), kRestShown);
  // Shown again: the window is brought forward, the web view left alone.
  from = mark();
  show_main(app());
  plat::sim::settle();
  EXPECT_THAT(trail(from, kRest), IsEmpty());
}

// A page's close and a tray click at the same moment, round after round:
// whichever wins, the web view ends as the flags call for, and the state
// says what was applied (a wrong state is never repaired by a later show).
TEST_F(MainWindowThreaded, CloseRacingATrayClickLeavesTheWebViewAsTheFlagsSay) {
  bool visible = true;  // shown since start-up
  int wrong = 0;
  for (int round = 0; round < 2000 && wrong == 0; ++round) {
    plat::sim::clear_ops();
    std::promise<void> go;
    std::shared_future<void> ready = go.get_future().share();
    std::thread closer([&] {
      ready.wait();
      invoke("talven_close_window");
    });
    std::thread clicker([&] {
      ready.wait();
      world({{"do", "tray_click"}, {"button", "left"}, {"state", "up"}});
    });
    go.set_value();
    closer.join();
    clicker.join();
    plat::sim::settle();
    plat::sim::settle();
    for (const Json& op : ops("webview.set_visible", "main")) visible = op["visible"].get<bool>();
    const uint8_t want = MAIN_SHOWN.load() && !MAIN_MIN.load() ? kRestShown : kRestResting;
    if (MAIN_STATE.load() != want || visible != (want == kRestShown)) ++wrong;
    EXPECT_EQ(MAIN_STATE.load(), want) << "round " << round;
    EXPECT_EQ(visible, want == kRestShown) << "round " << round;
    show_main(app());  // the next round starts shown
    plat::sim::settle();
    plat::sim::settle();
    for (const Json& op : ops("webview.set_visible", "main")) visible = op["visible"].get<bool>();
    ASSERT_TRUE(visible) << "round " << round << ": a show left the web view invisible";
  }
}

TEST_F(MainWindowThreaded, PageLoadsOfHuddlePagesHoldTheMuteKey) {
  open_window("huddle-x");
  size_t from = mark();
  world({{"do", "page_load"}, {"window", "huddle-x"}, {"kind", "started"}});
  world({{"do", "page_load"}, {"window", "main"}, {"kind", "finished"}});
  EXPECT_THAT(trail(from, {"hotkey.register", "hotkey.unregister"}), IsEmpty());
  world({{"do", "page_load"}, {"window", "huddle-x"}, {"kind", "finished"}});
  world({{"do", "page_load"}, {"window", "huddle-x"}, {"kind", "finished"}});
  EXPECT_THAT(trail(from, {"hotkey.register", "hotkey.unregister"}),
              ElementsAre("hotkey.register Shift+Control+Space"));
}

// ---- open_in_main ----

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

struct LinkCase {
  std::string url;
  bool opened;
};

class OpenInMainThreaded : public FreshShellTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(OpenInMainThreaded, ShowsMainAndOpensOnlyVezaLinks) {
  start({"talven-veza", "--minimized"});
  const size_t from = mark();
  open_in_main(app(), GetParam().url);
  plat::sim::settle();
  std::vector<std::string> evals;
  auto all = plat::sim::ops();
  for (size_t i = from; i < all.size(); ++i)
    if (all[i]["op"] == "webview.eval") evals.push_back(all[i]["script"].get<std::string>());
  EXPECT_TRUE(MAIN_SHOWN.load());
  EXPECT_EQ(ops("window.show", "main").size(), 1u);
  if (!GetParam().opened) {
    EXPECT_THAT(evals, IsEmpty());
    return;
  }
  EXPECT_THAT(evals, ElementsAre("(function(u){try{if(window.tlAppOpenTab){window.tlAppOpenTab(u);}else{location.href=u;}}"
                                 "catch(e){}})(" +
                                 Json(GetParam().url).dump() + ");"));
}

INSTANTIATE_TEST_SUITE_P(
    Links, OpenInMainThreaded,
    ::testing::Values(LinkCase{std::string("https://") + VEZA_HOST + "/employee-dashboard", true},
                      LinkCase{std::string("https://") + upper(VEZA_HOST) + "/chat?x=1", true},
                      LinkCase{std::string("https://") + VEZA_HOST + ":8443/app", true},
                      LinkCase{std::string("https://user:pw@") + VEZA_HOST + "/app", true},
                      LinkCase{std::string("https://") + VEZA_HOST + "/a\"b\\c", true},
                      LinkCase{std::string("http://") + VEZA_HOST + "/", false},
                      LinkCase{std::string("https://other.example.com/"), false},
                      LinkCase{std::string("https://") + VEZA_HOST + ".evil.example/", false},
                      LinkCase{"not a url", false}, LinkCase{"", false}));

TEST(OpenInMainScript, LiteralEscapesQuotesBackslashesAndLineSeparators) {
  EXPECT_EQ(js_string_literal("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(js_string_literal("x\ny\x01"), R"("x\ny\u0001")");
  EXPECT_EQ(js_string_literal("p\xE2\x80\xA8q\xE2\x80\xA9r"), R"("p\u2028q\u2029r")");
  EXPECT_EQ(js_string_literal("</script><script>alert(1)</script>"), R"("</script><script>alert(1)</script>")");
  EXPECT_EQ(js_string_literal("bad\xff"), "\"bad\xEF\xBF\xBD\"");
  EXPECT_EQ(open_in_main_script("u\"); alert(1); (\""),
            "(function(u){try{if(window.tlAppOpenTab){window.tlAppOpenTab(u);}else{location.href=u;}}catch(e){}})"
            "(\"u\\\"); alert(1); (\\\"\");");
}

}  // namespace
