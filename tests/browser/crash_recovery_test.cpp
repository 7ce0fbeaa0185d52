// A page whose renderer crashed and a browser that was killed come back:
// the dashboard loads again at its URL and answers a page call, in real
// Chromium. A browser that keeps ending is given up with a message.
#include "chromium_support.hpp"

#include "platform/chromium/engine.hpp"

#include <dirent.h>

#include <fstream>
#include <sstream>

namespace {

using chromium_test::ChromiumTest;
using plat::Json;

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Proc {
  pid_t pid;
  pid_t group;
  bool zombie;          // ended, not yet reaped: gone but for its entry
  std::string cmdline;  // its arguments, NUL-separated
};

std::vector<Proc> processes() {
  std::vector<Proc> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    // Field 5 of stat is the process group; the name in field 2 may hold spaces.
    const std::string stat = read_text(entry.path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    long ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    out.push_back({static_cast<pid_t>(std::stol(name)), static_cast<pid_t>(pgrp), state == "Z",
                   read_text(entry.path() / "cmdline")});
  }
  return out;
}

// The live processes of the browser's group whose command line has `needle`.
std::vector<pid_t> helpers_of(pid_t browser, const std::string& needle) {
  std::vector<pid_t> out;
  for (const Proc& p : processes())
    if (p.group == browser && !p.zombie && p.cmdline.find(needle) != std::string::npos) out.push_back(p.pid);
  return out;
}

class CrashRecoveryThreaded : public ChromiumTest {
 protected:
  static void SetUpTestSuite() { start_suite(); }
  static void TearDownTestSuite() { end_suite(); }

  // The browser of the suite's profile running now (a helper names its --type).
  static pid_t browser_pid() {
    const std::string mine = "--user-data-dir=" + profile->string() + '\0';
    for (const Proc& p : processes())
      if (p.pid == p.group && p.cmdline.find(mine) != std::string::npos &&
          p.cmdline.find("--type=") == std::string::npos)
        return p.pid;
    return -1;
  }
  static size_t count(const std::string& op, const Json& match) {
    size_t n = 0;
    for (auto& j : plat::sim::ops_named(op)) {
      bool all = true;
      for (auto& [k, v] : match.items()) all = all && j.contains(k) && j[k] == v;
      n += all;
    }
    return n;
  }
  // The dashboard is there again: its page script called the shell once more, and it answers.
  void expect_dashboard_back(size_t badges_before) {
    ASSERT_TRUE(plat::sim::wait_until(
        [&] { return count("bridge.call", {{"cmd", "talven_set_badge"}, {"url", dashboard_url()}}) > badges_before; },
        std::chrono::seconds(60)))
        << "the dashboard did not load again";
    EXPECT_EQ(page_value("__SHELL_IPC__.invoke('talven_app_info').then(function(i){return i.version;})"), "1.6.11");
    EXPECT_EQ(page_value("__SHELL_IPC__.metadata.currentWindow.label"), "main");
    EXPECT_TRUE(app().window("main").has_value());
  }
};

TEST_F(CrashRecoveryThreaded, ACrashedRendererIsRecordedAndItsPageLoadedAgainAtItsUrl) {
  server->page("/app", 200, "Dashboard", "<h1>Dashboard</h1>");
  start_on_dashboard();
  const pid_t browser = browser_pid();
  ASSERT_GT(browser, 0);
  const auto renderers = helpers_of(browser, "--type=renderer");
  ASSERT_FALSE(renderers.empty()) << "no renderer of the browser found";
  const size_t badges = count("bridge.call", {{"cmd", "talven_set_badge"}});
  for (pid_t r : renderers) ::kill(r, SIGKILL);
  auto gone = op_with("webview.gone", {{"label", "main"}});
  ASSERT_TRUE(gone) << "the crash was not recorded";
  EXPECT_EQ(gone->value("url", ""), dashboard_url());
  EXPECT_TRUE(gone->value("reloaded", false));
  expect_dashboard_back(badges);
  // The same browser: only the renderer went.
  EXPECT_EQ(browser_pid(), browser);
  EXPECT_EQ(count("browser.exit", Json::object()), 0u);
}

TEST_F(CrashRecoveryThreaded, AKilledBrowserIsStartedAgainWithEachWindowsPageAtItsUrl) {
  server->page("/app", 200, "Dashboard", "<h1>Dashboard</h1>");
  start_on_dashboard();
  const pid_t browser = browser_pid();
  ASSERT_GT(browser, 0);
  const size_t badges = count("bridge.call", {{"cmd", "talven_set_badge"}});
  ::kill(browser, SIGKILL);
  ASSERT_TRUE(op_with("browser.exit", Json::object())) << "the browser's end was not noticed";
  ASSERT_TRUE(op_with("browser.start", Json::object())) << "no browser was started again";
  EXPECT_NE(browser_pid(), browser);
  auto page = op_with("webview.page", {{"label", "main"}, {"url", dashboard_url()}});
  ASSERT_TRUE(page) << "the window's page was not made again";
  expect_dashboard_back(badges);
  // The killed browser's helpers go with it: killed at once, gone a moment later.
  EXPECT_TRUE(plat::sim::wait_until([&] { return helpers_of(browser, "").empty(); }, std::chrono::seconds(10)))
      << helpers_of(browser, "").size() << " helpers of the killed browser are still running";
  // Its runtime folder is its own, in its profile, unless the session had one.
  if (!std::getenv("XDG_RUNTIME_DIR")) {
    const std::string env = read_text("/proc/" + std::to_string(browser_pid()) + "/environ");
    EXPECT_NE(env.find(std::string("XDG_RUNTIME_DIR=") + (*profile / "runtime").string() + '\0'),
              std::string::npos);
  }
}

TEST_F(CrashRecoveryThreaded, ABrowserThatKeepsEndingIsGivenUpWithAMessage) {
  server->page("/app", 200, "Dashboard", "<h1>Dashboard</h1>");
  start_on_dashboard();
  testing::internal::CaptureStderr();
  // Restarts of the earlier tests count too: at most one more than the bound ends it.
  for (size_t i = 0; i <= plat::chromium::kMaxRestarts && plat::sim::ops_named("browser.gave_up").empty(); ++i) {
    const pid_t browser = browser_pid();
    ASSERT_GT(browser, 0);
    ::kill(browser, SIGKILL);
    ASSERT_TRUE(plat::sim::wait_until(
        [&] {
          return plat::sim::ops_named("browser.start").size() > i || !plat::sim::ops_named("browser.gave_up").empty();
        },
        std::chrono::seconds(60)));
  }
  ASSERT_TRUE(op_with("browser.gave_up", Json::object(), std::chrono::seconds(10)));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("the browser of the web views ended 4 times within 5 minutes"), std::string::npos) << err;
  EXPECT_NE(err.find("it is not started again"), std::string::npos) << err;
  // Nothing of the last browser is left running.
  EXPECT_TRUE(plat::sim::wait_until([&] { return browser_pid() < 0; }, std::chrono::seconds(10)));
}

}  // namespace
