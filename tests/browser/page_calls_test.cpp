// Page calls end to end in Chromium, from hostile pages beside the VEZA
// stand-in: the pages are served by the stand-in both as VEZA_HOST and,
// as another site, under its own address (a cross-site frame or a main
// frame that navigated away).
#include "chromium_support.hpp"

#include "platform/chromium/page_post.hpp"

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

// A call of 100 MB is refused in the frame's own bridge, before the browser
// would take most of a minute to hand it on: the shell stays connected and
// the trusted page is answered as before.
TEST_F(ChromiumPageCallsThreaded, AHugeCallFromACrossSiteFrameLeavesTheShellConnected) {
  server->page("/huge", "<script>var s='x'.repeat(100<<20);"
                        "__SHELL_IPC__.invoke('talven_app_info',{blob:s}).catch(function(e){"
                        "fetch('/__seen/huge?v='+encodeURIComponent(String(e)));});s=null;</script>");
  start_on_dashboard("<h1>Dashboard</h1><iframe src=\"" + server->origin + "/huge\"></iframe>");
  const auto refused = reports("/__seen/huge", 1, std::chrono::seconds(60));
  ASSERT_EQ(refused.size(), 1u) << "the frame's call was not refused";
  EXPECT_EQ(refused.front(), "the call is larger than the shell takes (1048576 bytes of JSON)");
  const auto timed_call = [&] {
    return page_value(
        "(function(){var t=performance.now();return Promise.race(["
        "__SHELL_IPC__.invoke('talven_app_info').then(function(i){return i.version+' '+Math.round(performance.now()-t);}),"
        "new Promise(function(r){setTimeout(function(){r('no answer in 5 s')},5000)})]);})()");
  };
  for (int i = 0; i < 3; ++i) {
    const std::string took = timed_call();
    EXPECT_TRUE(took.starts_with("1.6.11 ")) << took;
  }
  EXPECT_TRUE(plat::sim::ops_named("browser.exit").empty());
}

// The trusted page's script: a call every `every_ms`, its worst wait so far
// (the calls still waiting counted) and the number answered from `__ticks()`.
std::string trusted_caller(int every_ms) {
  return "<script>var worst=0,answered=0,waiting={},next=0;"
         "setInterval(function(){var n=next++,t=performance.now();waiting[n]=t;"
         "__SHELL_IPC__.invoke('talven_app_info').then(function(){var d=performance.now()-t;delete waiting[n];"
         "if(d>worst)worst=d;answered++;});}," + std::to_string(every_ms) + ");"
         "window.__ticks=function(){var now=performance.now(),w=worst;"
         "for(var k in waiting)if(now-waiting[k]>w)w=now-waiting[k];return Math.round(w)+' '+answered;};</script>";
}

struct Flood {
  const char* name;
  // Script run right after each call with its id (`id`): the plain flood
  // waits for the answer; the other also answers the call itself, as the
  // shell would, to free its place among the bridge's waiting calls, and
  // goes on at once.
  const char* after_call;
};

void PrintTo(const Flood& f, std::ostream* os) { *os << f.name; }

class ChromiumFloodThreaded : public ChromiumPageCallsThreaded, public testing::WithParamInterface<Flood> {};

// A cross-site frame floods calls as fast as the bridge takes them; the
// trusted page calls once every 100 ms and is answered within a second
// each time, and the shell's memory does not grow with the flood.
TEST_P(ChromiumFloodThreaded, AFloodingFrameLeavesTheTrustedPagesCallsPrompt) {
  constexpr int kFlood = 200000;
  // More chains than the bridge lets wait, each calling again once answered
  // (or, refused in the page, on its next turn).
  server->page("/flood",
               "<script>var N=" + std::to_string(kFlood) + ",sent=0,settled=0,refused=0;"
               "function one(){if(sent>=N)return;var id=++sent,p=__SHELL_IPC__.invoke('talven_app_info');" +
               GetParam().after_call + "}"
               "function after(){if(++settled===N)fetch('/__seen/flood?v='+refused);else one();}"
               "fetch('/__seen/flood-start?v=1');for(var i=0;i<250;i++)one();</script>");
  const std::string frame = "<iframe src=\"" + server->origin + "/flood\"></iframe>";
  server->page("/app/flooded", "<h1>Dashboard</h1>" + trusted_caller(100) + frame);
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
  std::printf("%s flood of %d calls (%s refused in the page): the trusted page answered %ld times, worst %ld ms; "
              "shell VmRSS %ld KiB before, at most %ld KiB during, %ld KiB after (VmHWM of the whole run %ld KiB)\n",
              GetParam().name, kFlood, flood.front().c_str(), answered, worst_ms, before.rss_kib, flood_peak_kib,
              after.rss_kib, after.peak_kib);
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

INSTANTIATE_TEST_SUITE_P(
    Floods, ChromiumFloodThreaded,
    testing::Values(
        Flood{"Plain", "p.then(after,function(e){if(String(e).indexOf('too many')<0)return after();"
                       "refused++;setTimeout(after,0);});"},
        // Its ids are counted from 1; it tries the reply's every shape.
        Flood{"AnsweringItsOwnCalls",
              "p.catch(function(e){if(String(e).indexOf('too many')>=0)refused++;});"
              "__shellIpcReply(id,null);__shellIpcReply(undefined,id,null);__shellIpcReply(null,id,null);"
              "__shellIpcReply('',id,null);setTimeout(after,0);"}),
    [](const testing::TestParamInfo<Flood>& info) { return std::string(info.param.name); });

// The trusted page's script: one call at a time, 30 ms after each answer,
// until `__stopCalls()`; `__paced()` gives its worst wait so far (the call
// still waiting counted), the calls answered, the calls made and the first
// refusal, if any.
std::string paced_caller() {
  return "<script>var worst=0,answered=0,made=0,since=0,refused='',stopped=false;"
         "window.__stopCalls=function(){stopped=true;};"
         "function go(){if(stopped)return;made++;var t=since=performance.now();"
         "__SHELL_IPC__.invoke('talven_app_info').then("
         "function(){var d=performance.now()-t;if(d>worst)worst=d;answered++;setTimeout(go,30);},"
         "function(e){refused=refused||String(e);answered++;setTimeout(go,30);});}go();"
         "window.__paced=function(){var w=worst;if(made>answered)w=Math.max(w,performance.now()-since);"
         "return Math.round(w)+' '+answered+' '+made+' '+refused;};</script>";
}

struct SiteFlood {
  const char* name;
  const char* script;  // runs for eight seconds, then reports to /__seen/flood-done
};

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// The instrumented shell takes seconds to read a megabyte of array: a fifth
// of it floods it as much.
constexpr int kFloodArray = 100000;
#else
constexpr int kFloodArray = 500000;
#endif

void PrintTo(const SiteFlood& f, std::ostream* os) { *os << f.name; }

class ChromiumSiteFloodThreaded : public ChromiumPageCallsThreaded, public testing::WithParamInterface<SiteFlood> {};

// A frame of another site floods for eight seconds with what costs the
// shell most to take: calls of large arrays, or console calls, which the
// browser reports by the thousand. The trusted page, calling one call at a
// time, keeps getting answers, and every call it made is answered.
TEST_P(ChromiumSiteFloodThreaded, TheTrustedPageKeepsGettingAnswers) {
  server->page("/site-flood", "<script>var end=performance.now()+8000,N=" + std::to_string(kFloodArray) + ";" +
                                  GetParam().script + "</script>");
  server->page("/app/site-flooded",
               "<h1>Dashboard</h1>" + paced_caller() + "<iframe src=\"" + server->origin + "/site-flood\"></iframe>");
  start_on_dashboard("<h1>Dashboard</h1>");
  (void)app().window("main")->eval("location.href='" + veza() + "/app/site-flooded'");
  const auto done = reports("/__seen/flood-done", 1, std::chrono::seconds(120), [] { plat::sim::clear_ops(); });
  ASSERT_EQ(done.size(), 1u) << "the flood did not end";
  (void)page_value("window.__stopCalls()");
  std::string paced;
  long worst_ms = -1, answered = 0, made = 0;
  int refusal = 0;  // where the refusal's text starts
  // Its last call, made during the flood or just after, settles.
  ASSERT_TRUE(plat::sim::wait_until(
      [&] {
        paced = page_value("window.__paced()");
        return std::sscanf(paced.c_str(), "%ld %ld %ld %n", &worst_ms, &answered, &made, &refusal) == 3 &&
               answered == made;
      },
      std::chrono::seconds(60)))
      << paced;
  std::printf("%s flood: the trusted page's calls answered %ld of %ld, worst %ld ms\n", GetParam().name, answered,
              made, worst_ms);
  RecordProperty("trusted_worst_ms", std::to_string(worst_ms));
  EXPECT_EQ(paced.substr(refusal), "") << "a trusted call was refused";
  // Eight seconds of calls 30 ms apart: a few dozen on a quiet machine. The
  // instrumented shell reads and answers several times slower, beside the
  // other browser suites on two cores: answered during the flood, not
  // starved by it.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  EXPECT_GE(answered, 2);
  EXPECT_LT(worst_ms, 15000);
#else
  EXPECT_GE(answered, 4);
  EXPECT_LT(worst_ms, 5000);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    SiteFloods, ChromiumSiteFloodThreaded,
    testing::Values(
        // Forty a second, each of an array of N zeros (a megabyte in the plain
        // build) that takes long to read: more than the shell reads in a second.
        SiteFlood{"Arrays",
                  "var a=new Array(N).fill(0);var t=setInterval(function(){if(performance.now()>end){"
                  "clearInterval(t);fetch('/__seen/flood-done?v=1');return;}"
                  "__SHELL_IPC__.invoke('talven_app_info',{a:a}).catch(function(){});},25);"},
        // 2,000 console calls a turn of its event loop.
        SiteFlood{"Console",
                  "var k=0;(function tick(){for(var i=0;i<2000;i++){console.log('m',k,{a:k});k++;}"
                  "if(performance.now()<end)setTimeout(tick,0);else fetch('/__seen/flood-done?v=1');})();"}),
    [](const testing::TestParamInfo<SiteFlood>& info) { return std::string(info.param.name); });

// A cross-site frame keeps four calls of 30 MB each in flight for ten
// seconds: each is refused in the page, before the browser passes it on, so
// the trusted page's calls (one every 200 ms) keep their pace and the
// shell's memory stays small.
TEST_F(ChromiumPageCallsThreaded, LargeCallsOfACrossSiteFrameNeitherStallTheTrustedPageNorSwellTheShell) {
  server->page("/large",
               "<script>var s='x'.repeat(30<<20),t0=performance.now(),sent=0,refused=0,other=0;"
               "setTimeout(function(){fetch('/__seen/large?v='+sent+' '+refused+' '+other);},10000);"
               "function one(){if(performance.now()-t0>10000)return;"
               "sent++;__SHELL_IPC__.invoke('talven_app_info',{blob:s}).then(function(){other++;setTimeout(one,0);},"
               "function(e){if(String(e).indexOf('larger than the shell takes')>=0)refused++;else other++;"
               "setTimeout(one,0);});}"
               "fetch('/__seen/large-start?v=1');for(var i=0;i<4;i++)one();</script>");
  const std::string frame = "<iframe src=\"" + server->origin + "/large\"></iframe>";
  server->page("/app/large", "<h1>Dashboard</h1>" + trusted_caller(200) + frame);
  start_on_dashboard("<h1>Dashboard</h1>");
  (void)app().window("main")->eval("location.href='" + veza() + "/app/large'");
  ASSERT_EQ(reports("/__seen/large-start", 1, std::chrono::seconds(60)).size(), 1u);
  const auto large = reports("/__seen/large", 1, std::chrono::seconds(120), [] { plat::sim::clear_ops(); });
  ASSERT_EQ(large.size(), 1u) << "the frame did not report its calls";
  long sent = 0, refused = 0, other = 0;
  ASSERT_EQ(std::sscanf(large.front().c_str(), "%ld %ld %ld", &sent, &refused, &other), 3) << large.front();
  const std::string ticks = page_value("window.__ticks()");
  const Memory after = memory();
  long worst_ms = -1, answered = 0;
  ASSERT_EQ(std::sscanf(ticks.c_str(), "%ld %ld", &worst_ms, &answered), 2) << ticks;
  std::printf("%ld calls of 30 MB from the frame, %ld refused in the page: the trusted page answered %ld times, "
              "worst %ld ms; shell VmHWM %ld KiB\n",
              sent, refused, answered, worst_ms, after.peak_kib);
  RecordProperty("trusted_worst_ms", std::to_string(worst_ms));
  RecordProperty("shell_peak_kib", std::to_string(after.peak_kib));
  // On a busy machine the frame makes few of them: each costs it 30 MB of JSON.
  EXPECT_GT(sent, 0);
  EXPECT_EQ(refused, sent);
  EXPECT_GT(answered, 40);
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(worst_ms, 5000);
#else
  EXPECT_LT(worst_ms, 1000);
  // The instrumented builds' own bookkeeping is most of their memory: only here a bound.
  EXPECT_LT(after.peak_kib, 128 * 1024);
#endif
}

// The bridge counts a call's bytes as the shell does, in UTF-8: a call of
// exactly the limit, with two-byte letters in it, is answered; one byte
// more is refused in the page. A VEZA frame of its own numbers its calls from 1.
TEST_F(ChromiumPageCallsThreaded, ACallOfExactlyTheLimitIsAnsweredAndOneByteMoreIsRefusedInThePage) {
  const size_t key_json = Json(plat::invoke_key()).dump().size();
  server->page("/app/edge",
               "<script>var fixed='{\"id\":1,\"cmd\":\"talven_app_info\",\"args\":{\"t\":\"'.length+"
               "'\"}'.length+',\"key\":'.length+" + std::to_string(key_json) + "+1;"
               "function call(extra){var t='\u00e9'.repeat(1000)+'a'.repeat(" +
               std::to_string(plat::chromium::kMaxCallBytes) + "-fixed-2000+extra);"
               "return __SHELL_IPC__.invoke('talven_app_info',{t:t}).then(function(i){return i.version},"
               "function(e){return String(e)});}"
               "call(0).then(function(a){return call(1).then(function(b){"
               "fetch('/__seen/edge?v='+encodeURIComponent(a+' | '+b));});});</script>");
  start_on_dashboard("<h1>Dashboard</h1><iframe src=\"/app/edge\"></iframe>");
  const auto got = reports("/__seen/edge", 1, std::chrono::seconds(60));
  ASSERT_EQ(got.size(), 1u) << "the frame's calls were not settled";
  EXPECT_EQ(got.front(), "1.6.11 | the call is larger than the shell takes (1048576 bytes of JSON)");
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
        // An evaluation sent while the dashboard unloads never reports: ask again.
        probe = page_value("typeof window.__probe==='function'?window.__probe():'not yet'", "main",
                           std::chrono::seconds(10));
        return probe != "not yet" && probe != "(no answer)";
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
