// The platform layer's semantics that the shell relies on, on the
// simulated desktop: queued operations, labels, waits, replies, the
// virtual clock, menus, hot keys, processes and downloads.
#include "platform/app.hpp"
#include "platform/sim/sim.hpp"
#include "platform/system.hpp"
#include "platform/tray.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using plat::Json;
namespace sim = plat::sim;

// A bare application on the simulated desktop; its loop runs on a thread
// of its own while the test drives it.
class SimApp : public ::testing::Test {
 protected:
  // Resets the shared simulated desktop, then calls the overridable setup before any test body
  // runs.
  void SetUp() override {
    sim::reset();
    setup();
  }
  // Ends a run that is still going, so the loop thread is joined before the fixture is destroyed;
  // destroying a joinable std::thread would call std::terminate.
  void TearDown() override { stop(); }

  virtual void setup() {}

  // Installs the given hook or one that succeeds, runs the loop on loop_, and returns once the
  // desktop reports a running app and has settled.
  void start(std::function<plat::Status(const plat::App&)> setup_hook = nullptr) {
    builder_.setup(setup_hook ? setup_hook : [](const plat::App&) { return plat::Status(); });
    // result_ is written by the loop thread and should be read only after loop_ is joined.
    loop_ = std::thread([this] { result_ = builder_.run(gate_); });
    ASSERT_TRUE(sim::wait_until([] { return sim::running().has_value(); }));
    sim::settle();
  }
  void stop() {
    // Does nothing when no loop was started, so tests that never call start, or that joined it
    // themselves, end cleanly.
    if (!loop_.joinable()) return;
    if (auto app = sim::running()) app->exit(0);
    loop_.join();
  }
  // Dereferences the running app, so it is valid only while a run is live.
  plat::App app() { return *sim::running(); }

  plat::Builder builder_;
  // Hands every call to dispatch and rejects any the app doesn't handle with a not-found message;
  // unlike BareApp's gate it never checks the invoke key.
  plat::CallGate gate_ = [](const plat::App& app, plat::IpcCall&& call) {
    if (!app.dispatch(call)) call.reply.reject("Command " + call.cmd + " not found");
  };
  std::thread loop_;
  std::optional<plat::Result<int>> result_;
};

// Options with only a label and the test URL set.
plat::WindowOptions window(const std::string& label) {
  plat::WindowOptions o;
  o.label = label;
  o.url = "https://example.test/";
  return o;
}

// Names of recorded ops whose label matches, in the order recorded; ops without a label count as
// having an empty one.
std::vector<std::string> op_names(const std::string& label) {
  std::vector<std::string> out;
  for (auto& op : sim::ops())
    if (op.value("label", "") == label) out.push_back(op["op"]);
  return out;
}

// Four operations are queued; after settling, the record shows them applied in the order asked,
// and the window ends visible because show came after hide.
TEST_F(SimApp, QueuedOperationsApplyInTheOrderAsked) {
  start();
  auto w = app().create_window(window("main"));
  ASSERT_TRUE(w);
  // Clears the record so only the four operations below are seen.
  sim::clear_ops();
  ASSERT_TRUE(w->hide());
  ASSERT_TRUE(w->unminimize());
  ASSERT_TRUE(w->show());
  ASSERT_TRUE(w->set_focus());
  sim::settle();
  EXPECT_EQ(op_names("main"),
            (std::vector<std::string>{"window.hide", "window.unminimize", "window.show", "window.set_focus"}));
  EXPECT_TRUE(*w->is_visible());
}

TEST_F(SimApp, AFailedOperationIsAQueuingErrorAndChangesNothing) {
  start();
  auto w = app().create_window(window("main"));
  ASSERT_TRUE(w);
  // Arms one failure for window.hide on the window labelled main.
  sim::drive({{"do", "fail"}, {"op", "window.hide"}, {"match", {{"label", "main"}}}, {"error", "boom"}});
  auto s = w->hide();
  // The failure surfaces when the operation is queued: hide itself returns the error.
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "boom");
  sim::settle();
  // The failed hide changed nothing.
  EXPECT_TRUE(*w->is_visible());
  // The armed failure was used up, so the second hide succeeds.
  EXPECT_TRUE(w->hide()) << "the failure was for one operation only";
  sim::settle();
  EXPECT_FALSE(*w->is_visible());
}

// The label is free again as soon as destroy returns, before the Destroyed event arrives.
TEST_F(SimApp, ALabelIsFreeAsSoonAsItsDestructionIsQueued) {
  std::vector<std::string> destroyed;
  builder_.on_window_event([&](const plat::Window& w, plat::WindowEvent& e) {
    if (e.kind == plat::WindowEvent::Kind::Destroyed) destroyed.push_back(w.label());
  });
  start();
  auto first = app().create_window(window("huddle-7"));
  ASSERT_TRUE(first);
  // A second window under a live label is refused.
  auto again = app().create_window(window("huddle-7"));
  ASSERT_FALSE(again) << "two live windows cannot share a label";
  ASSERT_TRUE(first->destroy());
  // Right after destroy returns, the label finds no window.
  EXPECT_FALSE(app().window("huddle-7"));
  auto second = app().create_window(window("huddle-7"));
  ASSERT_TRUE(second);
  sim::settle();
  // One Destroyed event, for the first window only, seen after settling.
  EXPECT_EQ(destroyed, std::vector<std::string>{"huddle-7"});
  auto live = app().window("huddle-7");
  ASSERT_TRUE(live);
  // The label now finds the second window.
  EXPECT_TRUE(*live == *second);
  EXPECT_EQ(app().webview_windows().size(), 1u);
}

// Eight threads each create a window and query it; each call waits for the loop, so all eight
// windows exist and answer visible.
TEST_F(SimApp, QueriesFromOtherThreadsWaitForTheLoop) {
  start();
  std::vector<std::thread> threads;
  std::atomic<int> made{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      auto w = app().create_window(window("popup-" + std::to_string(i)));
      if (w && *w->is_visible()) ++made;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(made, 8);
  EXPECT_EQ(app().webview_windows().size(), 8u);
}

// A window resized to zero still counts as visible; only hide makes is_visible false.
TEST_F(SimApp, AMinimisedWindowCountsAsVisible) {
  start();
  auto w = app().create_window(window("huddle-1"));
  ASSERT_TRUE(w);
  sim::drive({{"do", "resize"}, {"window", "huddle-1"}, {"width", 0}, {"height", 0}});
  EXPECT_TRUE(*w->is_visible());
  ASSERT_TRUE(w->hide());
  EXPECT_FALSE(*w->is_visible());
}

// The handler prevents closing main only; drive reports for each close whether it was prevented.
TEST_F(SimApp, CloseRequestsCanBePrevented) {
  builder_.on_window_event([](const plat::Window& w, plat::WindowEvent& e) {
    if (e.kind == plat::WindowEvent::Kind::CloseRequested && w.label() == "main") e.prevent_close = true;
  });
  start();
  ASSERT_TRUE(app().create_window(window("main")));
  ASSERT_TRUE(app().create_window(window("huddle-2")));
  EXPECT_EQ(sim::drive({{"do", "close"}, {"window", "main"}})["prevented"], true);
  EXPECT_EQ(sim::drive({{"do", "close"}, {"window", "huddle-2"}})["prevented"], false);
  sim::settle();
  // main stays, while huddle-2 is gone once the queue has settled.
  EXPECT_TRUE(app().window("main"));
  EXPECT_FALSE(app().window("huddle-2"));
}

// twice resolves and then rejects, and the caller sees only the resolve; silent never answers and
// gets null; other is unhandled, so the gate rejects it.
TEST_F(SimApp, TheFirstAnswerWinsAndAnUnansweredCallIsDropped) {
  builder_.invoke_handler([](const plat::App&, plat::IpcCall& call) {
    if (call.cmd == "twice") {
      call.reply.resolve(1);
      call.reply.reject("late");
      return true;
    }
    if (call.cmd == "silent") return true;  // never answered
    return false;
  });
  start();
  EXPECT_EQ(*sim::invoke_wait({{"cmd", "twice"}}), (Json{{"ok", true}, {"value", 1}}));
  EXPECT_EQ(*sim::invoke_wait({{"cmd", "silent"}}), Json(nullptr));
  EXPECT_EQ(*sim::invoke_wait({{"cmd", "other"}}), (Json{{"ok", false}, {"error", "Command other not found"}}));
}

// The handler copies each call so the test can check what arrived.
TEST_F(SimApp, EveryCallCarriesItsCallerAndTheRunsKey) {
  plat::IpcCall seen;
  builder_.invoke_handler([&](const plat::App&, plat::IpcCall& call) {
    seen = call;
    call.reply.resolve(nullptr);
    return true;
  });
  start();
  // The window field sets both the window and the webview label, and the key the call carries is
  // the run's own.
  sim::invoke_wait({{"cmd", "c"}, {"window", "huddle-9"}, {"url", "https://h/x"}, {"args", {{"a", 1}}}});
  EXPECT_EQ(seen.invoke_key, plat::invoke_key());
  EXPECT_EQ(seen.window_label, "huddle-9");
  EXPECT_EQ(seen.webview_label, "huddle-9");
  EXPECT_EQ(seen.url, "https://h/x");
  EXPECT_EQ(seen.payload.json, (Json{{"a", 1}}));
  // raw sends bytes instead of JSON, and key replaces the run's key; this gate passes it through
  // because it never checks the key.
  sim::invoke_wait({{"cmd", "c"}, {"raw", "\x01\x02"}, {"key", "other"}});
  EXPECT_EQ(seen.invoke_key, "other");
  ASSERT_TRUE(seen.payload.raw);
  EXPECT_EQ(*seen.payload.raw, "\x01\x02");
}

// The exit posted to the loop ends builder_.run with 3, which the loop thread stores in result_.
TEST_F(SimApp, ExitEndsTheRunWithItsCode) {
  start();
  app().post([a = app()] { a.exit(3); });
  // Joined before result_ is read, because the loop thread writes it.
  loop_.join();
  ASSERT_TRUE(result_ && *result_);
  EXPECT_EQ(**result_, 3);
}

// With another instance reported present, run hands over and returns 0 without calling setup, and
// records one handover op.
TEST_F(SimApp, ASecondInstanceHandsOverAndEnds) {
  sim::drive({{"do", "running_instance"}, {"present", true}});
  int setups = 0;
  builder_.setup([&](const plat::App&) {
    ++setups;
    return plat::Status();
  });
  // Runs on the test thread, since it returns at once; loop_ is never started, so TearDown does
  // nothing.
  auto r = builder_.run(gate_);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 0);
  EXPECT_EQ(setups, 0);
  EXPECT_EQ(sim::ops_named("single_instance.handover").size(), 1u);
}

// A copy of the item changed on another thread changes what the menu holds and describes, so items
// are shared handles, not values.
TEST_F(SimApp, MenuItemsAreSharedHandles) {
  start();
  auto a = app();
  auto item = plat::MenuItem::normal(a, "update", "Check for updates", true);
  ASSERT_TRUE(item);
  auto menu = plat::Menu::with_items(a, {*item});
  ASSERT_TRUE(menu);
  std::thread([copy = *item] { ASSERT_TRUE(copy.set_text("Restart to update to 1.7.0")); }).join();
  EXPECT_EQ(menu->items()[0].text(), "Restart to update to 1.7.0");
  EXPECT_EQ(menu->describe()[0]["text"], "Restart to update to 1.7.0");
}

// A hot key is delivered only while it is registered, and registering it twice fails.
TEST_F(SimApp, OnlyRegisteredHotKeysAreDelivered) {
  std::vector<std::string> pressed;
  builder_.global_shortcut([&](const plat::App&, const plat::Shortcut& s, plat::ShortcutState st) {
    if (st == plat::ShortcutState::Pressed) pressed.push_back(s.text());
  });
  start();
  const plat::Shortcut t{plat::kControl | plat::kAlt, "KeyT"};
  // Before registration the press is not delivered.
  EXPECT_EQ(sim::drive({{"do", "hotkey"}, {"shortcut", "Control+Alt+KeyT"}})["delivered"], false);
  ASSERT_TRUE(app().register_hotkey(t));
  EXPECT_FALSE(app().register_hotkey(t)) << "already registered";
  EXPECT_EQ(sim::drive({{"do", "hotkey"}, {"shortcut", "Control+Alt+KeyT"}})["delivered"], true);
  ASSERT_TRUE(app().unregister_hotkey(t));
  EXPECT_FALSE(app().is_hotkey_registered(t));
  // Only the one press made while registered reached the handler.
  EXPECT_EQ(pressed, std::vector<std::string>{"Control+Alt+KeyT"});
}

// ---- the virtual clock ----

TEST(VirtualClockThreaded, SleepersWakeAtTheirOwnTimes) {
  sim::reset();
  // The virtual clock starts at 1,000,000 ms.
  sim::use_virtual_clock(1'000'000);
  std::vector<int64_t> woke(2);
  std::thread a([&] {
    plat::sleep_ms(3'600'000);
    woke[0] = plat::now_unix_ms();
  });
  std::thread b([&] {
    plat::sleep_ms(400);
    woke[1] = plat::now_unix_ms();
  });
  // Advances only once both threads are asleep, so neither one misses its wake.
  ASSERT_TRUE(sim::wait_until([] { return sim::sleepers() == 2; }));
  sim::advance(3'600'000);
  a.join();
  b.join();
  // b wakes at its own time, 1,000,000 + 400, not at the end of the advance; a wakes at 1,000,000
  // + 3,600,000.
  EXPECT_EQ(woke[1], 1'000'400);
  EXPECT_EQ(woke[0], 4'600'000);
  EXPECT_EQ(plat::now_unix_ms(), 4'600'000);
  sim::reset();
}

// A loop that sleeps one period after each pass, as the update loop does,
// counting its passes and the clock it saw at the last one.
struct PeriodicLoop {
  // Each pass sleeps one period, then stores the clock it sees and counts itself.
  explicit PeriodicLoop(uint64_t period)
      : thread([this, period] {
          while (!stop) {
            plat::sleep_ms(period);
            last = plat::now_unix_ms();
            ++passes;
          }
        }) {}
  ~PeriodicLoop() {
    // stop is set before the reset, so the woken loop ends instead of sleeping again, and join
    // returns.
    stop = true;
    sim::reset();  // wakes it from its last sleep
    thread.join();
  }
  // Atomic because the loop thread writes these while the test reads them.
  std::atomic<bool> stop{false};
  std::atomic<int> passes{0};
  std::atomic<int64_t> last{0};
  // Declared last, so the thread starts only after the atomics it uses are initialised.
  std::thread thread;
};

// Advancing by far more periods than kMaxAdvanceSteps wakes the loop once per step up to that
// bound, then once more at the end.
TEST(VirtualClockThreaded, APeriodicSleeperFarBehindTheClockWakesOnceAtTheEnd) {
  sim::reset();
  sim::use_virtual_clock(0);
  PeriodicLoop minutes(60'000);
  // Advances only once the loop is asleep.
  ASSERT_TRUE(sim::wait_until([] { return sim::sleepers() == 1; }));
  // Within the bound every period is a pass of its own.
  sim::advance(180'000);
  // 180,000 ms is three one-minute periods: three passes, the last one seeing 180,000.
  EXPECT_EQ(minutes.passes, 3);
  EXPECT_EQ(minutes.last, 180'000);
  // 2^53 ms is 285,616 years of minutes: the bounded steps, then one pass at the end.
  constexpr int64_t kFar = int64_t{1} << 53;
  sim::advance(kFar);
  EXPECT_EQ(plat::now_unix_ms(), 180'000 + kFar);
  EXPECT_EQ(minutes.last, 180'000 + kFar);
  // The 3 earlier passes, kMaxAdvanceSteps bounded passes, then one pass at the end of the
  // advance.
  EXPECT_EQ(minutes.passes, 3 + sim::kMaxAdvanceSteps + 1);
  EXPECT_EQ(sim::sleepers(60'000), 1) << "the loop sleeps its next period from the end";
  sim::advance(60'000);
  // The next pass comes one period after the end: 180,000 + kFar + 60,000.
  EXPECT_EQ(minutes.last, 240'000 + kFar);
}

// ---- processes ----

TEST(Process, ArgumentsArriveExactlyAndNeverThroughAShell) {
  sim::reset();
  // The program checks its own argument: a blank, a quote and a dollar sign stay as given.
  auto r = plat::run_process("sh", {"-c", "[ \"$0\" = 'a b\"c $HOME' ] && exit 5; exit 1", "a b\"c $HOME"}, true);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 5);
  // A program that is not found makes run_process fail.
  auto missing = plat::run_process("powershell.exe", {"-NoProfile"}, true);
  EXPECT_FALSE(missing);
  auto nowait = plat::run_process("true", {}, false);
  ASSERT_TRUE(nowait);
  // All three starts are recorded, the failed one included.
  EXPECT_EQ(sim::ops_named("process.start").size(), 3u);
}

// ---- downloads over HTTPS from a local server ----

class Download : public ::testing::Test {
 protected:
  // Makes a one-day self-signed certificate for localhost and a file to serve, starts an openssl
  // s_server child serving www, and has the simulated desktop trust the certificate.
  void SetUp() override {
    sim::reset();
    dir_ = std::filesystem::temp_directory_path() / ("veza-dl-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "www");
    const std::string key = (dir_ / "key.pem").string(), cert = (dir_ / "cert.pem").string();
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
                            "-addext subjectAltName=DNS:localhost -keyout " + key + " -out " + cert + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ofstream(dir_ / "www" / "setup.exe", std::ios::binary) << "installer bytes";
    // Derived from the pid to keep parallel runs apart; it lies between 20000 and 39999.
    port_ = 20000 + ::getpid() % 20000;
    server_ = fork();
    // In the child: serves from www with its output silenced; _exit(127) is reached only if exec
    // fails.
    if (server_ == 0) {
      (void)!chdir((dir_ / "www").c_str());
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      execlp("openssl", "openssl", "s_server", "-accept", std::to_string(port_).c_str(), "-cert", cert.c_str(),
             "-key", key.c_str(), "-WWW", "-quiet", static_cast<char*>(nullptr));
      _exit(127);
    }
    sim::drive({{"do", "trust_ca"}, {"path", cert}});
    // Wait until the server answers.
    for (int i = 0; i < 100; ++i) {
      if (plat::download_to_file(url("setup.exe"), dir_ / "probe")) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  void TearDown() override {
    // Only a server that was started is killed and then reaped.
    if (server_ > 0) {
      kill(server_, SIGTERM);
      waitpid(server_, nullptr, 0);
    }
    // The error_code overload keeps cleanup from throwing.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string url(const std::string& file) { return "https://localhost:" + std::to_string(port_) + "/" + file; }
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::filesystem::path dir_;
  int port_ = 0;
  pid_t server_ = -1;
};

// The target already holds old content and must be replaced by the download.
TEST_F(Download, ReplacesTheTargetWithTheFile) {
  const auto target = dir_ / "installer.exe";
  std::ofstream(target) << "old";
  ASSERT_TRUE(plat::download_to_file(url("setup.exe"), target));
  EXPECT_EQ(read(target), "installer bytes");
}

// A rule sending localhost at this port to the port above, where nothing listens, makes the
// download fail; a later rule for the same host and port points back at the server and replaces
// it.
TEST_F(Download, ALaterConnectToRuleForTheSameHostAndPortReplacesTheEarlier) {
  auto rule = [this](int to) {
    return sim::drive({{"do", "connect_to"}, {"host", "localhost"}, {"port", port_}, {"to", "127.0.0.1:" + std::to_string(to)}});
  };
  const auto target = dir_ / "installer.exe";
  EXPECT_EQ(rule(port_ + 1), Json(nullptr));  // nothing listens there
  EXPECT_FALSE(plat::download_to_file(url("setup.exe"), target));
  EXPECT_EQ(rule(port_), Json(nullptr));
  ASSERT_TRUE(plat::download_to_file(url("setup.exe"), target));
  EXPECT_EQ(read(target), "installer bytes");
}

// A failed download reports its code and leaves the target and no .part file behind.
TEST_F(Download, AFailureNamesItsCodeAndLeavesTheTargetAlone) {
  const auto target = dir_ / "installer.exe";
  std::ofstream(target) << "old";
  // Nothing listens on the port above the server's.
  auto s = plat::download_to_file("https://localhost:" + std::to_string(port_ + 1) + "/setup.exe", target);
  ASSERT_FALSE(s);
  // Checks only that the code appears in parentheses within the message.
  EXPECT_NE(s.error().find(" (0x800C0004)"), std::string::npos) << s.error();
  EXPECT_EQ(read(target), "old");
  // No partial file remains next to the target.
  EXPECT_FALSE(std::filesystem::exists(target.string() + ".part"));
  sim::drive({{"do", "trust_ca"}, {"path", ""}});
  auto untrusted = plat::download_to_file(url("setup.exe"), target);
  EXPECT_FALSE(untrusted) << "a certificate nobody trusts is refused";
  // The refused download also leaves the target's content alone.
  EXPECT_EQ(read(target), "old");
}

}  // namespace
