// The scripts the shell runs for VEZA reach only a document of the VEZA
// origin or of the shell's own pages, as the simulated web view shows it
// (its window's URL, then each finished page load); main on another site
// is loaded back at the VEZA page the action is about.
#include "huddle/huddle_windows.hpp"
#include "notify/toast_action.hpp"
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

  // Runs `fn` on the event loop, as the shell's handlers run.
  void on_loop(std::function<void(const plat::App&)> fn) {
    ASSERT_TRUE(app().post([a = app(), fn] { fn(a); }));
    quiet();
  }

  // "ran LABEL", "refused LABEL" and "navigate LABEL URL" since `from`.
  static std::vector<std::string> outcomes(size_t from) {
    quiet();
    std::vector<std::string> out;
    auto all = plat::sim::ops();
    for (size_t i = from; i < all.size(); ++i) {
      const std::string op = all[i].value("op", "");
      const std::string label = all[i].value("label", "");
      if (op == "webview.eval") out.push_back("ran " + label);
      else if (op == "webview.eval_refused") out.push_back("refused " + label);
      else if (op == "webview.navigate") out.push_back("navigate " + label + " " + all[i].value("url", ""));
    }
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

// From a load's start (or the shell's own navigation) to its end no document
// is there to run a script: the one leaving is not asked.
TEST_F(VezaScriptsTest, NothingRunsWhileADocumentIsOnItsWay) {
  const std::string conv = host_url("/chat/42");
  shows("main", conv, "started");
  size_t from = mark();
  on_loop([&](const plat::App& a) { toast_action(a, "read", conv, ""); });
  EXPECT_EQ(outcomes(from), (std::vector<std::string>{"refused main", "navigate main " + conv}));
  // Loaded back by the shell: still nothing until the page says it finished.
  from = mark();
  on_loop([&](const plat::App& a) { toast_action(a, "read", conv, ""); });
  EXPECT_EQ(outcomes(from), (std::vector<std::string>{"refused main", "navigate main " + conv}));
  shows("main", conv);
  from = mark();
  on_loop([&](const plat::App& a) { toast_action(a, "read", conv, ""); });
  EXPECT_EQ(outcomes(from), std::vector<std::string>{"ran main"});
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
