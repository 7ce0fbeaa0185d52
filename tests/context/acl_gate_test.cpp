// The gate in front of every handler, on the simulated desktop: refusals,
// drops, and hand-over to the dispatcher, the modules and the opener.
#include "context/acl.hpp"
#include "platform/sim/sim.hpp"

#include "acl_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using plat::Json;


// SetUp runs the simulated app on its own thread with the opener module and an invoke handler that
// records each call it sees. run() passes every incoming call through permission_gate with the
// system tables. Only calls the gate lets through to the app dispatcher appear in seen_.
class Gate : public ::testing::Test {
 protected:
  struct Seen {
    std::string cmd;
    ctx::MatchedGrants grants;
  };

  void SetUp() override {
    // Clears simulator state left by an earlier test before a new app starts.
    plat::sim::reset();
    loop_ = std::thread([this] {
      plat::Builder b;
      b.opener();
      b.invoke_handler([this](const plat::App&, plat::IpcCall& c) {
        {
          std::lock_guard lock(mu_);
          // std::any_cast throws std::bad_any_cast unless c.grants holds a MatchedGrants, so each
          // record also shows the gate attached the matched grants.
          seen_.push_back({c.cmd, std::any_cast<ctx::MatchedGrants>(c.grants)});
        }
        // Returning false makes the reply "Command talven_update not found", naming the full
        // command.
        if (c.cmd == "talven_update") return false;  // a name this dispatcher does not know
        if (c.cmd == "talven_open_huddle") {
          // Takes the call over, as asynchronous commands do.
          plat::IpcCall taken = std::move(c);
          taken.reply.resolve("taken");
          return true;
        }
        c.reply.resolve(c.cmd);
        return true;
      });
      (void)b.run([](const plat::App& app, plat::IpcCall&& c) { ctx::permission_gate(tables(), app, std::move(c)); });
    });
    // Tests may invoke only once the simulator reports a running app. ASSERT here fails the test
    // before its body runs.
    ASSERT_TRUE(plat::sim::wait_until([] { return plat::sim::running().has_value(); }));
  }

  void TearDown() override {
    // Exits only an app that is still running. Joining afterwards keeps the std::thread destructor
    // from calling std::terminate on a joinable thread.
    if (auto app = plat::sim::running()) app->exit(0);
    if (loop_.joinable()) loop_.join();
  }

  static Json invoke(const std::string& cmd, Json args = Json::object(), const std::string& window = "main",
                     const std::string& url = kPage) {
    auto r = plat::sim::invoke_wait({{"cmd", cmd}, {"window", window}, {"url", url}, {"args", std::move(args)}});
    // A timed-out call becomes a string value, so comparisons fail with a readable message instead
    // of dereferencing an empty result.
    return r ? *r : Json("no answer in time");
  }
  static Json error(const std::string& text) { return Json{{"ok", false}, {"error", text}}; }

  std::vector<Seen> seen() {
    // Returns a copy made under the lock, because the handler thread may append at the same time.
    std::lock_guard lock(mu_);
    return seen_;
  }

  std::thread loop_;
  std::mutex mu_;
  std::vector<Seen> seen_;
};

TEST_F(Gate, AllowedApplicationCommandReachesTheDispatcherWithItsGrants) {
  EXPECT_EQ(invoke("talven_notify"), (Json{{"ok", true}, {"value", "talven_notify"}}));
  EXPECT_EQ(invoke("talven_open_huddle"), (Json{{"ok", true}, {"value", "taken"}}));
  auto s = seen();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].cmd, "talven_notify");
  // main on the VEZA page matches only entry 1, the remote grant for all windows.
  EXPECT_EQ(s[0].grants, ctx::MatchedGrants{&tables().allowed_commands.at("talven_notify")[1]});
}

TEST_F(Gate, RefusalsNeverReachAHandler) {
  struct {
    const char* cmd;
    const char* window;
    std::string url;
    Json reply;
  } cases[] = {
      {"talven_quit", "main", kPage, error("Command talven_quit not allowed by ACL")},
      {"talven_notify", "settings", kPage, error("Command talven_notify not allowed by ACL")},
      {"talven_notify", "main", "https://" + kVeza + ":8443/", error("Command talven_notify not allowed by ACL")},
      {"plugin:window|hide", "main", kPage, error("Command plugin:window|hide not allowed by ACL")},
      {"plugin:global-shortcut|register", "main", kPage,
       error("Command plugin:global-shortcut|register not allowed by ACL")},
  };
  for (const auto& c : cases) EXPECT_EQ(invoke(c.cmd, Json::object(), c.window, c.url), c.reply) << c.cmd;
  // None of the refused calls produced a record, so no refusal reached the dispatcher.
  EXPECT_TRUE(seen().empty());
}

TEST_F(Gate, UnhandledAllowedCallsAreNotFound) {
  // The dispatcher's form names the full command, the module's the bare one.
  EXPECT_EQ(invoke("talven_update"), error("Command talven_update not found"));
  EXPECT_EQ(invoke("plugin:app|version"), error("Command version not found"));
  EXPECT_EQ(invoke("plugin:path|join", Json::object(), "ink"), error("Command join not found"));
  // The bridge's channel fetch passes the check from any page.
  const Json fetch = invoke(std::string(ctx::kFetchChannelCommand), Json::object(), "settings", "https://example.org/");
  // Only the absence of a refusal is checked; whatever the reply holds beyond that is not
  // asserted.
  EXPECT_EQ(fetch.dump().find("not allowed by ACL"), std::string::npos) << fetch;
}

TEST_F(Gate, AllowedModuleCommandReachesTheModule) {
  const Json r = invoke("plugin:window|get_all_windows", Json::object(), "huddle-1");
  EXPECT_EQ(r.value("ok", false), true) << r;
  // Module commands are answered by the module, not the app dispatcher, so nothing is recorded.
  EXPECT_TRUE(seen().empty());
}

TEST_F(Gate, OpenerOpensOnlyUrlsOfItsScope) {
  struct {
    const char* url;
    bool opened;
  } cases[] = {
      {"mailto:hr@example.com", true}, {"tel:+4930123456", true},
      {"http://example.org/a", true},  {"https://example.org/b?c#d", true},
      {"file:///C:/Windows/system32/calc.exe", false}, {"veza-custom:open?x=1", false},
  };
  for (const auto& c : cases) {
    // Clearing first means each case's count covers only its own open_url operation.
    plat::sim::clear_ops();
    const Json r = invoke("plugin:opener|open_url", {{"url", c.url}});
    const auto ops = plat::sim::ops_named("opener.open_url");
    if (c.opened) {
      EXPECT_EQ(r, (Json{{"ok", true}, {"value", nullptr}})) << c.url;
      ASSERT_EQ(ops.size(), 1u) << c.url;
      EXPECT_EQ(ops[0]["url"], c.url);
    } else {
      // Refusals come back as an ok:false reply that names the URL verbatim, and no operation is
      // recorded.
      EXPECT_EQ(r, error(std::string("Not allowed to open url ") + c.url));
      EXPECT_TRUE(ops.empty()) << c.url;
    }
  }
  // A missing argument is the module's to report, and opens nothing.
  plat::sim::clear_ops();
  EXPECT_EQ(invoke("plugin:opener|open_url").value("ok", true), false);
  EXPECT_TRUE(plat::sim::ops_named("opener.open_url").empty());
}

// The converted scope is made once, whichever call comes first.
TEST_F(Gate, ConcurrentOpenerCallsShareOneScope) {
  std::vector<std::thread> threads;
  std::vector<Json> replies(8);
  // replies is sized before any thread starts, so each thread writes only its own slot and needs
  // no lock. Odd i opens an https URL, which should succeed; even i a file URL, which should fail.
  for (size_t i = 0; i < replies.size(); ++i) {
    threads.emplace_back([&, i] {
      replies[i] = invoke("plugin:opener|open_url", {{"url", i % 2 ? "https://a.example/" : "file:///x"}});
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < replies.size(); ++i)
    EXPECT_EQ(replies[i].value("ok", false), i % 2 == 1) << replies[i];
}

TEST_F(Gate, ForeignInvokeKeyIsDroppedWithOneLine) {
  const std::string bogus = "0123456789abcdef-not-the-key";
  testing::internal::CaptureStderr();
  auto f = plat::sim::invoke({{"cmd", "talven_notify"}, {"window", "main"}, {"url", kPage}, {"key", bogus}});
  // The bounded wait turns a hang into a failure rather than a blocked test run.
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const Json r = f.get();
  const std::string err = testing::internal::GetCapturedStderr();
  // A dropped call gets a null reply, not an error object.
  EXPECT_TRUE(r.is_null()) << r;
  // Exactly one stderr line, and it must contain neither the sent key nor the real one.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(err.back(), '\n');
  EXPECT_EQ(err.find(bogus), std::string::npos) << err;
  EXPECT_EQ(err.find(plat::invoke_key()), std::string::npos) << err;
  EXPECT_TRUE(seen().empty());
}

}  // namespace
