// Page calls end to end in Chromium, from hostile pages beside the VEZA
// stand-in: the pages are served by the stand-in both as VEZA_HOST and,
// as another site, under its own address (a cross-site frame or a main
// frame that navigated away).
#include "chromium_support.hpp"

#include <algorithm>
#include <cstdio>

namespace {

using plat::Json;

// VmRSS and VmHWM of this process (the shell runs in it), in KiB.
struct Memory {
  long rss_kib = 0;
  long peak_kib = 0;
};

Memory memory() {
  Memory m;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      std::sscanf(line, "VmRSS: %ld kB", &m.rss_kib);
      std::sscanf(line, "VmHWM: %ld kB", &m.peak_kib);
    }
    std::fclose(f);
  }
  return m;
}

class ChromiumPageCallsThreaded : public chromium_test::ChromiumTest {
 protected:
  static void SetUpTestSuite() { start_suite({}, "veza-page-calls"); }
  static void TearDownTestSuite() { end_suite(); }

  // Starts the shell on the dashboard, moved into the tab shell at /app.
  void start_on_dashboard(const std::string& app_body) {
    server->page("/app", app_body);
    start();
    ASSERT_TRUE(plat::sim::wait_until(
        [] {
          for (auto& j : plat::sim::ops_named("bridge.call"))
            if (j.value("cmd", "") == "talven_set_badge" && j.value("url", "").starts_with(veza() + "/app")) return true;
          return false;
        },
        std::chrono::seconds(60)))
        << "the dashboard's page script did not call the shell";
  }
};

// The main frame leaves the VEZA page for another site right after a burst
// of calls; the browser numbers the new site's contexts as it numbered the
// old one's, so a reply sent by number would settle the other site's calls.
// The other site fires its own burst at once: every one of them must be
// refused (it may call nothing), none resolved by a VEZA answer.
TEST_F(ChromiumPageCallsThreaded, RepliesReachOnlyTheDocumentThatCalledAcrossNavigations) {
  constexpr int kRounds = 6;
  const std::string elsewhere = server->origin + "/app/elsewhere";
  server->page("/app/bounce",
               "<script>var r=+new URLSearchParams(location.search).get('r');"
               "for(var i=0;i<190;i++)__SHELL_IPC__.invoke('talven_app_info');"
               "location.href='" + elsewhere + "?r='+r;</script>");
  server->page("/app/elsewhere",
               "<script>var r=+new URLSearchParams(location.search).get('r'),n=150,done=0,resolved=0,refused=0;"
               "function settled(){if(++done<n)return;"
               "fetch('/__seen/elsewhere?v='+r+' '+resolved+' '+refused).then(function(){"
               "if(r<" + std::to_string(kRounds) + ")location.href='" + veza() + "/app/bounce?r='+(r+1);});}"
               "for(var i=0;i<n;i++)__SHELL_IPC__.invoke('talven_app_info').then(function(){resolved++;settled();},"
               "function(e){if(String(e).indexOf('not allowed')>=0)refused++;settled();});</script>");
  start_on_dashboard("<h1>Dashboard</h1>");
  (void)app().window("main")->eval("location.href='" + veza() + "/app/bounce?r=1'");
  const auto rounds = reports("/__seen/elsewhere", kRounds, std::chrono::seconds(180));
  ASSERT_EQ(rounds.size(), size_t(kRounds)) << "the pages did not bounce to the end";
  for (int r = 1; r <= kRounds; ++r)
    EXPECT_EQ(rounds[r - 1], std::to_string(r) + " 0 150") << "round " << r << ": resolved, refused";
  // The VEZA pages' calls did reach the shell.
  size_t veza_calls = 0;
  for (auto& j : plat::sim::ops_named("bridge.call"))
    if (j.value("cmd", "") == "talven_app_info" && j.value("url", "").starts_with(veza() + "/app/bounce")) ++veza_calls;
  EXPECT_GT(veza_calls, 0u);
}

// A message over the DevTools client's limit is skipped: the connection
// lives on and the trusted page is answered as before.
TEST_F(ChromiumPageCallsThreaded, AHugeCallFromACrossSiteFrameLeavesTheShellConnected) {
  server->page("/huge", "<script>var s='x'.repeat(100<<20);"
                        "__SHELL_IPC__.invoke('talven_app_info',{blob:s});s=null;"
                        "fetch('/__seen/huge?v=sent');</script>");
  start_on_dashboard("<h1>Dashboard</h1><iframe src=\"" + server->origin + "/huge\"></iframe>");
  // The browser takes most of a minute to hand on a message this large.
  ASSERT_EQ(reports("/__seen/huge", 1, std::chrono::seconds(240)).size(), 1u) << "the frame did not post";
  const auto timed_call = [&] {
    return page_value(
        "(function(){var t=performance.now();return Promise.race(["
        "__SHELL_IPC__.invoke('talven_app_info').then(function(i){return i.version+' '+Math.round(performance.now()-t);}),"
        "new Promise(function(r){setTimeout(function(){r('no answer in 5 s')},5000)})]);})()");
  };
  // The browser hands the message on well after the frame's call returned,
  // and the page's calls wait behind it: answered again once it is skipped.
  bool answered = false;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
       !answered && std::chrono::steady_clock::now() < until;)
    answered = timed_call().starts_with("1.6.11 ");
  ASSERT_TRUE(answered) << "the trusted page was never answered again";
  for (int i = 0; i < 2; ++i) {
    const std::string took = timed_call();
    EXPECT_TRUE(took.starts_with("1.6.11 ")) << took;
  }
  EXPECT_TRUE(plat::sim::ops_named("browser.exit").empty());
}

// A cross-site frame floods calls as fast as the bridge takes them; the
// trusted page calls once every 100 ms and is answered within a second
// each time, and the shell's memory does not grow with the flood.
TEST_F(ChromiumPageCallsThreaded, AFloodingFrameLeavesTheTrustedPagesCallsPrompt) {
  constexpr int kFlood = 200000;
  // More chains than the bridge lets wait, each calling again once answered
  // (or, refused in the page, on its next turn).
  server->page("/flood",
               "<script>var N=" + std::to_string(kFlood) + ",sent=0,settled=0,refused=0;"
               "function one(){if(sent>=N)return;sent++;__SHELL_IPC__.invoke('talven_app_info')"
               ".then(after,function(e){if(String(e).indexOf('too many')<0)return after();"
               "refused++;setTimeout(after,0);});}"
               "function after(){if(++settled===N)fetch('/__seen/flood?v='+refused);else one();}"
               "fetch('/__seen/flood-start?v=1');for(var i=0;i<250;i++)one();</script>");
  const std::string trusted =
      "<script>var worst=0,answered=0,waiting={},next=0;"
      "setInterval(function(){var n=next++,t=performance.now();waiting[n]=t;"
      "__SHELL_IPC__.invoke('talven_app_info').then(function(){var d=performance.now()-t;delete waiting[n];"
      "if(d>worst)worst=d;answered++;});},100);"
      "window.__ticks=function(){var now=performance.now(),w=worst;"
      "for(var k in waiting)if(now-waiting[k]>w)w=now-waiting[k];return Math.round(w)+' '+answered;};</script>";
  const std::string frame = "<iframe src=\"" + server->origin + "/flood\"></iframe>";
  server->page("/app/flooded", "<h1>Dashboard</h1>" + trusted + frame);
  start_on_dashboard("<h1>Dashboard</h1>");
  const Memory before = memory();
  (void)app().window("main")->eval("location.href='" + veza() + "/app/flooded'");
  ASSERT_EQ(reports("/__seen/flood-start", 1, std::chrono::seconds(60)).size(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The shell records every call for the tests; that record is not the shell's memory.
  long flood_peak_kib = before.rss_kib;
  const auto flood = reports("/__seen/flood", 1, std::chrono::seconds(600), [&] {
    plat::sim::clear_ops();
    flood_peak_kib = std::max(flood_peak_kib, memory().rss_kib);
  });
  const Memory after = memory();
  ASSERT_EQ(flood.size(), 1u) << "the flood did not end";
  const std::string ticks = page_value("window.__ticks()");
  long worst_ms = -1, answered = 0;
  ASSERT_EQ(std::sscanf(ticks.c_str(), "%ld %ld", &worst_ms, &answered), 2) << ticks;
  std::printf("flood of %d calls (%s refused in the page): the trusted page answered %ld times, worst %ld ms; "
              "shell VmRSS %ld KiB before, at most %ld KiB during, %ld KiB after (VmHWM of the whole run %ld KiB)\n",
              kFlood, flood.front().c_str(), answered, worst_ms, before.rss_kib, flood_peak_kib, after.rss_kib,
              after.peak_kib);
  RecordProperty("trusted_worst_ms", std::to_string(worst_ms));
  RecordProperty("flood_peak_rss_kib", std::to_string(flood_peak_kib));
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  // The instrumented shell reads and answers several times slower, and on
  // two cores it shares them with the other browser suites: answered during
  // the flood, not starved by it. The plain build holds the second.
  EXPECT_LT(worst_ms, 15000);
#else
  EXPECT_LT(worst_ms, 1000);
#endif
  EXPECT_GT(answered, 5);
#if !defined(__SANITIZE_ADDRESS__)
  // The sanitizer keeps freed memory aside on purpose; only the plain build has a bound.
  EXPECT_LT(flood_peak_kib - before.rss_kib, 64 * 1024);
#endif
}

// JSON.stringify writes half of an emoji as "\ud83d"; the browser would make
// it U+FFFD in UTF-8, and so does the shell: the call is answered.
TEST_F(ChromiumPageCallsThreaded, ACallWithALoneSurrogateIsAnsweredAsTheBrowserConvertsIt) {
  start_on_dashboard("<h1>Dashboard</h1>");
  EXPECT_EQ(page_value("__SHELL_IPC__.invoke('talven_notify',{title:'Chat',body:'Hi \\ud83d'})"
                       ".then(function(v){return 'answered '+v})"),
            "answered null");
  bool shown = false;
  for (auto& j : plat::sim::ops())
    shown = shown || j.dump().find("Hi \xEF\xBF\xBD") != std::string::npos;
  EXPECT_TRUE(shown) << "no toast with the replacement character";
}

// The page's script runs after the bridge and may replace every global it
// uses; it never sees the invoke key nor the browser's binding, and the
// bridge keeps its own count of waiting calls.
TEST_F(ChromiumPageCallsThreaded, ThePageNeverReachesTheKeyOrTheBindingAndWaitingCallsAreBounded) {
  server->page("/app/hostile",
               "<script>var seen=[],keep=JSON.stringify,S=String;"
               "JSON.stringify=function(v){var t=keep.apply(JSON,arguments);seen.push(t);return t;};"
               "Object.defineProperty(Object.prototype,'toJSON',{configurable:true,"
               "value:function(){seen.push(Object.keys(this).map(function(k){return k+'='+S(this[k])},this).join());"
               "return this;}});"
               "String.prototype.toJSON=function(){seen.push(S(this));return S(this);};"
               "Map.prototype.set=function(k,v){seen.push(keep(v));return this;};"
               "String=function(v){seen.push(v);return S(v);};"
               "var raw=[typeof window.__shellIpcPost];var f=document.createElement('iframe');"
               "document.body.appendChild(f);raw.push(typeof f.contentWindow.__shellIpcPost);"
               "window.__probe=function(){return __SHELL_IPC__.invoke('talven_app_info',{a:{b:'c'}}).then(function(i){"
               "delete Object.prototype.toJSON;delete String.prototype.toJSON;String=S;JSON.stringify=keep;"
               "return keep({version:i.version,raw:raw,seen:seen});});};</script>");
  start_on_dashboard("<h1>Dashboard</h1>");
  (void)app().window("main")->eval("location.href='" + veza() + "/app/hostile'");
  std::string probe;
  ASSERT_TRUE(plat::sim::wait_until(
      [&] {
        probe = page_value("typeof window.__probe==='function'?window.__probe():'not yet'");
        return probe != "not yet";
      },
      std::chrono::seconds(60)));
  Json got = Json::parse(probe, nullptr, false);
  ASSERT_TRUE(got.is_object()) << probe;
  EXPECT_EQ(got["version"], "1.6.11");
  EXPECT_EQ(got["raw"], Json::array({"undefined", "undefined"}));
  EXPECT_FALSE(got["seen"].empty()) << "the page's hooks were never called";
  EXPECT_EQ(probe.find(plat::invoke_key()), std::string::npos) << "the page saw the key";

  // Calls past 200 waiting at once are refused in the page, before the browser.
  const std::string counts = page_value(
      "(function(){var ps=[];for(var i=0;i<300;i++)ps.push(__SHELL_IPC__.invoke('talven_app_info')"
      ".then(function(){return 'ok'},function(e){return String(e)}));return Promise.all(ps).then(function(r){"
      "var ok=0,refused=0;r.forEach(function(x){if(x==='ok')ok++;else if(x.indexOf('too many')>=0)refused++;});"
      "return ok+' '+refused;});})()");
  long ok = 0, refused = 0;
  ASSERT_EQ(std::sscanf(counts.c_str(), "%ld %ld", &ok, &refused), 2) << counts;
  EXPECT_EQ(ok + refused, 300) << counts;
  EXPECT_GE(refused, 100) << counts;
  EXPECT_GE(ok, 190) << counts;
}

}  // namespace
