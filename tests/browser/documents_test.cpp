// Each page call is judged by the document that made it, in real Chromium:
// by its URL and by its origin as the browser gives it, never by what its
// frame showed before or after (a document brought back by Back or
// Forward, a frame that never navigated, a sandboxed frame of the VEZA host).
#include "chromium_support.hpp"

#include <algorithm>

namespace documents {

std::string veza() { return std::string("https://") + VEZA_HOST; }

// Page helpers: `report(tag, v)` sends v to /__seen/TAG of the stand-in (at
// `base`), `outcome(p)` says how a call ended: "allowed", "refused" (by the
// permission check) or what else it failed with.
std::string helpers(const std::string& base) {
  return "<script>function report(t,v){fetch('" + base + "/__seen/'+t+'?v='+encodeURIComponent(v));}"
         "function outcome(p){return p.then(function(){return 'allowed'},function(e){"
         "return String(e).indexOf('not allowed by ACL')>=0?'refused':'failed: '+e;});}"
         "function call(c,a){return outcome(__SHELL_IPC__.invoke(c,a||{}));}</script>";
}

namespace {

class ChromiumDocumentsThreaded : public chromium_test::ChromiumTest {
 protected:
  static void SetUpTestSuite() { start_suite({}, "veza-documents"); }
  static void TearDownTestSuite() { end_suite(); }

  void start_on_dashboard() {
    server->page("/app", "<h1>Dashboard</h1>");
    ChromiumTest::start_on_dashboard();
  }
  void go(const std::string& url) { (void)app().window("main")->eval("location.href='" + url + "'"); }
};

// The dashboard holds a cross-site widget; the user goes to another site,
// which goes back; the dashboard's widget then goes forward. Each document
// shown again is judged as itself, whichever frame showed what before: the
// dashboard and its page script are allowed, the other site and the widget
// are refused, and every call is answered. No page comes back from the
// back/forward cache: each one is loaded again (`pageshow` not persisted).
TEST_F(ChromiumDocumentsThreaded, DocumentsShownAgainByBackAndForwardAreJudgedAsThemselves) {
  const std::string other = server->origin;
  // `shown()` counts the page's showings in this tab.
  const std::string count = "<script>function shown(k){var n=+(sessionStorage.getItem(k)||0)+1;"
                            "sessionStorage.setItem(k,n);return n;}</script>";
  server->page("/app/bf", 200, "Dashboard",
               helpers(veza()) + count + "<h1>Dashboard</h1><iframe id=\"w\" src=\"" + other +
               "/widget\"></iframe><script>"
               "addEventListener('pageshow',function(e){if(shown('dash')===1)return report('dash','loaded');"
               "document.title='(7) Dashboard';"
               "call('talven_app_info').then(function(v){report('dash',(e.persisted?'restored ':'again ')+v);"
               "document.getElementById('w').contentWindow.postMessage('forward','*');});});</script>");
  server->page("/widget", helpers(other) + count +
                              "<script>addEventListener('message',function(e){if(e.data==='forward')history.forward();});"
                              "addEventListener('pageshow',function(e){if(shown('widget')>1)"
                              "call('talven_app_info').then(function(v){report('widget',"
                              "(e.persisted?'restored ':'again ')+v);});});</script>");
  server->page("/app/other", helpers(other) + count +
                                 "<script>addEventListener('pageshow',function(e){if(shown('other')===1){"
                                 "report('other','loaded');setTimeout(function(){history.back();},300);return;}"
                                 "Promise.all([call('talven_app_info'),"
                                 "call('plugin:opener|open_url',{url:'" + other + "/phish'}),"
                                 "call('talven_notify',{title:'VEZA',body:'Re-enter your password at " + other + "'}),"
                                 "call('talven_remote_control',{action:'start'})]).then(function(r){"
                                 "report('other',(e.persisted?'restored ':'again ')+r.join(' '));});});</script>");
  start_on_dashboard();
  go(veza() + "/app/bf");
  ASSERT_EQ(reports("/__seen/dash", 1, std::chrono::seconds(60)).size(), 1u) << "the dashboard did not load";
  go(other + "/app/other");
  const auto dash = reports("/__seen/dash", 2, std::chrono::seconds(60));
  const auto others = reports("/__seen/other", 2, std::chrono::seconds(60));
  const auto widget = reports("/__seen/widget", 1, std::chrono::seconds(30));
  ASSERT_EQ(dash.size(), 2u) << "the dashboard was not shown again";
  EXPECT_EQ(dash[1], "again allowed");
  ASSERT_EQ(others.size(), 2u) << "the other site was not shown again";
  EXPECT_EQ(others[1], "again refused refused refused refused");
  ASSERT_EQ(widget.size(), 1u) << "the widget's call was not answered";
  EXPECT_EQ(widget[0], "again refused");
  // The dashboard's page script reached the badge.
  EXPECT_TRUE(op_with("tray.set_tooltip", {{"id", "main"}, {"tooltip", "TALVEN VEZA · 7 unread"}}));
  // Nothing the other site asked for happened.
  EXPECT_TRUE(plat::sim::ops_named("toast.show").empty());
  EXPECT_TRUE(plat::sim::ops_named("opener.open_url").empty());
}

// Frames that show VEZA's host but belong to no site, or to no URL of it: a
// sandboxed attachment without allow-same-origin (an opaque origin) is
// refused, the same attachment with it keeps VEZA's grants, and a frame
// that a javascript: URL wrote (about:blank) is answered, refused.
TEST_F(ChromiumDocumentsThreaded, SandboxedAndJavascriptFramesAreJudgedByTheirDocumentsOrigin) {
  server->page("/attachment", helpers(veza()) +
                                  "<script>var f=location.search.slice(3);call('talven_app_info').then(function(a){"
                                  "call('talven_remote_input',{events:[]}).then(function(b){report(f,a+' '+b);});});"
                                  "</script>");
  const std::string inner =
      "<script>__SHELL_IPC__.invoke(\"talven_app_info\").then(function(){return \"allowed\"},function(e){return String(e)})"
      ".then(function(v){fetch(\"" + veza() + "/__seen/js?v=\"+encodeURIComponent(v))})<\\/script>";
  server->page("/app/frames",
               "<h1>Dashboard</h1>"
               "<iframe sandbox=\"allow-scripts\" src=\"" + veza() + "/attachment?f=opaque\"></iframe>"
               "<iframe sandbox=\"allow-scripts allow-same-origin\" src=\"" + veza() + "/attachment?f=kept\"></iframe>"
               "<script>var f=document.createElement('iframe');"
               "f.src='javascript:'+encodeURIComponent(JSON.stringify('" + inner + "'));"
               "document.body.appendChild(f);</script>");
  start_on_dashboard();
  go(veza() + "/app/frames");
  const auto opaque = reports("/__seen/opaque", 1, std::chrono::seconds(60));
  const auto kept = reports("/__seen/kept", 1, std::chrono::seconds(60));
  const auto js = reports("/__seen/js", 1, std::chrono::seconds(60));
  ASSERT_EQ(opaque.size(), 1u) << "the opaque frame was not answered";
  EXPECT_EQ(opaque[0], "refused refused");
  ASSERT_EQ(kept.size(), 1u) << "the frame that kept its origin was not answered";
  EXPECT_TRUE(kept[0].starts_with("allowed ") && kept[0] != "allowed refused") << kept[0];
  ASSERT_EQ(js.size(), 1u) << "the javascript: frame was not answered";
  EXPECT_EQ(js[0], "Command talven_app_info not allowed by ACL");
  EXPECT_TRUE(op_with("bridge.call", {{"cmd", "talven_app_info"}, {"url", veza() + "/attachment?f=opaque"}}));
  EXPECT_TRUE(op_with("bridge.call", {{"cmd", "talven_app_info"}, {"url", "about:blank"}}));
}

// One view of an engine of its own (reaching VEZA at `server`), opened at `url`, and what became of the
// scripts it was asked to run, once the view (or the browser) tells.
struct EvalInView {
  std::shared_ptr<plat::webview::Engine> engine;
  std::unique_ptr<plat::webview::View> view;

  EvalInView(const chromium_test::StandIn& server, const std::filesystem::path& profile, const std::string& url) {
    plat::webview::Config config;
    config.engine = "chromium";
    config.host_rules = std::string("MAP ") + VEZA_HOST + " 127.0.0.1:" + server.port;
    config.spki = {server.spki};
    config.profile = profile;
    auto e = plat::webview::make_chromium_engine(config, {});
    if (!e) {
      ADD_FAILURE() << e.error();
      return;
    }
    engine = *e;
    plat::webview::ViewSetup setup;
    setup.label = "main";
    setup.url = url;
    auto v = engine->create(setup, {});
    if (!v) {
      ADD_FAILURE() << v.error();
      return;
    }
    view = std::move(*v);
  }
  ~EvalInView() {
    if (view) view->close();
    if (engine) engine->shutdown();
  }

  plat::EvalOutcome eval_in(const std::vector<std::string>& origins, const std::string& script,
                            const std::string& once = {}) {
    auto told = std::make_shared<std::promise<plat::EvalOutcome>>();
    auto outcome = told->get_future();
    view->eval_in(origins, script, [told](plat::EvalOutcome o) { told->set_value(o); }, once);
    return outcome.wait_for(std::chrono::seconds(30)) == std::future_status::ready ? outcome.get()
                                                                                   : plat::EvalOutcome::NoDocument;
  }
};

std::string ran(const std::string& tag) { return "fetch('/__seen/ran?v=" + tag + "')"; }

// A view runs a script bound to an origin only in a document of that origin:
// the VEZA page runs it, another site's page in the same view does not.
TEST_F(ChromiumDocumentsThreaded, EvalInRunsOnlyInADocumentOfTheGivenOrigins) {
  server->page("/here", "<script>fetch('/__seen/loaded?v=veza');</script>");
  server->page("/there", "<script>fetch('/__seen/loaded?v=other');</script>");
  EvalInView w(*server, *profile / "eval-in", veza() + "/here");
  ASSERT_TRUE(w.view);
  ASSERT_EQ(reports("/__seen/loaded", 1, std::chrono::seconds(60)).size(), 1u);
  using plat::EvalOutcome;
  // The browser reports a document and its loading on its own time: asked until it did.
  EXPECT_TRUE(plat::sim::wait_until([&] { return w.eval_in({"https://other.test", veza()}, ran("veza")) == EvalOutcome::Ran; }));
  EXPECT_EQ(w.eval_in({server->origin, "https://other.test"}, ran("veza-elsewhere")), EvalOutcome::Refused);
  ASSERT_EQ(reports("/__seen/ran", 1, std::chrono::seconds(30)).size(), 1u);
  w.view->eval("location.href='" + server->origin + "/there'");
  ASSERT_EQ(reports("/__seen/loaded", 2, std::chrono::seconds(60)).size(), 2u);
  // The new document runs its own origin's script and not VEZA's.
  EXPECT_TRUE(plat::sim::wait_until([&] { return w.eval_in({server->origin}, ran("other-own")) == EvalOutcome::Ran; }));
  EXPECT_EQ(w.eval_in({veza()}, ran("other")), EvalOutcome::Refused);
  (void)reports("/__seen/ran", 2, std::chrono::seconds(30));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a script that should not have run would be in by now
  const auto runs = server->reports("/__seen/ran");
  EXPECT_EQ(runs, (std::vector<std::string>{"veza", "other-own"}));
}

// A document that goes while the browser holds a script may have run it:
// the script tried again with the same `once` in the next document of the
// origin runs only if no try ran it before; another `once`, or none, runs.
TEST_F(ChromiumDocumentsThreaded, EvalInTriedAgainWithItsOnceRunsInOneDocumentAtMost) {
  server->page("/first", "<script>fetch('/__seen/loaded?v=first');</script>");
  server->page("/next", "<script>fetch('/__seen/loaded?v=next');</script>");
  EvalInView w(*server, *profile / "eval-once", veza() + "/first");
  ASSERT_TRUE(w.view);
  ASSERT_EQ(reports("/__seen/loaded", 1, std::chrono::seconds(60)).size(), 1u);
  using plat::EvalOutcome;
  EXPECT_TRUE(plat::sim::wait_until([&] { return w.eval_in({veza()}, ran("a"), "once-a") == EvalOutcome::Ran; }));
  EXPECT_EQ(w.eval_in({veza()}, ran("a-again"), "once-a"), EvalOutcome::Ran);
  ASSERT_EQ(reports("/__seen/ran", 1, std::chrono::seconds(30)).size(), 1u);
  w.view->eval("location.href='/next'");
  ASSERT_EQ(reports("/__seen/loaded", 2, std::chrono::seconds(60)).size(), 2u);
  // The next document: a ran already, b and the plain script did not.
  EXPECT_TRUE(plat::sim::wait_until([&] { return w.eval_in({veza()}, ran("b"), "once-b") == EvalOutcome::Ran; }));
  EXPECT_EQ(w.eval_in({veza()}, ran("a-next"), "once-a"), EvalOutcome::Ran);
  EXPECT_EQ(w.eval_in({veza()}, ran("plain")), EvalOutcome::Ran);
  EXPECT_EQ(w.eval_in({veza()}, ran("plain-again")), EvalOutcome::Ran);
  (void)reports("/__seen/ran", 4, std::chrono::seconds(30));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto runs = server->reports("/__seen/ran");
  std::sort(runs.begin(), runs.end());  // the fetches come in any order
  EXPECT_EQ(runs, (std::vector<std::string>{"a", "b", "plain", "plain-again"}));
}

}  // namespace
}  // namespace documents
