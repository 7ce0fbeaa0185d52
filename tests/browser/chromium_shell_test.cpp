// The shell end to end in real pages: the Chromium web view against the
// page tests' stand-in of the VEZA server, which the browser reaches as
// VEZA_HOST. One stand-in and one browser serve the whole suite.
#include "shell_support.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

extern char** environ;

namespace {

using plat::Json;

std::string sh(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

std::string encode(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
    else {
      char b[4];
      std::snprintf(b, sizeof b, "%%%02X", c);
      out += b;
    }
  }
  return out;
}

// The stand-in server, started once for the suite.
struct StandIn {
  pid_t pid = -1;
  std::string origin;  // https://127.0.0.1:PORT
  std::string port;
  std::string spki;

  bool start() {
    int out[2];
    if (::pipe(out) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const std::string script = std::string(VEZA_SOURCE_DIR) + "/tests/page/server.mjs";
    const char* argv[] = {"node", script.c_str(), "--https", "--host", "127.0.0.1", nullptr};
    const int rc = ::posix_spawnp(&pid, "node", &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (rc != 0) return false;
    std::string line;
    for (char c; ::read(out[0], &c, 1) == 1 && c != '\n';) line += c;
    ::close(out[0]);
    Json j = Json::parse(line, nullptr, false);
    if (!j.is_object() || !j["origin"].is_string() || !j["cert"].is_string()) return false;
    origin = j["origin"].get<std::string>();
    port = origin.substr(origin.rfind(':') + 1);
    spki = sh("openssl x509 -in '" + j["cert"].get<std::string>() +
              "' -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64");
    return !spki.empty();
  }
  void stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  std::string get(const std::string& path) const {
    std::string body;
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, (origin + path).c_str());
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);  // its own throw-away certificate
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 10L);
    curl_easy_perform(c);
    curl_easy_cleanup(c);
    return body;
  }
  void page(const std::string& path, int status, const std::string& title, const std::string& body) const {
    get("/__ctl/page?path=" + encode(path) + "&status=" + std::to_string(status) + "&title=" + encode(title) +
        "&body=" + encode(body));
  }
  // The requests seen so far whose path is `path`.
  std::vector<std::string> seen(const std::string& path) const {
    std::vector<std::string> out;
    Json log = Json::parse(get("/__ctl/log"), nullptr, false);
    if (log.is_array())
      for (auto& r : log)
        if (r.is_object() && r.value("path", "") == path) out.push_back(r.value("url", ""));
    return out;
  }
};

StandIn* server = nullptr;
std::filesystem::path* profile = nullptr;

class ChromiumShellThreaded : public FreshShellTest {
 protected:
  static void SetUpTestSuite() {
    server = new StandIn;
    ASSERT_TRUE(server->start()) << "the stand-in server did not start";
    std::random_device rd;
    profile = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                        ("veza-chromium-" + std::to_string(rd())));
    // A cold browser start can take longer than the shell fixture waits for a start.
    Json started = plat::sim::drive(webview_choice(true));
    ASSERT_TRUE(started.is_null()) << started.dump();
  }

  static Json webview_choice(bool start) {
    return {{"do", "webview"},
            {"engine", "chromium"},
            {"host_rules", std::string("MAP ") + VEZA_HOST + " 127.0.0.1:" + server->port},
            {"spki", {server->spki}},
            {"profile", profile->string()},
            {"start", start}};
  }
  static void TearDownTestSuite() {
    plat::sim::end_webviews();
    if (server) server->stop();
    delete server;
    server = nullptr;
    std::error_code ec;
    if (profile) std::filesystem::remove_all(*profile, ec);
    delete profile;
    profile = nullptr;
  }

  void SetUp() override {
    FreshShellTest::SetUp();
    server->get("/__ctl/reset");
    world(webview_choice(false));
  }

  // Waits (bounded) for a recorded operation that has all members of `match`.
  static std::optional<Json> op_with(const std::string& name, const Json& match,
                                     std::chrono::milliseconds wait = std::chrono::seconds(60)) {
    std::optional<Json> found;
    plat::sim::wait_until(
        [&] {
          for (auto& j : plat::sim::ops_named(name)) {
            bool all = true;
            for (auto& [k, v] : match.items()) all = all && j.contains(k) && j[k] == v;
            if (all) {
              found = j;
              return true;
            }
          }
          return false;
        },
        wait);
    return found;
  }

  // Runs `expr` in `window`'s page and returns its text as the page
  // reports it to the stand-in (empty when nothing came in time).
  std::string page_value(const std::string& expr, const std::string& window = "main") {
    const std::string tag = "/__seen/" + std::to_string(++probes_);
    auto w = app().window(window);
    if (!w) return {};
    (void)w->eval("(async function(){var v;try{v=await (" + expr + ");}catch(e){v='threw '+e;}" +
                  "fetch('" + tag + "?v='+encodeURIComponent(String(v)));})()");
    std::string value;
    plat::sim::wait_until(
        [&] {
          auto s = server->seen(tag);
          if (s.empty()) return false;
          value = s.front().substr(s.front().find("?v=") + 3);
          return true;
        },
        std::chrono::seconds(30));
    return url_decode(value);
  }

  static std::string url_decode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '%' && i + 2 < s.size()) {
        out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += s[i] == '+' ? ' ' : s[i];
      }
    }
    return out;
  }

  static std::string dashboard_url() { return std::string("https://") + VEZA_HOST + "/app?u=%2Femployee-dashboard"; }

  // Starts the shell and waits until the dashboard's page script has run in the tab shell.
  void start_on_dashboard() {
    start();
    ASSERT_TRUE(op_with("bridge.call", {{"cmd", "talven_set_badge"}, {"url", dashboard_url()}}))
        << "the dashboard's page script did not call the shell";
  }

 private:
  int probes_ = 0;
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

TEST_F(ChromiumShellThreaded, TheAssetOriginServesTheEmbeddedStartPage) {
  server->page("/app", 200, "Dashboard", "<h1>Dashboard</h1>");
  start_on_dashboard();
  (void)app().window("main")->eval("location.href = 'https://shell.localhost/'");
  // The start page is what the context holds: it sends the window on to the dashboard.
  ASSERT_TRUE(plat::sim::wait_until([&] { return server->seen("/employee-dashboard").size() >= 2; },
                                    std::chrono::seconds(30)));
}

}  // namespace
