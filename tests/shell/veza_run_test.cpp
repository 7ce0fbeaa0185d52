// The scripts the shell runs for VEZA reach only a document of the VEZA
// origin or of the shell's own pages, as the simulated web view shows it
// (its window's URL, then each finished page load); main on another site
// is loaded back at the VEZA page the action is about. While main loads a
// page, the user's actions wait for it.
#include "huddle/huddle_windows.hpp"
#include "notify/toast_action.hpp"
#include "timer_menu.hpp"
#include "update/announce.hpp"
#include "veza_run.hpp"

#include "shell_support.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Json = plat::Json;

const std::string kElsewhere = "https://elsewhere.example/chat/42";

class VezaScriptsTest : public FreshShellTest {
 protected:
  void SetUp() override {
    FreshShellTest::SetUp();
    start();
  }

  static void shows(const std::string& window, const std::string& url, const std::string& kind = "finished") {
    ASSERT_EQ(world({{"do", "page_load"}, {"window", window}, {"kind", kind}, {"url", url}}), nullptr);
  }

  // A refused script's navigation is queued from the job that refused it,
  // which was queued by the action: a few rounds let every hop through.
  static void quiet() {
    for (int i = 0; i < 4; ++i) plat::sim::settle();
  }


 public:
  // Runs `fn` on the event loop, as the shell's handlers run.
  void on_loop(std::function<void(const plat::App&)> fn) {
    ASSERT_TRUE(app().post([a = app(), fn] { fn(a); }));
    quiet();
  }

 protected:

  // "ran LABEL", "refused LABEL", "waits LABEL" (no document) and
  // "navigate LABEL URL" since `from`.
  // `but_updates`: without the update announcements, which the update
  // loop's own clock sends.
  static std::vector<std::string> outcomes(size_t from, bool but_updates = false) {
    quiet();
    std::vector<std::string> out;
    auto all = plat::sim::ops();
    for (size_t i = from; i < all.size(); ++i) {
      const std::string op = all[i].value("op", "");
      if (but_updates && all[i].value("script", "").find("'tl-app-update'") != std::string::npos) continue;
      const std::string label = all[i].value("label", "");
      if (op == "webview.eval") out.push_back("ran " + label);
      else if (op == "webview.eval_refused") out.push_back("refused " + label);
      else if (op == "webview.eval_no_document") out.push_back("waits " + label);
      else if (op == "webview.navigate") out.push_back("navigate " + label + " " + all[i].value("url", ""));
    }
    return out;
  }

  // The scripts of the operations named `op` since `from`.
  static std::vector<std::string> scripts(size_t from, const std::string& op) {
    quiet();
    std::vector<std::string> out;
    auto all = plat::sim::ops();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].value("op", "") == op) out.push_back(all[i].value("script", ""));
    return out;
  }

  static std::string dashboard() { return host_url("/employee-dashboard"); }
};

// Which documents a script runs in, by their URLs as the page loads report them.
TEST_F(VezaScriptsTest, OnlyDocumentsOfTheVezaOriginOrTheShellsPagesRunThem) {
  const std::string veza_host = VEZA_HOST;
  struct Case {
    std::string document;
    bool runs;
  };
  const Case cases[] = {
      {host_url("/app?u=%2Femployee-dashboard"), true},
      {"https://" + veza_host + ":443/chat", true},  // the default port is no port
      {"https://shell.localhost/", true},
      {"http://shell.localhost/reconnect", true},
      {"blob:https://" + veza_host + "/7d3c", true},  // a blob has its creator's origin
      {kElsewhere, false},
      {"http://" + veza_host + "/chat", false},
      {"https://" + veza_host + ":8443/chat", false},
      {"https://evil." + veza_host + "/", false},
      {"https://shell.localhost:8080/", false},
      {"https://ipc.localhost/", false},
      {"about:blank", false},
      {"data:text/html,<script>1</script>", false},
      {"not a url", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    shows("main", c.document);
    const size_t from = mark();
    world({{"do", "hotkey"}, {"shortcut", "Control+Alt+KeyT"}, {"state", "pressed"}});
    if (c.runs) EXPECT_EQ(outcomes(from), std::vector<std::string>{"ran main"});
    else EXPECT_EQ(outcomes(from), (std::vector<std::string>{"refused main", "navigate main " + dashboard()}));
  }
}

// Every script the shell runs in main, with main on another site: none runs
// there, and main goes to the page of the action.
TEST_F(VezaScriptsTest, WithMainOnAnotherSiteNoActionRunsAndMainGoesBackToItsPage) {
  const std::string conv = host_url("/chat/42");
  const std::string call = host_url("/chat/huddle?c=standup");
  using Act = std::function<void(const plat::App&)>;
  struct Case {
    const char* name;
    Act act;
    std::string back;
  };
  const Case cases[] = {
      {"toast reply", [&](const plat::App& a) { toast_action(a, "reply", conv, "my secret reply"); }, conv},
      {"toast read", [&](const plat::App& a) { toast_action(a, "read", conv, ""); }, conv},
      {"toast join", [&](const plat::App& a) { toast_action(a, "join", call, ""); }, call},
      {"toast decline", [](const plat::App& a) { toast_action(a, "decline", "", ""); }, dashboard()},
      {"toast open", [&](const plat::App& a) { toast_action(a, "open", conv, ""); }, conv},
      {"blank reply", [&](const plat::App& a) { toast_action(a, "reply", conv, " \t"); }, conv},
      {"a toast of another site", [](const plat::App& a) { toast_action(a, "read", kElsewhere, ""); }, dashboard()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shows("main", kElsewhere);
    const size_t from = mark();
    on_loop(c.act);
    EXPECT_EQ(outcomes(from), (std::vector<std::string>{"refused main", "navigate main " + c.back}));
  }
  // The update announcement comes with no action of the user's: main stays
  // where the user took it.
  {
    shows("main", kElsewhere);
    const size_t from = mark();
    on_loop([](const plat::App& a) { update_announce(a); });
    EXPECT_EQ(outcomes(from), std::vector<std::string>{"refused main"});
  }
  // The tray's timer entries and the timer key, through their own events.
  const Json events[] = {
      {{"do", "tray_menu"}, {"id", "timer_stop"}},
      {{"do", "tray_menu"}, {"id", "timer_resume"}},
      {{"do", "tray_menu"}, {"id", "timer_task:7"}},
      {{"do", "hotkey"}, {"shortcut", "Control+Alt+KeyT"}, {"state", "pressed"}},
  };
  for (const Json& ev : events) {
    SCOPED_TRACE(ev.dump());
    shows("main", kElsewhere);
    const size_t from = mark();
    world(ev);
    quiet();
    EXPECT_EQ(outcomes(from), (std::vector<std::string>{"refused main", "navigate main " + dashboard()}));
  }
}

// The reply is dropped: it reaches no page, also not once VEZA is back.
TEST_F(VezaScriptsTest, AReplyRefusedElsewhereIsDroppedNotSentLater) {
  ASSERT_EQ(invoke("talven_notify", {{"title", "Ann"}, {"body", "Lunch?"}, {"kind", "msg"}, {"url", host_url("/chat/42")}})["ok"],
            true);
  const size_t index = ops("toast.show").back()["index"].get<size_t>();
  shows("main", kElsewhere);
  const size_t from = mark();
  world({{"do", "toast_activate"}, {"index", index}, {"arguments", "reply"}, {"input", {{"reply", "my secret reply"}}}});
  quiet();
  shows("main", host_url("/chat/42"));
  world({{"do", "toast_activate"}, {"index", index}, {"arguments", "read"}});
  EXPECT_EQ(outcomes(from),
            (std::vector<std::string>{"refused main", "navigate main " + host_url("/chat/42"), "ran main"}));
  auto refused = ops("webview.eval_refused", "main");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0]["script"], toast_reply_script(host_url("/chat/42"), "my secret reply"));
  for (const Json& ran : ops("webview.eval"))
    EXPECT_EQ(ran["script"].get<std::string>().find("my secret reply"), std::string::npos);
}

// The user's actions, each as it reaches the shell, and the page main is
// brought back at when one is refused.
struct UserAction {
  const char* name;
  std::function<void(VezaScriptsTest&)> act;
  std::string back;
};

std::vector<UserAction> user_actions() {
  const std::string conv = std::string("https://") + VEZA_HOST + "/chat/42";
  const std::string call = std::string("https://") + VEZA_HOST + "/chat/huddle?c=standup";
  const std::string dashboard = std::string("https://") + VEZA_HOST + "/employee-dashboard";
  auto toast = [](std::string action, std::string url, std::string reply) {
    return [=](VezaScriptsTest& t) { t.on_loop([=](const plat::App& a) { toast_action(a, action, url, reply); }); };
  };
  auto event = [](Json ev) { return [ev](VezaScriptsTest&) { plat::sim::drive(ev); }; };
  return {
      {"toast reply", toast("reply", conv, "on my way"), conv},
      {"toast read", toast("read", conv, ""), conv},
      {"toast join", toast("join", call, ""), call},
      {"toast decline", toast("decline", "", ""), dashboard},
      {"toast open", toast("open", conv, ""), conv},
      {"tray: stop timer", event({{"do", "tray_menu"}, {"id", "timer_stop"}}), dashboard},
      {"tray: resume timer", event({{"do", "tray_menu"}, {"id", "timer_resume"}}), dashboard},
      {"tray: start a task", event({{"do", "tray_menu"}, {"id", "timer_task:7"}}), dashboard},
      {"timer key", event({{"do", "hotkey"}, {"shortcut", "Control+Alt+KeyT"}, {"state", "pressed"}}), dashboard},
  };
}

// From a load's start to its end main shows no document: an action sent
// then waits, and runs once in the VEZA page that comes; main is not
// navigated. The page that was leaving is not asked.
TEST_F(VezaScriptsTest, AnActionSentWhileMainGoesFromOneVezaPageToAnotherRunsOnceInTheNext) {
  for (const UserAction& a : user_actions()) {
    SCOPED_TRACE(a.name);
    shows("main", host_url("/app?u=%2Fchat%2F7"));
    shows("main", host_url("/app?u=%2Fchat%2F42"), "started");
    const size_t from = mark();
    a.act(*this);
    EXPECT_EQ(outcomes(from), std::vector<std::string>{"waits main"});
    const auto waiting = scripts(from, "webview.eval_no_document");
    const size_t loaded = mark();
    shows("main", host_url("/app?u=%2Fchat%2F42"));
    EXPECT_EQ(outcomes(loaded), std::vector<std::string>{"ran main"});
    EXPECT_EQ(scripts(loaded, "webview.eval"), waiting);
    // Nothing of it is left to run in a later page.
    const size_t later = mark();
    shows("main", host_url("/app?u=%2Fchat%2F43"), "started");
    shows("main", host_url("/app?u=%2Fchat%2F43"));
    EXPECT_EQ(outcomes(later), std::vector<std::string>{});
  }
}

// The same actions with another site's page coming next: each is refused
// there and main is brought back, as with that page already shown.
TEST_F(VezaScriptsTest, AnActionWaitingForAnotherSitesPageIsRefusedThereAndMainGoesBack) {
  for (const UserAction& a : user_actions()) {
    SCOPED_TRACE(a.name);
    shows("main", host_url("/app?u=%2Fchat%2F7"));
    shows("main", kElsewhere, "started");
    const size_t from = mark();
    a.act(*this);
    shows("main", kElsewhere);
    EXPECT_EQ(outcomes(from), (std::vector<std::string>{"waits main", "refused main", "navigate main " + a.back}));
    // The page main is brought back at runs what comes then.
    const size_t back = mark();
    a.act(*this);
    shows("main", a.back);
    EXPECT_EQ(outcomes(back), (std::vector<std::string>{"waits main", "ran main"}));
  }
}

// Several actions waiting for one page of another site: all refused, and
// main brought back once, at the page of the first.
TEST_F(VezaScriptsTest, ActionsRefusedTogetherBringMainBackOnce) {
  const std::string conv = host_url("/chat/42");
  shows("main", kElsewhere, "started");
  const size_t from = mark();
  world({{"do", "hotkey"}, {"shortcut", "Control+Alt+KeyT"}, {"state", "pressed"}});
  on_loop([&](const plat::App& a) { toast_action(a, "read", conv, ""); });
  world({{"do", "tray_menu"}, {"id", "timer_stop"}});
  shows("main", kElsewhere);
  EXPECT_EQ(outcomes(from), (std::vector<std::string>{"waits main", "waits main", "waits main", "refused main",
                                                      "refused main", "refused main", "navigate main " + dashboard()}));
}

// Once main is sent back, later actions wait for the page it is sent to
// instead of sending it there again and again.
TEST_F(VezaScriptsTest, ActionsWhileMainIsBroughtBackWaitForThatPage) {
  const std::string conv = host_url("/chat/42");
  shows("main", kElsewhere);
  const size_t from = mark();
  for (int i = 0; i < 3; ++i) on_loop([&](const plat::App& a) { toast_action(a, "read", conv, ""); });
  shows("main", conv);
  EXPECT_EQ(outcomes(from), (std::vector<std::string>{"refused main", "navigate main " + conv, "waits main", "waits main",
                                                      "ran main", "ran main"}));
}

// A reply sent from the toast while main loads the conversation reaches
// that page once, and no other.
TEST_F(VezaScriptsTest, AReplyTypedDuringALoadIsDeliveredOnce) {
  const std::string conv = host_url("/chat/42");
  ASSERT_EQ(invoke("talven_notify", {{"title", "Ann"}, {"body", "Lunch?"}, {"kind", "msg"}, {"url", conv}})["ok"], true);
  const size_t index = ops("toast.show").back()["index"].get<size_t>();
  shows("main", host_url("/app?u=%2Fchat%2F42"), "started");
  const size_t from = mark();
  world({{"do", "toast_activate"}, {"index", index}, {"arguments", "reply"}, {"input", {{"reply", "on my way"}}}});
  shows("main", host_url("/app?u=%2Fchat%2F42"));
  shows("main", host_url("/app?u=%2Fchat%2F42"), "started");
  shows("main", host_url("/app?u=%2Fchat%2F42"));
  EXPECT_EQ(scripts(from, "webview.eval"), std::vector<std::string>{toast_reply_script(conv, "on my way")});
  EXPECT_EQ(outcomes(from), (std::vector<std::string>{"waits main", "ran main"}));
}

// No document within the bound: one last look at main, then the action is
// dropped; main is left to its load, and the page that comes late does not
// get the action.
TEST_F(VezaScriptsTest, AnActionWithNoDocumentInTimeIsDroppedAndMainLeftToItsLoad) {
  plat::sim::use_virtual_clock(1'700'000'000'000);
  shows("main", host_url("/app?u=%2Fchat%2F42"), "started");
  const size_t from = mark();
  world({{"do", "hotkey"}, {"shortcut", "Control+Alt+KeyT"}, {"state", "pressed"}});
  // The clock moves once the thread that ends the wait sleeps on it: one
  // that read the clock before the advance would sleep from after it.
  ASSERT_TRUE(wait_for([] { return plat::sim::sleepers(kWaitSliceMs) >= 1; })) << "no thread waits out the action's time";
  // The clock passes the update loop's first check too, which announces
  // itself to main: left out here.
  plat::sim::advance(kDocumentWaitMs - 1);
  EXPECT_EQ(outcomes(from, true), std::vector<std::string>{"waits main"});
  plat::sim::advance(1);
  EXPECT_EQ(outcomes(from, true), (std::vector<std::string>{"waits main", "waits main"}));
  const size_t late = mark();
  shows("main", host_url("/app?u=%2Fchat%2F42"));
  EXPECT_EQ(outcomes(late, true), std::vector<std::string>{});
}

// At most kMaxWaitingActions wait at once; one more is dropped at once.
TEST_F(VezaScriptsTest, ABoundedNumberOfActionsWait) {
  shows("main", host_url("/app?u=%2Fchat%2F42"), "started");
  for (size_t i = 0; i <= kMaxWaitingActions; ++i)
    world({{"do", "tray_menu"}, {"id", "timer_task:" + std::to_string(i)}});
  quiet();
  const size_t from = mark();
  shows("main", host_url("/app?u=%2Fchat%2F42"));
  const auto ran = scripts(from, "webview.eval");
  ASSERT_EQ(ran.size(), kMaxWaitingActions);
  EXPECT_EQ(ran.front(), timer_action_script("start", "0"));
  EXPECT_EQ(ran.back(), timer_action_script("start", std::to_string(kMaxWaitingActions - 1)));
}

// Huddle and pop-up windows keep the rule; they are not navigated.
TEST_F(VezaScriptsTest, HuddleAndPopupWindowsRunThemOnlyOnVeza) {
  open_window("huddle-a");
  open_window("huddle-b");
  open_window("popup-x");
  open_window("popup-y");
  shows("huddle-b", kElsewhere);
  shows("popup-y", "https://shell.localhost.elsewhere.example/");
  size_t from = mark();
  on_loop([](const plat::App& a) { mute_huddles(a); });
  EXPECT_EQ(outcomes(from), (std::vector<std::string>{"ran huddle-a", "refused huddle-b"}));
  from = mark();
  on_loop([](const plat::App& a) { update_announce(a); });
  EXPECT_EQ(outcomes(from), (std::vector<std::string>{"ran main", "ran popup-x", "refused popup-y"}));
}

}  // namespace
