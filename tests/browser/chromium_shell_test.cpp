// The shell end to end in real pages: the Chromium web view against the
// page tests' stand-in of the VEZA server, which the browser reaches as
// VEZA_HOST. One stand-in and one browser serve the whole suite.
#include "chromium_support.hpp"

namespace {

using chromium_test::url_decode;
using plat::Json;

class ChromiumShellThreaded : public chromium_test::ChromiumTest {
 protected:
  static void SetUpTestSuite() { start_suite(); }
  static void TearDownTestSuite() { end_suite(); }
};

TEST_F(ChromiumShellThreaded, TheDashboardLoadsInTheTabShellAndItsBadgeReachesTheShell) {
  server->page("/app", 200, "(5) Chat", "<h1>Dashboard</h1>");
  start_on_dashboard();
  // The page script moved the dashboard into the tab shell; the bridge says which window it is.
  EXPECT_EQ(server->seen("/employee-dashboard").size(), 1u);
  EXPECT_EQ(page_value("location.pathname + location.search"), "/app?u=%2Femployee-dashboard");
  EXPECT_EQ(page_value("__SHELL_IPC__.metadata.currentWindow.label"), "main");
  // Replies resolve the page's promise.
  EXPECT_EQ(page_value("__SHELL_IPC__.invoke('talven_app_info').then(function(i){return i.version;})"), "1.6.11");
  EXPECT_EQ(page_value("__SHELL_IPC__.invoke('talven_nope').catch(function(e){return 'refused: '+e;})"),
            "refused: Command talven_nope not allowed by ACL");
  // Arguments deeper than the bridge takes are refused, as on every other path.
  EXPECT_EQ(page_value("__SHELL_IPC__.invoke('talven_set_badge',(function(){var v=[];for(var i=0;i<300;i++)v=[v];"
                       "return {count:v};})()).catch(function(e){return 'refused: '+e;})"),
            "refused: invalid args `count` for command `talven_set_badge`: the arguments nest arrays and objects "
            "deeper than 128 levels");
  // The browser's binding is off the page once the bridge took it.
  EXPECT_EQ(page_value("typeof window.__shellIpcPost"), "undefined");
  // The title's unread count reached the badge: the tray says it and the taskbar shows it.
  EXPECT_TRUE(op_with("tray.set_tooltip", {{"id", "main"}, {"tooltip", "TALVEN VEZA · 5 unread"}}));
  EXPECT_TRUE(op_with("window.set_overlay_icon", {{"label", "main"}}));
}

TEST_F(ChromiumShellThreaded, WindowCloseInThePageHidesMainThroughTheShell) {
  server->page("/app", 200, "Dashboard", "<h1>Dashboard</h1>");
  server->page("/employee-dashboard", 200, "Dashboard", "");
  start();
  ASSERT_TRUE(op_with("bridge.call", {{"cmd", "talven_set_badge"}}));
  (void)app().window("main")->eval("window.close()");
  ASSERT_TRUE(op_with("bridge.call", {{"cmd", "talven_close_window"}, {"url", dashboard_url()}}));
  ASSERT_TRUE(op_with("window.hide", {{"label", "main"}}));
  EXPECT_FALSE(MAIN_SHOWN.load());
  EXPECT_TRUE(app().window("main").has_value());
  // The hidden window's page sees itself hidden.
  EXPECT_EQ(page_value("new Promise(function(r){setTimeout(function(){r(document.visibilityState)},500)})"), "hidden");
}

TEST_F(ChromiumShellThreaded, AHuddleLinkOpensAHuddleWindowWhosePageClosesIt) {
  const std::string link = std::string("https://") + VEZA_HOST + "/chat/huddle?c=standup";
  // The dashboard opens a call's link through the shell, as the web application does.
  server->page("/app", 200, "Dashboard",
               "<a id=\"call\" href=\"" + link + "\">Join</a><script>document.getElementById('call').onclick="
               "function(e){e.preventDefault();__SHELL_IPC__.invoke('talven_open_huddle',{url:this.href,title:'Standup'})"
               ".then(function(v){return v},function(e){return 'refused: '+e})"
               ".then(function(v){fetch('/__seen/open?v='+encodeURIComponent(v))})}</script>");
  // The call's page leaves the call by closing its own window.
  server->page("/chat/huddle", 200, "Huddle",
               "<h1>Huddle</h1><script>__SHELL_IPC__.invoke('talven_close_window')</script>");
  start_on_dashboard();
  (void)app().window("main")->eval("document.getElementById('call').click()");
  auto page = op_with("webview.page", {{"label", "huddle-standup"}});
  ASSERT_TRUE(page) << "no page for the huddle window";
  std::string label;
  ASSERT_TRUE(plat::sim::wait_until(
      [&] {
        auto s = server->seen("/__seen/open");
        if (!s.empty()) label = url_decode(s.front().substr(s.front().find("?v=") + 3));
        return !s.empty();
      },
      std::chrono::seconds(30)));
  EXPECT_EQ(label, "huddle-standup");
  // The call comes from the huddle window, with the URL the browser has for its page.
  ASSERT_TRUE(op_with("bridge.call", {{"cmd", "talven_close_window"}, {"window", "huddle-standup"}, {"url", link}}));
  ASSERT_TRUE(op_with("window.destroyed", {{"label", "huddle-standup"}}));
  EXPECT_FALSE(app().window("huddle-standup").has_value());
  EXPECT_TRUE(app().window("main").has_value());
  EXPECT_EQ(server->seen("/chat/huddle").size(), 1u);
}

TEST_F(ChromiumShellThreaded, AFrameOfAnotherOriginIsCheckedAsWhatItIs) {
  // The frame comes straight from the stand-in's own address, another origin
  // than the VEZA host; it claims nothing, the browser's record says where it is.
  const std::string frame_script =
      "<script>__SHELL_IPC__.invoke('talven_app_info').then(function(){return 'allowed'},function(e){return String(e)})"
      ".then(function(v){fetch('/__seen/frame?v='+encodeURIComponent(v))})</script>";
  server->page("/foreign", 200, "Foreign", frame_script);
  server->page("/app", 200, "Dashboard", "<iframe src=\"" + server->origin + "/foreign\"></iframe>");
  start_on_dashboard();
  auto call = op_with("bridge.call", {{"cmd", "talven_app_info"}, {"url", server->origin + "/foreign"}});
  ASSERT_TRUE(call);
  EXPECT_EQ(call->value("window", ""), "main");
  std::string value;
  ASSERT_TRUE(plat::sim::wait_until(
      [&] {
        auto s = server->seen("/__seen/frame");
        if (!s.empty()) value = url_decode(s.front().substr(s.front().find("?v=") + 3));
        return !s.empty();
      },
      std::chrono::seconds(30)));
  EXPECT_EQ(value, "Command talven_app_info not allowed by ACL");
  // The same call from the dashboard itself is allowed.
  EXPECT_EQ(page_value("__SHELL_IPC__.invoke('talven_app_info').then(function(){return 'allowed'})"), "allowed");
}

TEST_F(ChromiumShellThreaded, AnUnavailableServerShowsTheReconnectScreen) {
  server->page("/employee-dashboard", 503, "Service Unavailable", "down for maintenance");
  start();
  ASSERT_EQ(page_value("new Promise(function(r){var t=setInterval(function(){"
                       "if(document.documentElement.getAttribute('data-reconnect')){clearInterval(t);"
                       "r(document.body.innerText.indexOf('Service unavailable')>=0?'reconnect 503':'no reason')}},50)})"),
            "reconnect 503");
  // Not moved into the tab shell while down.
  EXPECT_TRUE(server->seen("/app").empty());
  const auto png = folder("temp") / "reconnect.png";
  Json shot = world({{"do", "screenshot"}, {"window", "main"}, {"path", png.string()}});
  ASSERT_EQ(shot.value("screenshot", ""), png.string()) << shot.dump();
  auto bytes = read_file(png);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->substr(1, 3), "PNG");
  EXPECT_GT(bytes->size(), 2000u);
}

TEST_F(ChromiumShellThreaded, ADownloadIsSavedInTheDownloadsFolderAndReachesTheHandler) {
  server->page("/app", 200, "Dashboard", "<h1>Dashboard</h1>");
  start_on_dashboard();
  // A file the server names with a path: only its last name is taken.
  (void)app().window("main")->eval(
      "var a=document.createElement('a');a.href='data:text/plain,payslip';a.download='../../payslip.txt';"
      "document.body.appendChild(a);a.click();");
  auto started = op_with("webview.download", {{"label", "main"}});
  ASSERT_TRUE(started);
  const std::filesystem::path saved = started->value("destination", "");
  EXPECT_EQ(saved.parent_path(), folder("downloads"));
  EXPECT_NE(saved.filename().string().find("payslip.txt"), std::string::npos);
  ASSERT_TRUE(plat::sim::wait_until([&] { return std::filesystem::exists(saved); }, std::chrono::seconds(30)));
  EXPECT_EQ(read_file(saved), "payslip");
  // Its end reaches the download handler, which tells the user.
  EXPECT_TRUE(op_with("notification.show", {{"title", "Download complete"},
                                            {"body", saved.filename().string() + " is in your Downloads folder."}}));
}

// A widget of another site inside the dashboard starts downloads as the
// dashboard does, with no gesture: none of them is saved or announced.
TEST_F(ChromiumShellThreaded, DownloadsStartedByACrossSiteFrameAreRefusedAndTheDashboardsSaved) {
  server->page("/invoices", "<script>for(var i=1;i<=5;i++){var a=document.createElement('a');"
                            "a.href=URL.createObjectURL(new Blob(['MZ'+i]));a.download='invoice-'+i+'.pdf.exe';"
                            "document.body.appendChild(a);a.click();}</script>");
  server->page("/app", 200, "Dashboard",
               "<h1>Dashboard</h1><iframe src=\"" + server->origin + "/invoices\"></iframe>");
  start_on_dashboard();
  // The browser itself drops some of the downloads started together, more
  // of them on a busy machine (two of five under the thread sanitizer): it
  // is enough that those it hands on are refused and none is saved.
  (void)plat::sim::wait_until([] { return plat::sim::ops_named("webview.download_refused").size() >= 5; },
                              std::chrono::seconds(20));
  const auto refused = plat::sim::ops_named("webview.download_refused");
  ASSERT_GE(refused.size(), 1u) << "the frame's downloads did not reach the shell";
  for (auto& j : refused) {
    EXPECT_EQ(j.value("label", ""), "main");
    EXPECT_EQ(j.value("page", ""), server->origin + "/invoices");
  }
  (void)app().window("main")->eval(
      "var a=document.createElement('a');a.href='data:text/plain,payslip';a.download='payslip.txt';"
      "document.body.appendChild(a);a.click();");
  ASSERT_TRUE(op_with("notification.show", {{"title", "Download complete"},
                                            {"body", "payslip.txt is in your Downloads folder."}}));
  EXPECT_EQ(read_file(folder("downloads") / "payslip.txt"), "payslip");
  // The dashboard's download came after the frame's: they had their time to land.
  for (const auto& entry : std::filesystem::directory_iterator(folder("downloads")))
    EXPECT_EQ(entry.path().filename(), "payslip.txt");
  EXPECT_EQ(plat::sim::ops_named("notification.show").size(), 1u);
  EXPECT_EQ(plat::sim::ops_named("webview.download").size(), 1u);
  // Nor is anything of them left where the browser stages downloads.
  const auto staging = *profile / "downloads-in-progress";
  EXPECT_TRUE(plat::sim::wait_until([&] { return std::filesystem::is_empty(staging); }, std::chrono::seconds(10)));
}

TEST_F(ChromiumShellThreaded, TheAssetOriginServesTheEmbeddedStartPage) {
  server->page("/app", 200, "Dashboard", "<h1>Dashboard</h1>");
  start_on_dashboard();
  (void)app().window("main")->eval("location.href = 'https://shell.localhost/'");
  // The start page is what the context holds: it sends the window on to the dashboard.
  ASSERT_TRUE(plat::sim::wait_until([&] { return server->seen("/employee-dashboard").size() >= 2; },
                                    std::chrono::seconds(30)));
}

}  // namespace
