// What the end-to-end suites in real Chromium share: the page tests'
// stand-in of the VEZA server (which the browser reaches as VEZA_HOST and,
// as another site, under its own address) and a shell whose windows are
// pages of one browser, one of each per suite.
#pragma once

#include "shell_support.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <random>

extern char** environ;

namespace chromium_test {

using plat::Json;

inline std::string sh(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

inline size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

inline std::string encode(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char b[4];
      std::snprintf(b, sizeof b, "%%%02X", c);
      out += b;
    }
  }
  return out;
}

inline std::string url_decode(const std::string& s) {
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

// One stand-in server: on a free port of 127.0.0.1 unless given one.
struct StandIn {
  pid_t pid = -1;
  std::string origin;  // https://127.0.0.1:PORT, another site than VEZA_HOST
  std::string port;
  std::string spki;    // of its certificate, when over https

  bool start(bool https = true, int at_port = 0) {
    int out[2];
    if (::pipe(out) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const std::string script = std::string(VEZA_SOURCE_DIR) + "/tests/page/server.mjs";
    const std::string port_text = std::to_string(at_port);
    std::vector<const char*> argv = {"node", script.c_str(), "--host", "127.0.0.1", "--port", port_text.c_str()};
    if (https) argv.push_back("--https");
    argv.push_back(nullptr);
    const int rc = ::posix_spawnp(&pid, "node", &fa, nullptr, const_cast<char**>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      pid = -1;
      return false;
    }
    std::string line;
    for (char c; ::read(out[0], &c, 1) == 1 && c != '\n';) line += c;
    ::close(out[0]);
    Json j = Json::parse(line, nullptr, false);
    if (!j.is_object() || !j["origin"].is_string()) {
      stop();  // it could not listen there
      return false;
    }
    origin = j["origin"].get<std::string>();
    port = origin.substr(origin.rfind(':') + 1);
    if (!https) return true;
    if (!j["cert"].is_string()) return false;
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
  void page(const std::string& path, const std::string& body) const { page(path, 200, "Page", body); }
  // Every request seen so far, but the test's own control requests.
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    Json log = Json::parse(get("/__ctl/log"), nullptr, false);
    if (log.is_array())
      for (auto& r : log)
        if (r.is_object() && !r.value("path", "").starts_with("/__ctl/")) out.push_back(r.value("url", ""));
    return out;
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
  // The `v` of every report the pages sent to `path` so far ("/__seen/...?v=").
  std::vector<std::string> reports(const std::string& path) const {
    std::vector<std::string> out;
    for (const std::string& url : seen(path)) {
      const size_t v = url.find("v=");
      out.push_back(v == std::string::npos ? std::string() : url_decode(url.substr(v + 2)));
    }
    return out;
  }
};

// A shell on the Chromium web view against the stand-in. Each suite starts
// its own browser (`start_suite`) and ends it (`end_suite`).
class ChromiumTest : public FreshShellTest {
 protected:
  inline static StandIn* server = nullptr;
  inline static std::filesystem::path* profile = nullptr;
  inline static std::vector<std::string> spki;  // trusted besides the stand-in's

  static void start_suite(std::vector<std::string> more_spki = {}, const std::string& profile_name = "veza-chromium") {
    server = new StandIn;
    ASSERT_TRUE(server->start()) << "the stand-in server did not start";
    spki = std::move(more_spki);
    spki.push_back(server->spki);
    std::random_device rd;
    profile = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                        (profile_name + "-" + std::to_string(rd())));
    // A cold browser start can take longer than the shell fixture waits for a start.
    Json started = plat::sim::drive(webview_choice(true));
    ASSERT_TRUE(started.is_null()) << started.dump();
  }
  static void end_suite() {
    plat::sim::end_webviews();
    if (server) server->stop();
    delete server;
    server = nullptr;
    std::error_code ec;
    if (profile) std::filesystem::remove_all(*profile, ec);
    delete profile;
    profile = nullptr;
  }
  static Json webview_choice(bool start) {
    return {{"do", "webview"},
            {"engine", "chromium"},
            {"host_rules", std::string("MAP ") + VEZA_HOST + " 127.0.0.1:" + server->port},
            {"spki", spki},
            {"profile", profile->string()},
            {"start", start}};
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

  // The reports sent to `path`, once there are at least `n` (bounded wait).
  static std::vector<std::string> reports(const std::string& path, size_t n, std::chrono::milliseconds wait,
                                          const std::function<void()>& meanwhile = {}) {
    std::vector<std::string> got;
    plat::sim::wait_until(
        [&] {
          if (meanwhile) meanwhile();
          got = server->reports(path);
          return got.size() >= n;
        },
        wait);
    return got;
  }

  // Runs `expr` in `window`'s page and returns its text as the page
  // reports it to the stand-in ("(no answer)" when nothing came in time).
  std::string page_value(const std::string& expr, const std::string& window = "main",
                         std::chrono::milliseconds wait = std::chrono::seconds(30)) {
    const std::string tag = "/__seen/value" + std::to_string(++probes_);
    auto w = app().window(window);
    if (!w) return {};
    (void)w->eval("(async function(){var v;try{v=await (" + expr + ");}catch(e){v='threw '+e;}" +
                  "fetch('" + tag + "?v='+encodeURIComponent(String(v)));})()");
    auto got = reports(tag, 1, wait);
    return got.empty() ? std::string("(no answer)") : got.front();
  }

  static std::string veza() { return std::string("https://") + VEZA_HOST; }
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

}  // namespace chromium_test
