// The tray icon, its menu with the work-timer section, and the handlers of
// the menu and the icon, on the simulated desktop.
#include "tray.hpp"

#include "context/context.hpp"
#include "process_state.hpp"
#include "shell_fixture.hpp"
#include "update/status.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <thread>

namespace {

using Json = plat::Json;
using Shape = std::vector<std::string>;

// The menu with no timer section, in the notation of shape(): two fixed entries and a separator,
// then version and update, then a separator and quit.
const Shape kBase = {"open", "startup", "-", "version", "update", "-", "quit"};
constexpr int64_t kNoon = 1704110400000;  // 2024-01-01T12:00:00Z

// Puts a timer section between the startup group and the version group, with a separator on each
// side. For example, with_section({"timer_resume"}) gives open, startup, -, timer_resume, -,
// version, update, -, quit, which is nine entries.
Shape with_section(const Shape& section) {
  Shape s = {"open", "startup", "-"};
  s.insert(s.end(), section.begin(), section.end());
  s.insert(s.end(), {"-", "version", "update", "-", "quit"});
  return s;
}

// "-" for a separator, the id otherwise, a submenu with its entries in brackets.
Shape shape(const Json& menu) {
  Shape out;
  for (const auto& item : menu) {
    if (item.value("kind", "") == "separator") {
      out.push_back("-");
      continue;
    }
    // Separators are caught above. Every other entry shows by its id, so two items that differ
    // only in text share one shape.
    std::string s = item.value("id", "");
    if (item.contains("items")) {
      s += "[";
      for (const auto& child : item["items"]) s += child.value("id", "") + ",";
      // Drops only the trailing comma after the last child. For example, children timer_task:a and
      // timer_task:b give "timer_start[timer_task:a,timer_task:b]". A submenu with no children
      // becomes "id[]".
      if (s.back() == ',') s.pop_back();
      s += "]";
    }
    out.push_back(s);
  }
  return out;
}

// Depth-first search that returns the first item whose id matches, or nullptr. A submenu's
// children are searched before its later siblings. The pointer points into the menu, so it is
// valid only as long as that Json lives.
const Json* find(const Json& menu, const std::string& id) {
  for (const auto& item : menu) {
    if (item.value("id", "") == id) return &item;
    if (item.contains("items"))
      if (const Json* found = find(item["items"], id)) return found;
  }
  return nullptr;
}

// Runs fn on the app's event loop and blocks until its result arrives. If the loop refuses the
// post, the test records a failure and fn runs on the caller's thread, so a value still comes
// back. The promise is captured by reference and held by the wait in get(). Calling this from the
// loop's own thread would wait forever.
template <class F>
auto on_loop(const plat::App& app, F fn) -> decltype(fn()) {
  std::promise<decltype(fn())> done;
  auto result = done.get_future();
  if (!app.post([&] { done.set_value(fn()); })) {
    ADD_FAILURE() << "the event loop does not run";
    return fn();
  }
  return result.get();
}

class TrayTest : public ShellTest {
 protected:
  // The update status is process-wide, so it is reset on both sides of each test and no test sees
  // a state left by another.
  void SetUp() override {
    ShellTest::SetUp();
    reset_update_status();
  }
  void TearDown() override {
    ShellTest::TearDown();
    reset_update_status();
  }

  // Starts the shell; adds the main window and the tray where start-up has
  // not made them.
  void boot() {
    // boot() assumes start() leaves the loop running. The wait below turns that into a condition
    // the test can check.
    start();
    // The setup step is over once the loop takes work.
    ASSERT_TRUE(wait_for([this] { return app().post([] {}).ok(); }));
    // Lets start-up's queued work finish before the code checks what start-up made.
    plat::sim::settle();
    if (!app().window("main")) {
      plat::WindowOptions o;
      o.label = "main";
      o.url = std::string("https://") + VEZA_HOST + "/employee-dashboard";
      // The window takes the label "main" because the menu and icon handlers look it up under that
      // name.
      ASSERT_TRUE(app().create_window(o).ok());
    }
    if (!app().tray_by_id("main")) {
      // build_tray runs on the loop thread, as it would as a setup step.
      ASSERT_TRUE(on_loop(app(), [this] { return build_tray(app()); }).ok());
    }
    // Flushes the tray's creation ops so tests see them before they inspect anything.
    plat::sim::settle();
  }

  // Dereferences the tray and its menu without checking, so boot() must have run first.
  Json menu() const { return app().tray_by_id("main")->menu()->describe(); }
  // Dereferences the TrayItems state without a null check, so the tray must have been built first.
  const TrayItems& items() const { return *app().try_state<TrayItems>(); }

  // talven_timer_state only queues the rebuild (see ReturnsBeforeTheRebuild). settle() lets that
  // rebuild run before the test reads the menu.
  void timer(const std::string& state) {
    talven_timer_state(app(), state);
    plat::sim::settle();
  }
  // Makes the simulated desktop report a click on the menu entry with this id. The id is matched
  // exactly, as IdsThatMatchNothingDoNothing shows.
  static Json choose(const std::string& id) { return world({{"do", "tray_menu"}, {"id", id}}); }

  // Scripts run in the main web view since the ops were last cleared.
  static std::vector<std::string> main_scripts() {
    std::vector<std::string> out;
    for (auto& op : ops("webview.eval", "main")) out.push_back(op.value("script", ""));
    return out;
  }
};

// ---- construction ----

TEST_F(TrayTest, BuildsItemsMenuAndIcon) {
  write_file(app_data() / "autostart-default", "1");  // log-on start stays off
  boot();
  std::vector<Json> made;
  // The op name is dropped so that each record holds only the item's fields, matching the shape of
  // the expected list.
  for (auto& op : plat::sim::ops_named("menu.item")) {
    op.erase("op");
    made.push_back(op);
  }
  // Only the first seven creations are compared, so any items made later do not affect the result.
  ASSERT_GE(made.size(), 7u);
  made.resize(7);
  const Json want = Json::parse(R"([
    {"kind":"normal","id":"open","text":"Open TALVEN VEZA","enabled":true},
    {"kind":"check","id":"startup","text":"Launch at startup","enabled":true,"checked":false},
    {"kind":"separator","id":"","text":"","enabled":true},
    {"kind":"normal","id":"version","text":"Version 1.6.11","enabled":false},
    {"kind":"normal","id":"update","text":"Check for updates","enabled":true},
    {"kind":"separator","id":"","text":"","enabled":true},
    {"kind":"normal","id":"quit","text":"Quit TALVEN VEZA","enabled":true}])");
  EXPECT_EQ(Json(made), want);

  auto created = ops("tray.create");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0]["id"], "main");
  EXPECT_EQ(created[0]["tooltip"], "TALVEN VEZA");
  // A left click shows the window instead of the menu, as ClicksOnTheIcon checks.
  EXPECT_EQ(created[0]["menu_on_left_click"], false);
  EXPECT_EQ(shape(created[0]["menu"]), kBase);
  auto tray = app().tray_by_id("main");
  ASSERT_TRUE(tray);
  ASSERT_TRUE(context()->default_window_icon);
  EXPECT_EQ(tray->icon(), context()->default_window_icon);

  // The update item is held twice, as one item.
  const auto* upd = app().try_state<UpdItem>();
  ASSERT_NE(upd, nullptr);
  EXPECT_TRUE(upd->item.same_item(items().update));
  // Separators are not held in TrayItems, so entries 2 and 5 are skipped and only the five held
  // items are matched by identity.
  const std::vector<plat::MenuItem> fixed = {items().open, items().startup, items().version, items().update,
                                             items().quit};
  const auto entries = tray->menu()->items();
  ASSERT_EQ(entries.size(), 7u);
  const size_t at[] = {0, 1, 3, 4, 6};
  for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(entries[at[i]].same_item(fixed[i])) << i;
}

struct StartupMark {
  // The simulated log-on service's state before boot.
  bool enabled;
  // Whether the service's is-enabled query fails at boot.
  bool query_fails;
  // The check mark the startup item should carry afterwards.
  bool checked;
};

class TrayStartupMarkTest : public TrayTest, public ::testing::WithParamInterface<StartupMark> {};

TEST_P(TrayStartupMarkTest, FollowsTheLogOnService) {
  const auto c = GetParam();
  write_file(app_data() / "autostart-default", "1");  // the log-on default is applied already
  world({{"do", "autostart"}, {"enabled", c.enabled}});
  if (c.query_fails) world({{"do", "fail"}, {"op", "autostart.is_enabled"}});
  boot();
  EXPECT_EQ(items().startup.checked(), c.checked);
  // The default is the opposite of the expected value, so a menu entry with no "checked" field
  // fails the check.
  EXPECT_EQ(find(menu(), "startup")->value("checked", !c.checked), c.checked);
}

// Off gives unchecked, on gives checked, and on with a failing query gives unchecked, so a failed
// query reads as off.
INSTANTIATE_TEST_SUITE_P(Cases, TrayStartupMarkTest,
                         ::testing::Values(StartupMark{false, false, false}, StartupMark{true, false, true},
                                           StartupMark{true, true, false}));

TEST_F(TrayTest, EveryFailedCreationIsReturned) {
  boot();
  struct Case {
    const char* op;
    Json match;
    bool menu_made;  // whether the menu was created before the failure
  } cases[] = {
      {"menu.item", {{"id", "open"}}, false},       {"menu.item", {{"id", "startup"}}, false},
      {"menu.item", {{"kind", "separator"}}, false}, {"menu.item", {{"id", "version"}}, false},
      {"menu.item", {{"id", "update"}}, false},     {"menu.item", {{"id", "quit"}}, false},
      {"menu.create", nullptr, false},              {"tray.create", nullptr, true},
  };
  for (const auto& c : cases) {
    // Each case gets its own error text, so equality below shows that build_tray returns the
    // simulated error unchanged.
    const std::string error = std::string("no ") + c.op + " " + c.match.dump();
    world({{"do", "fail"}, {"op", c.op}, {"match", c.match}, {"error", error}});
    // Clears the op log so that only this build's creations are counted.
    plat::sim::clear_ops();
    const plat::Status s = on_loop(app(), [this] { return build_tray(app()); });
    EXPECT_FALSE(s.ok()) << error;
    EXPECT_EQ(s.error(), error);
    // Nothing after the failed creation runs.
    bool menu_made = false;
    // A menu.create op that carries "error" is the failed one, so only a successful creation sets
    // menu_made.
    for (auto& op : plat::sim::ops_named("menu.create")) menu_made = menu_made || !op.contains("error");
    EXPECT_EQ(menu_made, c.menu_made) << error;
    // When a menu item or the menu fails, the tray is never created. A tray.create failure is
    // recorded as an op of its own.
    if (std::string(c.op) != "tray.create") {
      EXPECT_TRUE(ops("tray.create").empty()) << error;
    }
  }
}

TEST(TrayIconDeathTest, MissingDefaultIconEndsTheProcess) {
  // The threadsafe style re-runs the test binary in the child, so the shell's loop thread can
  // start there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs the shell with build_tray as its setup step but with no default icon. It must
  // exit with a non-zero status and print the message. _Exit(0) is reached only if run_shell
  // returns, and that exit fails the predicate.
  EXPECT_EXIT(
      {
        plat::sim::reset();
        auto bare = std::make_shared<ctx::AppContext>(*build_context());
        bare->default_window_icon.reset();
        plat::Builder builder;
        builder.setup(build_tray);
        (void)run_shell(builder, bare);
        std::_Exit(0);
      },
      [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; },
      "no default window icon for the tray icon");
}

// ---- the timer section ----

TEST_F(TrayTest, TimerStates) {
  boot();
  // A fixed clock makes every elapsed time exact, measured against noon on kNoon's day.
  plat::sim::use_virtual_clock(kNoon);
  // Running-timer titles keep 42 characters and resume titles keep 40, then end in an ellipsis.
  // One character over each limit checks the cut.
  const std::string long43(43, 'r');
  const std::string long41(41, 'l');
  // Malformed or mistyped states give the base menu. A running value that is not an object, or a
  // non-string title, shows "Timer". A bad or future startedAt shows 0m. Minutes under an hour
  // show no hours part, and minutes are padded to two digits (10:59 gives 1h 01m). Whatever
  // follows the seconds does not change the count, so 10:00:00 to noon is 2h 00m. A running timer
  // with tasks gets a Switch submenu. An idle one gets a Start submenu and a Resume entry. Tasks
  // without a string id are skipped, but an empty string id is kept. Control characters are
  // removed from titles and projects.
  struct Case {
    std::string state;
    Shape want;
    // An empty id means only the shape is checked.
    std::string id = {};    // an entry whose text is checked
    std::string text = {};
  } cases[] = {
      {"{}", kBase},
      {"null", kBase},
      {"not json", kBase},
      {"", kBase},
      {"[1,2]", kBase},
      {R"({"tasks":{"id":"a"}})", kBase},
      {R"({"running":null,"tasks":[],"last":{"title":5}})", kBase},
      {R"({"last":null})", kBase},
      {R"({"last":"Old"})", kBase},
      {R"({"tasks":[{"title":"no id"},{"id":3}]})", kBase},
      // a running timer
      {R"({"running":{"title":"Report","startedAt":"2024-01-01T11:00:00"},"tasks":[],"last":{"title":"Old"}})",
       with_section({"timer_now", "timer_stop"}), "timer_now", "\u23f1 Report \u00b7 1h 00m"},
      {R"({"running":true})", with_section({"timer_now", "timer_stop"}), "timer_now", "\u23f1 Timer \u00b7 0m"},
      {R"({"running":7})", with_section({"timer_now", "timer_stop"}), "timer_now", "\u23f1 Timer \u00b7 0m"},
      {R"({"running":"yes"})", with_section({"timer_now", "timer_stop"}), "timer_now", "\u23f1 Timer \u00b7 0m"},
      {R"({"running":{"title":9}})", with_section({"timer_now", "timer_stop"}), "timer_now", "\u23f1 Timer \u00b7 0m"},
      {R"({"running":{"title":"R","startedAt":"2024-01-01T11:00:0"}})", with_section({"timer_now", "timer_stop"}),
       "timer_now", "\u23f1 R \u00b7 0m"},
      {R"({"running":{"title":"R","startedAt":"2024-01-01T11:0x:00"}})", with_section({"timer_now", "timer_stop"}),
       "timer_now", "\u23f1 R \u00b7 0m"},
      {R"({"running":{"title":"R","startedAt":"2024-01-01T12:30:00"}})", with_section({"timer_now", "timer_stop"}),
       "timer_now", "\u23f1 R \u00b7 0m"},
      {R"({"running":{"title":"R","startedAt":"2024-01-01T10:00:00.123+05:00"}})",
       with_section({"timer_now", "timer_stop"}), "timer_now", "\u23f1 R \u00b7 2h 00m"},
      {R"({"running":{"title":"R","startedAt":"2024-01-01T11:01:00"}})", with_section({"timer_now", "timer_stop"}),
       "timer_now", "\u23f1 R \u00b7 59m"},
      {R"({"running":{"title":"R","startedAt":"2024-01-01T10:59:00"}})", with_section({"timer_now", "timer_stop"}),
       "timer_now", "\u23f1 R \u00b7 1h 01m"},
      {R"({"running":{"title":")" + long43 + R"("}})", with_section({"timer_now", "timer_stop"}), "timer_now",
       "\u23f1 " + long43.substr(0, 42) + "\u2026 \u00b7 0m"},
      {R"({"running":{},"tasks":[{"id":"a","title":"A"},{"id":"b","title":"B"}]})",
       with_section({"timer_now", "timer_stop", "timer_switch[timer_task:a,timer_task:b]"}), "timer_switch",
       "Switch to task"},
      // no running timer
      {R"({"last":{"title":"Old"}})", with_section({"timer_resume"}), "timer_resume", "\u21bb Resume: Old"},
      {R"({"last":{"title":")" + long41 + R"("}})", with_section({"timer_resume"}), "timer_resume",
       "\u21bb Resume: " + long41.substr(0, 40) + "\u2026"},
      {R"({"tasks":[{"id":"a","title":"A"},{"id":"b","title":"B","project":"P"}]})",
       with_section({"timer_start[timer_task:a,timer_task:b]"}), "timer_task:b", "B \u00b7 P"},
      {R"({"tasks":[{"id":"a","title":"A"}],"last":{"title":"Old"}})",
       with_section({"timer_start[timer_task:a]", "timer_resume"}), "timer_start", "\u25b6 Start timer"},
      {R"({"tasks":[{"title":"x"},{"id":1},{"id":"","title":"Empty"}]})", with_section({"timer_start[timer_task:]"}),
       "timer_task:", "Empty"},
      {R"({"tasks":[{"id":"t","title":"Tab\there\n"}]})", with_section({"timer_start[timer_task:t]"}),
       "timer_task:t", "Tabhere"},
      {R"({"tasks":[{"id":"t","title":"T","project":"\t"}]})", with_section({"timer_start[timer_task:t]"}),
       "timer_task:t", "T \u00b7 "},
  };
  for (const auto& c : cases) {
    timer(c.state);
    const Json m = menu();
    EXPECT_EQ(shape(m), c.want) << c.state;
    if (!c.id.empty()) {
      const Json* item = find(m, c.id);
      ASSERT_NE(item, nullptr) << c.state;
      EXPECT_EQ(item->value("text", ""), c.text) << c.state;
    }
    // Only the version line and the running-timer line are disabled.
    std::function<void(const Json&)> enabled = [&](const Json& list) {
      for (const auto& item : list) {
        if (item.value("kind", "") == "separator") continue;
        const std::string id = item.value("id", "");
        EXPECT_EQ(item.value("enabled", false), id != "version" && id != "timer_now") << c.state << " " << id;
        if (item.contains("items")) enabled(item["items"]);
      }
    };
    enabled(m);
  }
}

// Changes made through the held items must survive two rebuilds. That shows each rebuild puts the
// same item objects back, not fresh copies.
TEST_F(TrayTest, RebuildsReuseTheFixedItems) {
  boot();
  items().startup.set_checked(true);
  app().try_state<UpdItem>()->item.set_text("Restart to update to 1.6.12");
  timer(R"({"running":{"title":"A"}})");
  timer(R"({"last":{"title":"B"}})");
  const Json m = menu();
  EXPECT_EQ(find(m, "update")->value("text", ""), "Restart to update to 1.6.12");
  EXPECT_EQ(find(m, "startup")->value("checked", false), true);
  const auto entries = app().tray_by_id("main")->menu()->items();
  // Nine entries, as with_section({"timer_resume"}) gives, so the fixed items sit at 0, 1, 5, 6
  // and 8.
  ASSERT_EQ(entries.size(), 9u);
  EXPECT_TRUE(entries[0].same_item(items().open));
  EXPECT_TRUE(entries[1].same_item(items().startup));
  EXPECT_TRUE(entries[5].same_item(items().version));
  EXPECT_TRUE(entries[6].same_item(items().update));
  EXPECT_TRUE(entries[8].same_item(items().quit));
}

TEST_F(TrayTest, FailedRebuildKeepsThePreviousMenu) {
  boot();
  const std::string before = R"({"running":{"title":"Keep"},"tasks":[{"id":"a","title":"A"}]})";
  struct Case {
    std::string state;
    const char* op;
    Json match;
  } cases[] = {
      {R"({"tasks":[{"id":"x","title":"X"}]})", "menu.item", {{"id", "timer_task:x"}}},
      {R"({"running":{}})", "menu.item", {{"id", "timer_now"}}},
      {R"({"running":{}})", "menu.item", {{"id", "timer_stop"}}},
      {R"({"running":{},"tasks":[{"id":"x"}]})", "menu.item", {{"id", "timer_switch"}}},
      {R"({"tasks":[{"id":"x"}]})", "menu.item", {{"id", "timer_start"}}},
      {R"({"last":{"title":"L"}})", "menu.item", {{"id", "timer_resume"}}},
      {R"({"last":{"title":"L"}})", "menu.item", {{"kind", "separator"}}},
      {"{}", "menu.create", nullptr},
      {"{}", "tray.set_menu", nullptr},
  };
  // Each case first shows a known menu, then fails one creation inside the rebuild. The tray must
  // still show exactly the menu it had, and the error must come back.
  for (const auto& c : cases) {
    timer(before);
    const Json kept = menu();
    world({{"do", "fail"}, {"op", c.op}, {"match", c.match}});
    // Parsed before on_loop so that the loop thread only builds. The lambda captures it by
    // reference, which holds because on_loop waits.
    const plat::Json value = Json::parse(c.state);
    const plat::Status s = on_loop(app(), [&] { return build_tray_menu(app(), value); });
    EXPECT_FALSE(s.ok()) << c.op << " " << c.match.dump();
    EXPECT_EQ(menu(), kept) << c.op << " " << c.match.dump();
  }
}

// An application with none of the shell's set-up: no window, no tray.
struct BareApp {
  // Runs the shell on its own thread with an empty builder, so no setup step makes a window, a
  // tray or TrayItems.
  BareApp() {
    plat::sim::reset();
    loop = std::thread([] {
      plat::Builder builder;
      (void)run_shell(builder, build_context());
    });
    // Running once the loop takes work, not merely once it is registered.
    EXPECT_TRUE(plat::sim::wait_until([] {
      auto a = plat::sim::running();
      return a && a->post([] {}).ok();
    }));
    // Copies the running app's handle for the test to post to.
    app = *plat::sim::running();
  }
  ~BareApp() {
    // Stops the loop first, because join would otherwise wait on it forever.
    app.exit(0);
    loop.join();
  }
  std::thread loop;
  plat::App app;
};

// Before the setup step has made TrayItems and the icon, a timer state changes nothing.
TEST(TrayMenuBare, WithoutTrayItemsOrIconNothingChanges) {
  const Json state = Json::parse(R"({"running":{"title":"A"}})");
  {
    BareApp bare;
    // First case: there is no TrayItems. The call makes nothing, both before and after a bare
    // "main" icon exists, yet still returns ok.
    EXPECT_TRUE(on_loop(bare.app, [&] { return build_tray_menu(bare.app, state); }).ok());
    plat::TrayOptions o;
    o.id = "main";
    ASSERT_TRUE(plat::TrayIcon::build(bare.app, o).ok());
    EXPECT_TRUE(on_loop(bare.app, [&] { return build_tray_menu(bare.app, state); }).ok());
    EXPECT_TRUE(plat::sim::ops_named("menu.item").empty());
    EXPECT_TRUE(plat::sim::ops_named("tray.set_menu").empty());
  }
  {
    BareApp bare;
    // Second case: TrayItems exists but the only icon is "other". The rebuild looks for "main", so
    // it still does nothing.
    bare.app.manage(TrayItems{});
    plat::TrayOptions o;
    o.id = "other";
    ASSERT_TRUE(plat::TrayIcon::build(bare.app, o).ok());
    EXPECT_TRUE(on_loop(bare.app, [&] { return build_tray_menu(bare.app, state); }).ok());
    EXPECT_TRUE(plat::sim::ops_named("menu.item").empty());
    EXPECT_TRUE(plat::sim::ops_named("tray.set_menu").empty());
  }
}

// ---- the menu handler ----

TEST_F(TrayTest, TimerEntriesCallThePage) {
  boot();
  // The page call is guarded, so a missing tlAppTimer or a throw inside it is ignored by the page.
  const std::string head = "(function(){try{if(window.tlAppTimer)window.tlAppTimer(";
  const std::string tail = ");}catch(e){}})();";
  // Stop and resume pass an empty second argument. A task id is whatever follows the first
  // "timer_task:" prefix, so "timer_task:timer_task:" passes "timer_task:". Quotes and backslashes
  // arrive escaped inside the string literal.
  struct Case {
    std::string id;
    std::string args;
  } cases[] = {
      {"timer_stop", R"("stop","")"},
      {"timer_resume", R"("resume","")"},
      {"timer_task:abc", R"("start","abc")"},
      {"timer_task:", R"("start","")"},
      {"timer_task:timer_task:", R"("start","timer_task:")"},
      {"timer_task:a\"b\\c", R"("start","a\"b\\c")"},
  };
  for (const auto& c : cases) {
    plat::sim::clear_ops();
    choose(c.id);
    plat::sim::settle();
    EXPECT_EQ(main_scripts(), std::vector<std::string>{head + c.args + tail}) << c.id;
  }
}

TEST_F(TrayTest, TaskIdWithQuoteAndBackslashRoundTrips) {
  boot();
  // A task id with a quote and a backslash goes into the menu id and must come back out escaped in
  // the script.
  timer(R"({"tasks":[{"id":"q\"b\\s","title":"Odd"}]})");
  const Json m = menu();
  const Json* item = find(m, std::string("timer_task:q\"b\\s"));
  ASSERT_NE(item, nullptr);
  plat::sim::clear_ops();
  choose(item->value("id", ""));
  plat::sim::settle();
  EXPECT_EQ(main_scripts(),
            std::vector<std::string>{R"((function(){try{if(window.tlAppTimer)window.tlAppTimer("start","q\"b\\s");}catch(e){}})();)"});
}

TEST_F(TrayTest, TimerEntriesWithoutMainWindowDoNothing) {
  boot();
  // With the main window gone, the timer entries find nowhere to run a script. No eval op is made.
  ASSERT_TRUE(app().window("main")->destroy().ok());
  plat::sim::settle();
  plat::sim::clear_ops();
  for (const char* id : {"timer_stop", "timer_resume", "timer_task:a"}) choose(id);
  plat::sim::settle();
  EXPECT_TRUE(plat::sim::ops_named("webview.eval").empty());
}

TEST_F(TrayTest, OpenShowsTheMainWindow) {
  boot();
  plat::sim::clear_ops();
  choose("open");
  plat::sim::settle();
  EXPECT_FALSE(ops("window.show", "main").empty());
  EXPECT_FALSE(ops("window.set_focus", "main").empty());
}

TEST_F(TrayTest, IdsThatMatchNothingDoNothing) {
  boot();
  // Ids are compared exactly, so case or a trailing space stops a match. Label entries and submenu
  // parents have no action.
  for (const char* id : {"version", "timer_now", "timer_switch", "timer_start", "timer_task", "Open", "open ", "QUIT",
                         "", "unknown"}) {
    plat::sim::clear_ops();
    choose(id);
    plat::sim::settle();
    for (const char* op : {"webview.eval", "window.show", "app.exit", "autostart.is_enabled", "menu.set_checked"})
      EXPECT_TRUE(plat::sim::ops_named(op).empty()) << id << ": " << op;
  }
  // A zero timeout only asks whether an exit code is already recorded.
  EXPECT_FALSE(exit_code(std::chrono::milliseconds(0)).has_value());
}

TEST_F(TrayTest, UpdateChecksOrInstallsAndNeverExits) {
  boot();
  for (bool ready : {false, true}) {
    // The second pass pretends an installer is ready, which must not turn "update" into an exit.
    if (ready) upd_state(kUpdReady, "1.6.12", "");
    plat::sim::clear_ops();
    choose("update");
    plat::sim::settle();
    // A check runs on a thread of its own and fails here: no server answers.
    if (!ready) {
      EXPECT_TRUE(plat::sim::wait_until([] { return upd_snapshot().state == "error"; }));
    }
    EXPECT_TRUE(plat::sim::ops_named("app.exit").empty()) << ready;
    EXPECT_EQ(upd_snapshot().state, ready ? "ready" : "error");
  }
  // After both passes the process must still be running, with no exit within 50 ms.
  EXPECT_FALSE(exit_code(std::chrono::milliseconds(50)).has_value());
}

class TrayQuitTest : public TrayTest, public ::testing::WithParamInterface<bool> {};

// No installer can start yet, so "quit" exits with 0 whether or not an update is ready.
TEST_P(TrayQuitTest, ExitsWithZero) {
  boot();
  // Marks an update as ready, which quit must ignore.
  if (GetParam()) upd_state(kUpdReady, "1.6.12", "");
  choose("quit");
  EXPECT_EQ(exit_code(), 0);
  auto exits = ops("app.exit");
  ASSERT_FALSE(exits.empty());
  EXPECT_EQ(exits.front()["code"], 0);
}

INSTANTIATE_TEST_SUITE_P(UpdateReady, TrayQuitTest, ::testing::Bool());

TEST_F(TrayTest, StartupToggles) {
  write_file(app_data() / "autostart-default", "1");
  boot();
  // Arms a failure of the second is-enabled query, once the toggle has run.
  auto fail_after_toggle = std::make_shared<std::atomic<bool>>(false);
  // The hook fires on every op. exchange(false) lets it arm the is-enabled failure once per case,
  // at the first toggle call only.
  plat::sim::on_op([fail_after_toggle](const Json& op) {
    const std::string name = op.value("op", "");
    if ((name == "autostart.enable" || name == "autostart.disable") && fail_after_toggle->exchange(false))
      plat::sim::drive({{"do", "fail"}, {"op", "autostart.is_enabled"}});
  });
  // The handler reads the service state (a failed read counts as off) and calls the opposite
  // toggle. It then reads again and takes the check mark from that read. If the second read fails,
  // the mark takes the state the toggle aimed for. For example, "everything fails" starts on,
  // reads off, tries enabling, and ends checked while the service stays enabled.
  struct Case {
    const char* name;
    bool enabled;
    bool first_fails, toggle_fails, second_fails;
    const char* toggle;  // the service call made
    bool checked;
    bool enabled_after;
  } cases[] = {
      {"off: switched on", false, false, false, false, "autostart.enable", true, true},
      {"on: switched off", true, false, false, false, "autostart.disable", false, false},
      {"first query fails: counts as off", true, true, false, false, "autostart.enable", true, true},
      {"second query fails, was off", false, false, false, true, "autostart.enable", true, true},
      {"second query fails, was on", true, false, false, true, "autostart.disable", false, false},
      {"enabling fails", false, false, true, false, "autostart.enable", false, false},
      {"disabling fails", true, false, true, false, "autostart.disable", true, true},
      {"everything fails", true, true, true, true, "autostart.enable", true, true},
  };
  for (const auto& c : cases) {
    world({{"do", "autostart"}, {"enabled", c.enabled}});
    (void)items().startup.set_checked(!c.checked);
    if (c.first_fails) world({{"do", "fail"}, {"op", "autostart.is_enabled"}});
    if (c.toggle_fails) world({{"do", "fail"}, {"op", c.toggle}});
    fail_after_toggle->store(c.second_fails);
    plat::sim::clear_ops();
    choose("startup");
    plat::sim::settle();
    // Exactly one toggle call and two reads happen, whether or not any of them fails.
    EXPECT_EQ(plat::sim::ops_named(c.toggle).size(), 1u) << c.name;
    EXPECT_EQ(plat::sim::ops_named("autostart.is_enabled").size(), 2u) << c.name;
    EXPECT_EQ(items().startup.checked(), c.checked) << c.name;
    EXPECT_EQ(find(menu(), "startup")->value("checked", !c.checked), c.checked) << c.name;
    // The default is the opposite of the expected value, so a failing read here fails the check
    // instead of passing by chance.
    EXPECT_EQ(app().autostart_is_enabled().value_or(!c.enabled_after), c.enabled_after) << c.name;
  }
}

// ---- the icon handler ----

TEST_F(TrayTest, ClicksOnTheIcon) {
  boot();
  // Only a left-button click on release shows the window. Only a right-button click on release
  // opens the menu. Press, other buttons, double clicks and hover events do nothing.
  struct Case {
    const char* kind;
    const char* button;
    const char* state;
    bool shows;
    bool menu_opens;
  } cases[] = {
      {"click", "left", "up", true, false},
      {"click", "left", "down", false, false},
      {"click", "right", "up", false, true},
      {"click", "right", "down", false, false},
      {"click", "middle", "up", false, false},
      {"double_click", "left", "up", false, false},
      {"enter", "left", "up", false, false},
      {"move", "left", "up", false, false},
      {"leave", "left", "up", false, false},
  };
  for (const auto& c : cases) {
    plat::sim::clear_ops();
    world({{"do", "tray_click"}, {"kind", c.kind}, {"button", c.button}, {"state", c.state}});
    plat::sim::settle();
    const std::string name = std::string(c.kind) + " " + c.button + " " + c.state;
    EXPECT_EQ(!ops("window.show", "main").empty(), c.shows) << name;
    auto opened = ops("tray.menu_open");
    EXPECT_EQ(!opened.empty(), c.menu_opens) << name;
    if (!opened.empty()) {
      // No timer state was given, so the opened menu is the base menu.
      EXPECT_EQ(shape(opened[0]["menu"]), kBase) << name;
    }
  }
}

// ---- several threads ----

class TimerStateThreaded : public TrayTest {};

TEST_F(TimerStateThreaded, ReturnsBeforeTheRebuild) {
  boot();
  // Hold the loop so the rebuild cannot run yet.
  std::promise<void> release;
  auto held = release.get_future().share();
  // The posted task blocks the loop until release is set, so the queued rebuild cannot run yet.
  ASSERT_TRUE(app().post([held] { held.wait(); }).ok());
  talven_timer_state(app(), R"({"running":{"title":"Later"}})");
  // talven_timer_state has already returned, but the menu is unchanged.
  EXPECT_EQ(shape(menu()), kBase);
  release.set_value();
  plat::sim::settle();
  EXPECT_EQ(shape(menu()), with_section({"timer_now", "timer_stop"}));
}

TEST_F(TimerStateThreaded, ConcurrentCallersAndRetitles) {
  boot();
  plat::sim::clear_ops();
  // Four threads of 40 calls each, plus the final call below, give 161 expected rebuilds.
  constexpr int kThreads = 4, kCalls = 40;
  std::vector<std::thread> pages;
  for (int t = 0; t < kThreads; ++t)
    pages.emplace_back([this, t] {
      for (int i = 0; i < kCalls; ++i) {
        // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) on `"T" + std::to_string(t)`.
        std::string title = "T";
        title += std::to_string(t);
        title += '-';
        title += std::to_string(i);
        // Odd calls send a running timer and even calls an idle one, so the section keeps
        // switching between its two forms.
        talven_timer_state(app(), i % 2 ? R"({"running":{"title":")" + title + R"("},"tasks":[{"id":"a"}]})"
                                        : R"({"tasks":[{"id":"b"}],"last":{"title":")" + title + R"("}})");
      }
    });
  // Rewrites the update item's text while rebuilds run, then leaves the text the final menu must
  // show.
  std::thread updater([this] {
    const plat::MenuItem item = app().try_state<UpdItem>()->item;
    for (int i = 0; i < 100; ++i) (void)item.set_text("Restart to update to 1.6." + std::to_string(i));
    (void)item.set_text("Check for updates");
  });
  for (auto& p : pages) p.join();
  updater.join();
  timer(R"({"running":{"title":"Final"}})");

  // Every call rebuilt the menu once, each time in the full frame.
  const auto menus = ops("tray.set_menu");
  EXPECT_EQ(menus.size(), static_cast<size_t>(kThreads * kCalls + 1));
  for (const auto& op : menus) {
    const Shape s = shape(op["menu"]);
    ASSERT_GE(s.size(), 7u);
    // The section in the middle varies from call to call, but the first two entries and the last
    // five stay fixed in every rebuild.
    EXPECT_EQ(Shape(s.begin(), s.begin() + 2), (Shape{"open", "startup"}));
    EXPECT_EQ(Shape(s.end() - 5, s.end()), (Shape{"-", "version", "update", "-", "quit"}));
  }
  const Json m = menu();
  EXPECT_EQ(find(m, "timer_now")->value("text", ""), "\u23f1 Final \u00b7 0m");
  EXPECT_EQ(find(m, "update")->value("text", ""), "Check for updates");
}

TEST_F(TimerStateThreaded, LastOfManyRebuildsDecides) {
  boot();
  std::thread page([this] {
    // All 200 calls come from one thread. The rebuilds run in call order, so the state sent last
    // (R199) is what stays.
    for (int i = 0; i < 200; ++i)
      talven_timer_state(app(), R"({"running":{"title":"R)" + std::to_string(i) + R"("}})");
  });
  page.join();
  plat::sim::settle();
  EXPECT_EQ(find(menu(), "timer_now")->value("text", ""), "\u23f1 R199 \u00b7 0m");
}

}  // namespace
