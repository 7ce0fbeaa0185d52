// The Chromium engine's DevTools reader against a fake browser on the other
// end of a socket pair: page calls are routed unread, and read in their
// document's turn on the bridge worker; a download is judged by what the
// reader knew when the browser reported it.
#include "devtools/fake_browser.hpp"
#include "platform/chromium/call_event.hpp"
#include "platform/chromium/engine.hpp"
#include "platform/chromium/page_post.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

namespace {

namespace cr = plat::chromium;
using plat::Json;

using devtools_test::FakeBrowser;

// Nanoseconds of CPU that the threads named `name` of this process used so far.
uint64_t thread_cpu_ns(const std::string& name) {
  uint64_t sum = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string got;
    std::getline(comm, got);
    if (got != name) continue;
    std::ifstream stat(task.path() / "schedstat");
    uint64_t ns = 0;
    stat >> ns;
    sum += ns;
  }
  return sum;
}

uint64_t own_cpu_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

std::string call_event(int64_t id, const Json& args) {
  const std::string post = Json{{"id", id}, {"cmd", "talven_app_info"}, {"args", args}, {"key", "k"}}.dump();
  return Json{{"method", "Runtime.bindingCalled"},
              {"params", {{"name", "__shellIpcPost"}, {"payload", post}, {"executionContextId", 1}}},
              {"sessionId", "S"}}
      .dump();
}

class EngineRoutingThreaded : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    browser_ = std::make_unique<FakeBrowser>(fds[1]);
    plat::webview::Config config;
    config.engine = "chromium";
    config.profile = "/dev/null/veza-test";  // never a folder: nothing is written under it
    auto engine = cr::Engine::over(config, nullptr, fds[0], fds[0]);
    ASSERT_TRUE(engine) << engine.error();
    engine_ = *engine;
    plat::webview::ViewSetup setup;
    setup.label = "main";
    plat::webview::Events events;
    events.call = [this](plat::IpcCall call) {
      std::unique_lock lock(mu_);
      calls_.push_back(call.payload.json);
      call_urls_.push_back(call.url);
      cv_.notify_all();
      cv_.wait(lock, [&] { return !hold_calls_; });
      lock.unlock();
      call.reply.resolve(nullptr);
    };
    events.download = [this](plat::DownloadEvent& ev) {
      if (ev.kind != plat::DownloadEvent::Kind::Requested) return true;
      std::unique_lock lock(mu_);
      downloads_.push_back(ev.page);
      cv_.notify_all();
      cv_.wait(lock, [&] { return !hold_downloads_; });
      return false;  // refused: nothing is staged or moved
    };
    auto view = engine_->create(setup, std::move(events));
    ASSERT_TRUE(view) << view.error();
    view_ = std::move(*view);
    browser_->send(Json{{"method", "Runtime.executionContextCreated"},
                        {"params",
                         {{"context",
                           {{"id", 1},
                            {"uniqueId", "u1"},
                            {"origin", "https://shell.localhost"},
                            {"auxData", {{"isDefault", true}, {"frameId", "T"}}}}}}},
                        {"sessionId", "S"}}
                       .dump());
  }
  void TearDown() override {
    release();
    view_.reset();
    if (engine_) engine_->shutdown();
    engine_.reset();
    browser_.reset();
  }

  bool calls_reached(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(120), [&] { return calls_.size() >= n; });
  }
  bool downloads_reached(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return downloads_.size() >= n; });
  }
  void hold(bool calls, bool downloads) {
    std::lock_guard lock(mu_);
    hold_calls_ = calls;
    hold_downloads_ = downloads;
  }
  void release() {
    std::lock_guard lock(mu_);
    hold_calls_ = hold_downloads_ = false;
    cv_.notify_all();
  }
  void navigate(const std::string& url) {
    browser_->send(
        Json{{"method", "Page.frameNavigated"}, {"params", {{"frame", {{"id", "T"}, {"url", url}}}}}, {"sessionId", "S"}}
            .dump());
  }
  void download(const std::string& guid) {
    browser_->send(Json{{"method", "Browser.downloadWillBegin"},
                        {"params", {{"frameId", "T"}, {"guid", guid}, {"url", "https://evil.test/f"}, {"suggestedFilename", "f"}}}}
                       .dump());
  }

  std::unique_ptr<FakeBrowser> browser_;
  std::shared_ptr<cr::Engine> engine_;
  std::unique_ptr<plat::webview::View> view_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Json> calls_;  // the arguments of each call handed on
  std::vector<std::string> call_urls_;
  std::vector<std::string> downloads_;  // the page each download was judged by
  // While set, the handlers hold the bridge worker and the event worker.
  bool hold_calls_ = false, hold_downloads_ = false;
};

// While the bridge worker is held, the reader takes calls whose arguments
// cost tens of milliseconds each to read and goes on to the next event: it
// used a fraction of what reading them would have cost, and they are read
// once the worker is free.
TEST_F(EngineRoutingThreaded, ACallIsNeverReadOnTheReader) {
  hold(true, false);
  browser_->send(call_event(1, Json::object()));
  ASSERT_TRUE(calls_reached(1)) << "the first call did not reach the handler";
  const Json array(std::vector<int>(100000, 0));
  const std::string big = call_event(2, {{"a", array}});

  // What reading one of them costs here, on this thread.
  const uint64_t start = own_cpu_ns();
  const auto token = cr::read_call_event(big);
  ASSERT_TRUE(token);
  const auto text = cr::string_token_text(token->payload);
  ASSERT_TRUE(text && cr::read_post(*text));
  const uint64_t one_read = own_cpu_ns() - start;

  constexpr int kCalls = 6;
  const uint64_t before = thread_cpu_ns("devtools-reader");
  for (int i = 0; i < kCalls; ++i) browser_->send(big);
  // Queued for the event worker behind the calls: a page that a page opened is closed.
  browser_->send(Json{{"method", "Target.targetCreated"},
                      {"params", {{"targetInfo", {{"type", "page"}, {"targetId", "W"}, {"openerId", "T"}}}}}}
                     .dump());
  ASSERT_TRUE(browser_->sent_command("Target.closeTarget", "W")) << "the reader did not get past the calls";
  const uint64_t reader = thread_cpu_ns("devtools-reader") - before;
  EXPECT_LT(reader, kCalls * one_read / 4) << "the reader used " << reader / 1000000 << " ms for " << kCalls
                                           << " calls; reading one costs " << one_read / 1000000 << " ms";
  {
    std::lock_guard lock(mu_);
    EXPECT_EQ(calls_.size(), 1u) << "a call was handed on while the bridge worker was held";
  }
  release();
  ASSERT_TRUE(calls_reached(1 + kCalls));
  std::lock_guard lock(mu_);
  for (int i = 1; i <= kCalls; ++i) EXPECT_EQ(calls_[i]["a"].size(), 100000u);
}

// Calls still waiting for their turn when their window closes are dropped
// unread: none reaches the handler of a window that is gone.
TEST_F(EngineRoutingThreaded, CallsWaitingWhenTheirWindowClosesAreDropped) {
  hold(true, false);
  browser_->send(call_event(1, Json::object()));
  ASSERT_TRUE(calls_reached(1));
  browser_->send(call_event(2, Json::object()));
  // Past the second call on the reader: the marker's effect comes after it.
  browser_->send(Json{{"method", "Target.targetCreated"},
                      {"params", {{"targetInfo", {{"type", "page"}, {"targetId", "W"}, {"openerId", "T"}}}}}}
                     .dump());
  ASSERT_TRUE(browser_->sent_command("Target.closeTarget", "W"));
  view_->close();
  ASSERT_TRUE(browser_->sent_command("Target.closeTarget", "T"));
  release();
  engine_->shutdown();  // runs what the bridge worker still holds
  std::lock_guard lock(mu_);
  EXPECT_EQ(calls_.size(), 1u);
}

// A frame shows another site's page and starts a download while the event
// worker is busy; before the worker gets to it, the frame shows a VEZA page.
// The download is judged by the page the frame showed when it began.
TEST_F(EngineRoutingThreaded, ADownloadIsJudgedByTheDocumentItsFrameShowedWhenItBegan) {
  hold(false, true);
  navigate("https://evil.test/");
  download("a1");
  ASSERT_TRUE(downloads_reached(1)) << "the first download did not reach the handler";
  download("a2");
  navigate("https://veza.test/app");
  // Read after the navigation, on the same reader: once it is in, so is the navigation.
  browser_->send(call_event(1, Json::object()));
  ASSERT_TRUE(calls_reached(1));
  {
    std::lock_guard lock(mu_);
    EXPECT_EQ(call_urls_[0], "https://veza.test/app");
  }
  release();
  ASSERT_TRUE(downloads_reached(2));
  std::lock_guard lock(mu_);
  EXPECT_EQ(downloads_[1], "https://evil.test/");
}

}  // namespace
