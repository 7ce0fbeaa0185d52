// The scripts the shell runs for VEZA, end to end in Chromium, with the
// window on another site (the stand-in under its own address) that defines
// every hook the scripts call: it hears none of them, and main is loaded
// back at VEZA.
#include "chromium_support.hpp"

#include "huddle/presence.hpp"
#include "update/announce.hpp"

#include <functional>

namespace {

using plat::Json;

// Every hook the shell's scripts call, the element the mute script clicks,
// the event the update script sends and the join script's fallback: each
// reports what it got with a beacon, which outlives the page's unload.
const char kHostilePage[] =
    "<h1>Elsewhere</h1><button id=\"h-mute\" onclick=\"heard('h-mute')\">Mute</button><script>"
    "function heard(){navigator.sendBeacon('/__seen/heard?v='+encodeURIComponent(JSON.stringify("
    "[].slice.call(arguments))));}"
    "['tlToastReply','tlToastRead','tlAppOpenTab','tlToastJoin','tlHudDecline','tlTimerToggle','tlAppTimer']"
    ".forEach(function(n){window[n]=function(){heard.apply(null,[n].concat([].slice.call(arguments)));};});"
    "addEventListener('tl-app-update',function(){heard('tl-app-update');});"
    "window.open=function(u){heard('window.open',u);};</script>";

class ChromiumVezaScriptsThreaded : public chromium_test::ChromiumTest {
 protected:
  static void SetUpTestSuite() { start_suite({}, "veza-scripts"); }
  static void TearDownTestSuite() { end_suite(); }

  void SetUp() override {
    ChromiumTest::SetUp();
    // Under /app/ the page script leaves a VEZA page where it is; it moves no other site's.
    server->page("/app", 200, "Dashboard", "<h1>Dashboard</h1>");
    server->page("/app/elsewhere", 200, "Elsewhere", kHostilePage);
    server->page("/chat/42", 200, "Chat", "<h1>Chat</h1>");
    server->page("/chat/huddle", 200, "Huddle", "<h1>Huddle</h1>");
    elsewhere_ = server->origin + "/app/elsewhere";
  }

  // `expr` as `window`'s page answers it, once it equals `want` (bounded);
  // a probe that reached a page on its way out is asked again.
  bool answers(const std::string& expr, const std::string& want, const std::string& window = "main") {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      last_ = page_value(expr, window, std::chrono::seconds(3));
      if (last_ == want) return true;
    }
    return false;
  }

  // Sends `window` to the other site and waits for its hooks.
  void go_elsewhere(const std::string& window = "main") {
    (void)app().window(window)->eval("location.href='" + elsewhere_ + "'");
    ASSERT_TRUE(answers("location.origin+' '+typeof window.tlToastReply", server->origin + " function", window))
        << window << " did not reach the other site: " << last_;
  }

  void back_on_veza() { ASSERT_TRUE(answers("location.origin", veza())) << "main is not back on VEZA: " << last_; }

  // What the other site heard, once its beacons of the last step are in.
  static std::vector<std::string> heard() { return server->reports("/__seen/heard"); }

  // Shows a message toast from the dashboard's page and returns its index.
  size_t toast_from_dashboard(const std::string& kind, const std::string& url) {
    const std::string shown = page_value("__SHELL_IPC__.invoke('talven_notify',{title:'Ann',body:'Lunch?',kind:'" +
                                         kind + "',url:'" + url + "'}).then(function(){return 'shown'})");
    EXPECT_EQ(shown, "shown");
    auto toasts = plat::sim::ops_named("toast.show");
    EXPECT_FALSE(toasts.empty());
    return toasts.empty() ? 0 : toasts.back()["index"].get<size_t>();
  }

  std::string elsewhere_;
  std::string last_;
};

// The dashboard raised a message toast; main then went to another site,
// which defines tlToastReply, tlToastRead and tlAppOpenTab. The user
// replies, marks the toast read and opens it: the other site hears nothing
// and main ends on VEZA, the reply given to no page.
TEST_F(ChromiumVezaScriptsThreaded, ARepliedReadAndOpenedToastReachesNoOtherSite) {
  start_on_dashboard();
  const std::string conv = veza() + "/chat/42";
  const size_t index = toast_from_dashboard("msg", conv);
  go_elsewhere();
  world({{"do", "toast_activate"}, {"index", index}, {"arguments", "reply"}, {"input", {{"reply", "my secret reply"}}}});
  world({{"do", "toast_activate"}, {"index", index}, {"arguments", "read"}});
  world({{"do", "toast_activate"}, {"index", index}, {"arguments", "open"}});
  back_on_veza();
  EXPECT_TRUE(heard().empty()) << heard().front();
  EXPECT_TRUE(op_with("webview.navigate", {{"label", "main"}, {"url", conv}}));
  // The reply was refused, and no page was given it.
  EXPECT_TRUE(op_with("webview.eval_refused", {{"label", "main"}}));
  for (const Json& ran : plat::sim::ops_named("webview.eval"))
    EXPECT_EQ(ran.value("script", "").find("my secret reply"), std::string::npos) << ran.dump();
  // The conversation is what main shows, in the tab shell.
  EXPECT_TRUE(answers("location.pathname+location.search", "/app?u=%2Fchat%2F42"));
}

// Every other script the shell runs for VEZA, each with its window on the other site.
TEST_F(ChromiumVezaScriptsThreaded, NoScriptForVezaRunsInAWindowOnAnotherSite) {
  start_on_dashboard();
  const std::string call = veza() + "/chat/huddle?c=standup";
  const size_t huddle_toast = toast_from_dashboard("huddle", call);
  const size_t chat_toast = toast_from_dashboard("msg", veza() + "/chat/42");
  using Act = std::function<void()>;
  struct Case {
    const char* name;
    Act act;
  };
  const Case cases[] = {
      {"toast join", [&] { world({{"do", "toast_activate"}, {"index", huddle_toast}, {"arguments", "join"}}); }},
      {"toast decline", [&] { world({{"do", "toast_activate"}, {"index", huddle_toast}, {"arguments", "decline"}}); }},
      {"huddle toast closed", [&] { world({{"do", "toast_dismiss"}, {"index", huddle_toast}, {"reason", 0}}); }},
      {"blank reply", [&] {
         world({{"do", "toast_activate"}, {"index", chat_toast}, {"arguments", "reply"}, {"input", {{"reply", " "}}}});
       }},
      {"tray: stop timer", [&] { world({{"do", "tray_menu"}, {"id", "timer_stop"}}); }},
      {"tray: start a task", [&] { world({{"do", "tray_menu"}, {"id", "timer_task:7"}}); }},
      {"timer key", [&] { world({{"do", "hotkey"}, {"shortcut", "Control+Alt+KeyT"}, {"state", "pressed"}}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    go_elsewhere();
    c.act();
    back_on_veza();
    EXPECT_TRUE(heard().empty()) << heard().back();
  }
  // The update announcement comes unasked: it is refused, and main stays on
  // the other site, which hears nothing of it.
  go_elsewhere();
  const auto refused_in_main = [] {
    size_t n = 0;
    for (const Json& j : plat::sim::ops_named("webview.eval_refused")) n += j.value("label", "") == "main";
    return n;
  };
  const size_t before = refused_in_main();
  ASSERT_TRUE(app().post([a = app()] { update_announce(a); }));
  ASSERT_TRUE(plat::sim::wait_until([&] { return refused_in_main() > before; }, std::chrono::seconds(60)));
  EXPECT_TRUE(answers("location.origin", server->origin)) << "main was moved: " << last_;
  EXPECT_TRUE(heard().empty()) << heard().back();
  // The ringing flag was never written in the other site's storage.
  EXPECT_EQ(page_value("String(localStorage.getItem('tl_ring_stop'))"), "null");
}

// A huddle window and a pop-up window on the other site: the mute key and
// the update announcement do not reach it, and the windows stay where they are.
TEST_F(ChromiumVezaScriptsThreaded, HuddleAndPopupWindowsOnAnotherSiteHearNothing) {
  start_on_dashboard();
  ASSERT_EQ(invoke("talven_open_huddle", {{"url", veza() + "/chat/huddle?c=standup"}}, "main", dashboard_url())["value"],
            "huddle-standup");
  ASSERT_TRUE(op_with("webview.page", {{"label", "huddle-standup"}}));
  // The mute key is there once the huddle page has loaded.
  ASSERT_TRUE(plat::sim::wait_until([&] { return app().is_hotkey_registered(mute_key()); }, std::chrono::seconds(60)));
  plat::WindowOptions popup;
  popup.label = "popup-x";
  popup.url = veza() + "/app";
  ASSERT_TRUE(app().create_window(popup).ok());
  go_elsewhere("huddle-standup");
  go_elsewhere("popup-x");
  world({{"do", "hotkey"}, {"shortcut", "Control+Shift+Space"}, {"state", "pressed"}});
  ASSERT_TRUE(app().post([a = app()] { update_announce(a); }));
  ASSERT_TRUE(op_with("webview.eval_refused", {{"label", "huddle-standup"}}));
  ASSERT_TRUE(op_with("webview.eval_refused", {{"label", "popup-x"}}));
  // Main, on VEZA, still got the announcement (recorded once the browser ran it).
  EXPECT_TRUE(plat::sim::wait_until(
      [] {
        for (const Json& ran : plat::sim::ops_named("webview.eval"))
          if (ran.value("label", "") == "main" && ran.value("script", "").find("tl-app-update") != std::string::npos)
            return true;
        return false;
      },
      std::chrono::seconds(60)));
  for (const char* w : {"huddle-standup", "popup-x"}) {
    EXPECT_TRUE(answers("location.origin", server->origin, w)) << w << " was moved";
  }
  EXPECT_TRUE(heard().empty()) << heard().front();
}

// Main goes from one VEZA page to the next by itself, step after step,
// while the timer key is pressed every 20 ms, then every 5 ms: each press
// toggles the timer once, in whichever page shows then, and main is never
// sent elsewhere.
TEST_F(ChromiumVezaScriptsThreaded, TheTimerKeyAroundVezaNavigationsTogglesOncePerPress) {
  constexpr int kSteps = 12;
  constexpr size_t kPresses = 40;
  server->page("/app/step", 200, "Step",
               "<script>window.tlTimerToggle=function(){navigator.sendBeacon('/__seen/toggle?v='+"
               "encodeURIComponent(location.search));};"
               "var n=+(new URLSearchParams(location.search).get('n')||0);"
               "if(n>0&&n<" + std::to_string(kSteps) + ")setTimeout(function(){location.href='/app/step?n='+(n+1);},30);"
               "</script>");
  start_on_dashboard();
  size_t toggles = 0;
  for (const int gap_ms : {20, 5}) {
    SCOPED_TRACE(gap_ms);
    (void)app().window("main")->eval("location.href='/app/step?n=0'");
    ASSERT_TRUE(answers("location.search+typeof window.tlTimerToggle", "?n=0function")) << last_;
    const size_t from = plat::sim::ops().size();
    (void)app().window("main")->eval("location.href='/app/step?n=1'");
    for (size_t i = 0; i < kPresses; ++i) {
      world({{"do", "hotkey"}, {"shortcut", "Control+Alt+KeyT"}, {"state", "pressed"}});
      std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
    }
    toggles += kPresses;
    EXPECT_EQ(reports("/__seen/toggle", toggles, std::chrono::seconds(90)).size(), toggles);
    ASSERT_TRUE(answers("location.search", "?n=" + std::to_string(kSteps))) << "main left the steps: " << last_;
    // A press that ran twice would be in by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(server->reports("/__seen/toggle").size(), toggles);
    const auto all = plat::sim::ops();
    for (size_t i = from; i < all.size(); ++i) {
      if (all[i].value("label", "") != "main") continue;
      const std::string op = all[i].value("op", "");
      EXPECT_NE(op, "webview.navigate") << all[i].dump();
      EXPECT_NE(op, "webview.eval_refused") << all[i].dump();
    }
  }
}

// A page whose own scripts are still on their way lacks the hooks they
// define: a press then waits for the page to load, and toggles there once.
TEST_F(ChromiumVezaScriptsThreaded, TheTimerKeyWaitsForThePagesOwnScripts) {
  // The stand-in holds its probe route until told: here, a script the page waits for.
  server->page("/app/slow", 200, "Slow",
               "<script src=\"/?_tp=1\"></script><script>window.tlTimerToggle=function(){"
               "navigator.sendBeacon('/__seen/toggle?v=slow');};</script>");
  start_on_dashboard();
  server->get("/__ctl/probe?hold=1");
  (void)app().window("main")->eval("location.href='/app/slow'");
  ASSERT_TRUE(plat::sim::wait_until([] { return !server->seen("/").empty(); }, std::chrono::seconds(60)))
      << "the page did not ask for its script";
  world({{"do", "hotkey"}, {"shortcut", "Control+Alt+KeyT"}, {"state", "pressed"}});
  // Released once the press has reached the page (and found it not there yet).
  const auto reached = [] {
    for (const char* op : {"webview.eval", "webview.eval_no_document"})
      for (const Json& j : plat::sim::ops_named(op))
        if (j.value("label", "") == "main" && j.value("script", "").find("tlTimerToggle") != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(plat::sim::wait_until(reached, std::chrono::seconds(60)));
  server->get("/__ctl/probe?release=200");
  EXPECT_EQ(reports("/__seen/toggle", 1, std::chrono::seconds(60)), std::vector<std::string>{"slow"});
  EXPECT_FALSE(op_with("webview.navigate", {{"label", "main"}}, std::chrono::milliseconds(0)));
}

}  // namespace
