// Huddle windows: the link check and call id, the window's settings, a
// second request for the same call, and the mute key's script.
#include "huddle/huddle_windows.hpp"
#include "main_window.hpp"

#include "huddle_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <thread>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Json = plat::Json;

// The host that huddle links must name. on_host builds an https link on it from a path, a port or
// a query.
const std::string kHost = VEZA_HOST;
std::string on_host(const std::string& rest) { return "https://" + kHost + rest; }

// Worked cases. The id is the last non-empty c of the query, decoded and then reduced to letters,
// digits, "_" and "-", so "a+b%2Fc" decodes to "a b/c" and keeps "abc". Without a usable c, the
// undecoded path gives the id with other characters dropped, so "/meet/a%20b" keeps "a20b" and
// "/chat/huddle" gives "chathuddle". An id is cut to 48 characters, and an empty one becomes
// "call".
TEST(HuddleLink, CallIdComesFromTheLastCOrThePath) {
  // Only its first 60 characters are used, and all of them are allowed, so the 48-character cut
  // shows on its own.
  const std::string sixty = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
  std::string upper_host = kHost;
  // An upper-cased scheme and host must still pass the host check.
  std::transform(upper_host.begin(), upper_host.end(), upper_host.begin(), ::toupper);
  struct Case {
    std::string url, label;
  } cases[] = {
      {on_host("/meet/abc-123"), "huddle-abc-123"},
      {on_host("/chat/huddle?c=room_7&x=1"), "huddle-room_7"},
      {on_host("/chat/huddle?c=a&c=b"), "huddle-b"},
      {on_host("/chat/huddle?c=a+b%2Fc"), "huddle-abc"},
      {on_host("/chat/huddle?c=b&c="), "huddle-chathuddle"},  // the last c is empty: the path decides
      {on_host("/chat/huddle"), "huddle-chathuddle"},
      {on_host("/chat/huddles/7"), "huddle-chathuddles7"},
      {on_host("/meet/"), "huddle-call"},
      {on_host("/meet/x?c="), "huddle-x"},
      {on_host("/meet//meet/x"), "huddle-x"},
      {on_host("/meet/a%20b"), "huddle-a20b"},
      {on_host("/meet/" + sixty.substr(0, 60)), "huddle-" + sixty.substr(0, 48)},
      {on_host("/chat/huddle?c=%E2%9C%93%21"), "huddle-call"},  // c has no allowed character
      {"HTTPS://" + upper_host + "/meet/x", "huddle-x"},
      {on_host(":8443/meet/x"), "huddle-x"},
      {"https://user:pw@" + kHost + "/meet/x", "huddle-x"},
  };
  for (const auto& c : cases) {
    auto link = huddle_link(c.url);
    ASSERT_TRUE(link.ok()) << c.url << ": " << link.error();
    EXPECT_EQ(link->label, c.label) << c.url;
  }
  // The window opens the parsed form of the link, query and fragment kept.
  EXPECT_EQ(huddle_link("HTTPS://" + upper_host + ":443/meet/a b?c=1#f")->url, on_host("/meet/a%20b?c=1#f"));
}

// Parse failures carry the parser's text after "bad url: ". The host must be kHost exactly, over
// https, so a suffix domain or kHost inside a query is refused. The path check is case-sensitive
// and needs the slash after "meet".
TEST(HuddleLink, RefusalTexts) {
  const std::string host_error = "only " + kHost + " links";
  struct Case {
    std::string url, error;
  } cases[] = {
      {"meet", "bad url: relative URL without a base"},
      {"https://", "bad url: empty host"},
      {on_host(":99999/meet/x"), "bad url: invalid port number"},
      {"https://[::1/meet/x", "bad url: invalid IPv6 address"},
      {"http://" + kHost + "/meet/x", host_error},
      {"https://evil.example/meet/x", host_error},
      {"https://" + kHost + ".evil.example/meet/x", host_error},
      {"https://evil.example/?h=" + kHost + "/meet/x", host_error},
      {on_host("/app/meet/7"), "only huddle and meeting links"},
      {on_host("/meet"), "only huddle and meeting links"},
      {on_host("/Chat/huddle"), "only huddle and meeting links"},
  };
  for (const auto& c : cases) {
    auto link = huddle_link(c.url);
    ASSERT_FALSE(link.ok()) << c.url;
    EXPECT_EQ(link.error(), c.error) << c.url;
  }
}

class HuddleWindowsTest : public HuddleTest {
 protected:
  // The title goes in only when given, so a null title tests a missing argument rather than a JSON
  // null.
  static Json open(const std::string& url, Json title = nullptr) {
    Json args = {{"url", url}};
    if (!title.is_null()) args["title"] = title;
    return call("talven_open_huddle", args);
  }
};

TEST_F(HuddleWindowsTest, NewWindowTakesTheHuddleSettings) {
  const size_t from = mark();
  // The label comes from the decoded id, while the window opens the link as it was given.
  EXPECT_EQ(open(on_host("/chat/huddle?c=a+b%2Fc")), ok("huddle-abc"));
  const Json w = created(from, "huddle-abc");
  ASSERT_TRUE(w.is_object());
  EXPECT_EQ(w["url"], on_host("/chat/huddle?c=a+b%2Fc"));
  EXPECT_EQ(w["title"], "\xF0\x9F\x8E\xA7 Huddle");
  EXPECT_EQ(w["inner_size"], Json({1000, 700}));
  EXPECT_EQ(w["min_inner_size"], Json({300, 190}));
  EXPECT_EQ(w["background"], Json({0x1C, 0x34, 0x40, 0xFF}));
  EXPECT_EQ(
      w["browser_args"],
      "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required");
  for (const char* on : {"focused", "visible", "decorations", "resizable", "shadow"}) EXPECT_EQ(w[on], true) << on;
  for (const char* off : {"drag_drop", "transparent", "always_on_top", "skip_taskbar", "center", "download_handler"})
    EXPECT_EQ(w[off], false) << off;
  // No script is injected into the huddle page.
  EXPECT_EQ(w["init_script_bytes"], 0);
}

TEST_F(HuddleWindowsTest, TitleArgument) {
  struct Case {
    const char* name;
    Json title;
    std::string want;
  } cases[] = {
      {"absent", nullptr, "\xF0\x9F\x8E\xA7 Huddle"},
      {"empty stays empty", "", ""},
      {"given", "Payroll sync", "Payroll sync"},
  };
  // Each case uses its own id, so every open creates a fresh window and created() finds exactly
  // one.
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "t" + std::to_string(n++);
    const size_t from = mark();
    EXPECT_EQ(open(on_host("/meet/" + id), c.title), ok("huddle-" + id)) << c.name;
    EXPECT_EQ(created(from, "huddle-" + id)["title"], c.want) << c.name;
  }
  // A title that is not a string refuses the call.
  EXPECT_EQ(call("talven_open_huddle", {{"url", on_host("/meet/x")}, {"title", 5}})["ok"], false);
}

TEST_F(HuddleWindowsTest, OpeningPutsAHiddenMainAtTheCallLevel) {
  ASSERT_EQ(call("talven_close_window", Json::object()), ok(nullptr));  // main to the tray: resting
  plat::sim::settle();
  const size_t from = mark();
  EXPECT_EQ(open(on_host("/meet/x")), ok("huddle-x"));
  plat::sim::settle();
  // Opening the huddle keeps the main web view hidden but raises its memory target to normal, the
  // call level, from resting.
  EXPECT_THAT(trail(from, {"webview.set_visible", "webview.set_memory_target"}),
              ElementsAre("webview.set_visible main false", "webview.set_memory_target main normal"));
}

// Both links map to the label huddle-x, so the second open finds the first window. That window's
// state decides between bringing it forward and replacing it.
TEST_F(HuddleWindowsTest, SecondRequestForTheSameCall) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::string> ops;
    bool replaced;
  } cases[] = {
      {"visible: brought forward", [] {}, {"unminimize", "set_focus"}, false},
      {"minimised: restored and focused",
       [] {
         // A zero size is how the simulated world minimises the window.
         world({{"do", "resize"}, {"window", "huddle-x"}, {"width", 0}, {"height", 0}});
       },
       {"unminimize", "set_focus"},
       false},
      // The new window exists before the old one's destruction is applied.
      {"hidden: replaced",
       [] { (void)plat::sim::running()->window("huddle-x")->hide(); },
       {"hide", "destroy", "create", "destroyed"},
       true},
      {"unknown state: replaced",
       [] {
         // Makes the visibility query fail for huddle-x, so its state is unknown and the window
         // gets replaced.
         world({{"do", "fail"}, {"op", "window.is_visible"}, {"match", {{"label", "huddle-x"}}}});
       },
       {"destroy", "create", "destroyed"},
       true},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(open(on_host("/meet/x")), ok("huddle-x")) << c.name;
    // The mark comes before arrange(), so the hide done by the hidden case shows in its expected
    // ops.
    const size_t from = mark();
    c.arrange();
    plat::sim::settle();
    EXPECT_EQ(open(on_host("/chat/huddle?c=x")), ok("huddle-x")) << c.name;
    plat::sim::settle();
    EXPECT_EQ(window_ops(from, "huddle-x"), c.ops) << c.name;
    // created() finds a new creation only when the window was replaced.
    EXPECT_EQ(created(from, "huddle-x").is_object(), c.replaced) << c.name;
    EXPECT_TRUE(app().window("huddle-x").has_value()) << c.name;
    // Clean slate for the next case.
    (void)app().window("huddle-x")->destroy();
    plat::sim::settle();
  }
}

// When an existing huddle is only brought forward, main's rest state is not evaluated again, and
// no visibility or memory-target change follows.
TEST_F(HuddleWindowsTest, BringingForwardLeavesTheRestStateAlone) {
  ASSERT_EQ(open(on_host("/meet/x")), ok("huddle-x"));
  ASSERT_EQ(call("talven_close_window", Json::object()), ok(nullptr));
  plat::sim::settle();
  MAIN_STATE.exchange(kRestNone);  // any evaluation would now touch the web view
  const size_t from = mark();
  EXPECT_EQ(open(on_host("/meet/x")), ok("huddle-x"));
  plat::sim::settle();
  EXPECT_THAT(trail(from, {"webview.set_visible", "webview.set_memory_target"}), IsEmpty());
}

// The huddle is hidden so that the second open replaces it. Creation is then made to fail with a
// given text, which must come back as the reply.
TEST_F(HuddleWindowsTest, FailedCreationIsTheReply) {
  ASSERT_EQ(open(on_host("/meet/x")), ok("huddle-x"));
  ASSERT_EQ(call("talven_close_window", Json::object()), ok(nullptr));  // main hidden during a call
  (void)app().window("huddle-x")->hide();
  plat::sim::settle();
  world({{"do", "fail"}, {"op", "window.create"}, {"match", {{"label", "huddle-x"}}}, {"error", "out of handles"}});
  const size_t from = mark();
  EXPECT_EQ(open(on_host("/meet/x")), failed("out of handles"));
  // The destruction queued before the failed creation is applied after it,
  // and its event reaches the window-event hook in a later turn of the loop.
  const auto seen = [&] { return trail(from, {"webview.set_visible", "webview.set_memory_target"}).size() >= 2; };
  // The destruction's hook runs in a later loop turn, so the test waits until its two web-view ops
  // appear rather than settling once.
  EXPECT_TRUE(plat::sim::wait_until(seen));
  EXPECT_FALSE(app().window("huddle-x").has_value()) << "the hidden window stays destroyed";
  // Only the destruction's own evaluation: no call level again after the failure.
  EXPECT_THAT(trail(from, {"webview.set_visible", "webview.set_memory_target"}),
              ElementsAre("webview.set_visible main false", "webview.set_memory_target main low"));
}

// A hidden window opened again is replaced, and the call goes on in the new
// window: its tools stay, unless the new window cannot be made.
TEST_F(HuddleWindowsTest, ReplacingTheOnlyWindowKeepsTheCallsTools) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool created;
  } cases[] = {
      {"hidden", [] { (void)plat::sim::running()->window("huddle-x")->hide(); }, true},
      {"visibility unknown",
       [] {
         world({{"do", "fail"}, {"op", "window.is_visible"}, {"match", {{"label", "huddle-x"}}}});
       },
       true},
      {"the new window cannot be made",
       [] {
         (void)plat::sim::running()->window("huddle-x")->hide();
         world({{"do", "fail"}, {"op", "window.create"}, {"match", {{"label", "huddle-x"}}}, {"error", "no room"}});
       },
       false},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(open(on_host("/meet/x")), ok("huddle-x")) << c.name;
    ASSERT_EQ(call("talven_close_window", Json::object()), ok(nullptr));  // main out of sight: the call level
    world({{"do", "page_load"}, {"window", "huddle-x"}, {"kind", "finished"}});
    // The remote control is armed and the ink overlay is shown from the huddle, so there are tools
    // whose fate the replacement decides.
    ASSERT_EQ(call("talven_remote_control", {{"action", "start"}}, "huddle-x"), ok("armed")) << c.name;
    ASSERT_EQ(call("talven_ink_overlay", {{"show", true}}, "huddle-x"), ok("1920x1080 at 0,0")) << c.name;
    c.arrange();
    plat::sim::settle();
    ASSERT_TRUE(app().is_hotkey_registered(mute_key())) << c.name;
    // The follow generation is read just before the open; it stays the same only if the tools are
    // kept.
    const uint32_t generation = INK_FOLLOW.load();
    const size_t from = mark();

    const Json reply = open(on_host("/meet/x"));
    plat::sim::settle();
    plat::sim::settle();  // what the old window's hook queued
    EXPECT_EQ(reply, c.created ? ok("huddle-x") : failed("no room")) << c.name;
    EXPECT_EQ(app().window("huddle-x").has_value(), c.created) << c.name;
    // The call's tools stay while it goes on, and go with its last window.
    EXPECT_EQ(CTRL_ON.load(), c.created) << c.name;
    EXPECT_EQ(app().window("ctrl").has_value(), c.created) << c.name;
    EXPECT_EQ(app().window("ink").has_value(), c.created) << c.name;
    // An unchanged generation means no follow loop was told to end.
    EXPECT_EQ(INK_FOLLOW.load() == generation, c.created) << c.name;
    EXPECT_EQ(app().is_hotkey_registered(mute_key()), c.created) << c.name;
    // While the call goes on, there is no window op at all on ctrl or ink; when it ends, both are
    // closed.
    EXPECT_EQ(window_ops(from, "ctrl").empty(), c.created) << c.name;
    EXPECT_EQ(window_ops(from, "ink").empty(), c.created) << c.name;
    // The main web view stays at the call level throughout, or rests once the call is over.
    const std::vector<std::string> rested = {"webview.set_visible main false", "webview.set_memory_target main low"};
    EXPECT_EQ(trail(from, {"webview.set_visible", "webview.set_memory_target"}),
              c.created ? std::vector<std::string>{} : rested)
        << c.name;
    // Clean slate for the next case.
    if (auto w = app().window("huddle-x")) (void)w->destroy();
    // Brings main back from the tray, so the next case starts from the same state.
    show_main(app());
    plat::sim::settle();
    plat::sim::settle();
  }
}

TEST_F(HuddleWindowsTest, RefusedLinksOpenNothing) {
  const size_t from = mark();
  EXPECT_EQ(open("meet"), failed("bad url: relative URL without a base"));
  EXPECT_EQ(open("http://" + kHost + "/meet/x"), failed("only " + kHost + " links"));
  EXPECT_EQ(open(on_host("/app")), failed("only huddle and meeting links"));
  plat::sim::settle();
  // Counts creations over the whole test; the only one is main's, from setup.
  EXPECT_EQ(ops("window.create").size(), 1u) << "only main";
  // "huddle-call" is the label an empty id would give, and nothing was done to it.
  EXPECT_THAT(window_ops(from, "huddle-call"), IsEmpty());
}

TEST_F(HuddleWindowsTest, MuteReachesEveryHuddlePage) {
  // The mute script clicks the page's h-mute element if there is one. Its length is pinned, so any
  // change to the text fails here.
  const std::string script = "(function(){var b=document.getElementById('h-mute');if(b)b.click();})();";
  ASSERT_EQ(script.size(), 72u);
  ASSERT_EQ(open(on_host("/meet/a")), ok("huddle-a"));
  ASSERT_EQ(open(on_host("/meet/b")), ok("huddle-b"));
  ASSERT_EQ(open(on_host("/meet/c")), ok("huddle-c"));
  open_window("popup-1");
  (void)app().window("huddle-b")->hide();
  world({{"do", "resize"}, {"window", "huddle-c"}, {"width", 0}, {"height", 0}});
  // huddle-b is hidden, huddle-c is minimised and huddle-a's evaluation is set to fail, yet each
  // still gets the script. popup-1 is not a huddle and gets none.
  world({{"do", "fail"}, {"op", "webview.eval"}, {"match", {{"label", "huddle-a"}}}});
  plat::sim::settle();
  const size_t from = mark();
  mute_huddles(app());
  plat::sim::settle();
  std::vector<std::string> muted;
  auto all = plat::sim::ops();
  for (size_t i = from; i < all.size(); ++i)
    if (all[i]["op"] == "webview.eval") {
      EXPECT_EQ(all[i]["script"], script);
      // A failed evaluation carries an "error" field. It is noted, and the evaluations in the
      // other windows still run.
      muted.push_back(all[i]["label"].get<std::string>() + (all[i].contains("error") ? " failed" : ""));
    }
  std::sort(muted.begin(), muted.end());
  EXPECT_THAT(muted, ElementsAre("huddle-a failed", "huddle-b", "huddle-c"));
}

// The same fixture under its own suite name, for tests that use several threads.
class HuddleWindowsThreaded : public HuddleWindowsTest {};

TEST_F(HuddleWindowsThreaded, TwoRequestsRacingForOneCallMakeOneWindow) {
  // Hold the event loop so that both tasks pass the lookup before either creates.
  std::promise<void> release;
  auto held = release.get_future().share();
  std::promise<void> holding;
  // The posted task blocks the event loop until release is set; holding tells the test that the
  // task has started.
  ASSERT_TRUE(app().post([held, &holding] {
    holding.set_value();
    held.wait();
  }));
  holding.get_future().wait();
  const Json call = {{"window", "main"},
                     {"url", on_host("/app")},
                     {"cmd", "talven_open_huddle"},
                     {"args", {{"url", on_host("/meet/race")}}}};
  auto first = plat::sim::invoke(call);
  auto second = plat::sim::invoke(call);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls for up to 10 seconds until both creation tasks are queued behind the blocked loop.
  while (plat::sim::queued() < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(plat::sim::queued(), 2u) << "both creations wait for the loop";
  release.set_value();

  std::vector<Json> replies = {first.get(), second.get()};
  // Sorting the dumps in descending order puts the success reply first, so the checks do not
  // depend on which request won.
  std::sort(replies.begin(), replies.end(), [](const Json& a, const Json& b) { return a.dump() > b.dump(); });
  EXPECT_EQ(replies[0], ok("huddle-race"));
  EXPECT_EQ(replies[1], failed("a webview with label `huddle-race` already exists"));
  // Only one window was created for the call.
  EXPECT_EQ(ops("window.create", "huddle-race").size(), 1u);
}

}  // namespace
