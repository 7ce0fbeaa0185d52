// The hosts that the permission check counts as the shell's own are
// answered by the shell alone: whatever listens on the machine's loopback
// under their names never sees a request, in real Chromium.
#include "chromium_support.hpp"

#include "context/acl.hpp"
#include "platform/chromium/from_browser.hpp"

namespace {

using chromium_test::ChromiumTest;
using chromium_test::StandIn;
using plat::Json;
using plat::chromium::OwnRequest;

// The browser's wildcard match of a request pattern against a whole URL.
bool wildcard(std::string_view pattern, std::string_view url) {
  if (pattern.empty()) return url.empty();
  if (pattern.front() == '*') {
    for (size_t skip = 0; skip <= url.size(); ++skip)
      if (wildcard(pattern.substr(1), url.substr(skip))) return true;
    return false;
  }
  return !url.empty() && (pattern.front() == '?' || pattern.front() == url.front()) &&
         wildcard(pattern.substr(1), url.substr(1));
}

bool intercepted(const std::string& url) {
  for (auto& p : plat::chromium::own_request_patterns())
    if (wildcard(p["urlPattern"].get<std::string>(), url)) return true;
  return false;
}

// Every URL the check counts as local is paused by the browser and answered
// by the shell; every other one goes its way (the few that a pattern catches
// too are let through). URLs as the browser writes them: canonical.
TEST(ShellHosts, WhatTheCheckCountsAsLocalIsInterceptedAndAnsweredAndNothingElse) {
  struct Case {
    const char* url;
    OwnRequest::Host host;
  };
  const Case cases[] = {
      {"https://shell.localhost/", OwnRequest::Host::Assets},
      {"http://shell.localhost/index.html?x=1#f", OwnRequest::Host::Assets},
      {"https://ipc.localhost/", OwnRequest::Host::Refused},
      {"http://ipc.localhost/talven_notify", OwnRequest::Host::Refused},
      {"https://user@ipc.localhost/", OwnRequest::Host::Refused},
      {"http://user:pass@shell.localhost/a", OwnRequest::Host::Assets},
      // A port the scheme does not default to: any local server, checked as remote.
      {"http://ipc.localhost:8080/", OwnRequest::Host::None},
      {"https://shell.localhost:80/", OwnRequest::Host::None},
      {"https://ipc.localhost.evil.test/", OwnRequest::Host::None},
      {"https://evil.localhost/", OwnRequest::Host::None},
      {"https://evil.test/?u=http://ipc.localhost/", OwnRequest::Host::None},
      {"https://evil.test/a@ipc.localhost/", OwnRequest::Host::None},
      {"ws://ipc.localhost/", OwnRequest::Host::None},
      {"https://veza.example.com/app", OwnRequest::Host::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const bool local = std::holds_alternative<ctx::LocalOrigin>(ctx::call_origin(c.url));
    const OwnRequest own = plat::chromium::own_request(c.url);
    EXPECT_EQ(own.host, c.host);
    EXPECT_EQ(local, own.host != OwnRequest::Host::None);
    if (local) {
      EXPECT_TRUE(intercepted(c.url));
    }
  }
  // The paths the asset origin is asked for are the URL's, dot segments resolved.
  EXPECT_EQ(plat::chromium::own_request("https://shell.localhost/a/../%2e%2e/b?q").path, "/b");
  // The page's own requests are never paused.
  EXPECT_FALSE(intercepted(std::string("https://") + VEZA_HOST + "/app?u=%2Femployee-dashboard"));
}

// Local servers on the default ports, as an attacker on the machine would
// run them (binding them needs root; without it the suite is skipped).
StandIn* https_local = nullptr;
StandIn* http_local = nullptr;

class ShellHostsThreaded : public ChromiumTest {
 protected:
  static void SetUpTestSuite() {
    https_local = new StandIn;
    http_local = new StandIn;
    if (!https_local->start(true, 443) || !http_local->start(false, 80)) {
      https_local->stop();
      http_local->stop();
      return;
    }
    // Trusted, so that only the shell stands between a frame and the server.
    start_suite({https_local->spki});
  }
  static void TearDownTestSuite() {
    end_suite();
    for (StandIn*& s : {std::ref(https_local), std::ref(http_local)}) {
      if (s) s->stop();
      delete s;
      s = nullptr;
    }
  }
  void SetUp() override {
    if (https_local->pid <= 0 || http_local->pid <= 0)
      GTEST_SKIP() << "cannot listen on 127.0.0.1:443 and :80 (that needs root and free ports): "
                      "the shell's hosts are not tried against local servers";
    ChromiumTest::SetUp();
    for (StandIn* s : {https_local, http_local}) s->get("/__ctl/reset");
  }
};

TEST_F(ShellHostsThreaded, FramesOfTheShellsHostsNeverReachALocalServer) {
  const std::vector<std::string> frames = {
      "https://ipc.localhost/probe",      "http://ipc.localhost/probe",      "https://ipc.localhost:443/probe",
      "http://ipc.localhost:80/probe",    "https://IPC.Localhost/probe",     "https://shell.localhost/probe",
      "http://shell.localhost:80/probe",  "https://user@ipc.localhost/probe",
  };
  // What a local server would serve: a page that calls the shell and says how it went.
  const std::string report = std::string("https://") + VEZA_HOST + "/__seen/local";
  auto serve_probe = [&] {
    for (StandIn* s : {https_local, http_local})
      s->page("/probe", 200, "Local",
              "<script>__SHELL_IPC__.invoke('plugin:window|set_focus').then(function(){return 'allowed'},"
              "function(e){return String(e)}).then(function(v){fetch('" + report + "?v='+encodeURIComponent(v),"
              "{mode:'no-cors'})})</script>");
  };
  // The servers answer (the test would prove nothing otherwise); then their logs start empty.
  serve_probe();
  ASSERT_NE(https_local->get("/probe").find("Local"), std::string::npos);
  ASSERT_NE(http_local->get("/probe").find("Local"), std::string::npos);
  for (StandIn* s : {https_local, http_local}) s->get("/__ctl/reset");
  serve_probe();

  std::string body;
  for (auto& f : frames) body += "<iframe src=\"" + f + "\" onload=\"window.loaded=(window.loaded||0)+1\"></iframe>";
  server->page("/app", 200, "Dashboard", body);
  start_on_dashboard();
  // Every frame has ended its load (an error page or the shell's answer).
  ASSERT_EQ(page_value("new Promise(function(r){var t=setInterval(function(){if((window.loaded||0)>=" +
                       std::to_string(frames.size()) + "){clearInterval(t);r('all')}},50)})"),
            "all");
  // A probe of the dashboard itself after the frames: the page calls on as before.
  EXPECT_EQ(page_value("__SHELL_IPC__.invoke('talven_app_info').then(function(i){return i.version;})"), "1.6.11");
  EXPECT_EQ(https_local->requests(), std::vector<std::string>{});
  EXPECT_EQ(http_local->requests(), std::vector<std::string>{});
  EXPECT_TRUE(server->seen("/__seen/local").empty());
  for (auto& call : plat::sim::ops_named("bridge.call")) {
    const std::string url = call.value("url", "");
    EXPECT_EQ(url.find("/probe"), std::string::npos) << "a call came from a frame: " << url;
  }
}

}  // namespace
