// One page call's round trip in real Chromium (headless, /usr/bin/chromium)
// against the transport's own floor, in the same run:
//   floor:     a bare DevTools binding, answered by Runtime.evaluate from a
//              minimal client, the page posting again at once;
//   page call: the web view's bridge and engine, the call answered at once
//              by the handler, the page calling again once its promise settles.
// One iteration is one answer sent and the next post received. The third
// benchmark takes one of each in turns and gives their ratio; on a busy
// machine run with --benchmark_enable_random_interleaving=true.
#include "platform/bridge.hpp"
#include "platform/chromium/browser_process.hpp"
#include "platform/chromium/devtools.hpp"
#include "platform/webview.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>

namespace {

using plat::Json;
namespace fs = std::filesystem;

constexpr const char* kBrowser = "/usr/bin/chromium";

fs::path fresh_profile(const char* name) {
  std::random_device rd;
  return fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(rd()));
}

// What the bench thread waits for: the next arrival from the browser side.
template <class T>
class Arrivals {
 public:
  void push(T v) {
    std::lock_guard lock(mu_);
    items_.push_back(std::move(v));
    cv_.notify_one();
  }
  std::optional<T> next() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::seconds(20), [&] { return !items_.empty(); })) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    return v;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;
};

// The floor: the browser started with the web view's flags, one page, one binding.
struct Floor {
  plat::chromium::BrowserProcess proc;
  fs::path profile = fresh_profile("veza-bench-floor");
  std::unique_ptr<plat::devtools::Client> client;
  std::string session;
  std::string context;  // the page's uniqueId
  Arrivals<int> posts;
  std::string error;
  std::mutex mu;
  std::condition_variable cv;

  Floor() { error = setup(); }
  std::string setup() {
    std::vector<std::string> args = {"--remote-debugging-pipe", "--user-data-dir=" + profile.string(),
                                     "--no-first-run", "--no-default-browser-check", "--disable-background-networking",
                                     "--disable-component-update", "--disable-default-apps", "--disable-sync",
                                     "--password-store=basic", "--disable-gpu", "--headless"};
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    args.push_back("about:blank");
    auto p = plat::chromium::spawn_browser(kBrowser, args);
    if (!p) return p.error();
    proc = *p;
    client = std::make_unique<plat::devtools::Client>(proc.from_browser, proc.to_browser,
                                                      [this](const plat::devtools::Event& e) {
                                                        if (e.method == "Runtime.bindingCalled") {
                                                          posts.push(1);
                                                        } else if (e.method == "Runtime.executionContextCreated") {
                                                          std::lock_guard lock(mu);
                                                          context = e.params["context"].value("uniqueId", "");
                                                          cv.notify_all();
                                                        }
                                                      });
    auto& c = *client;
    if (!c.call("Browser.getVersion", Json::object(), "", std::chrono::seconds(60))) return "no browser";
    auto target = c.call("Target.createTarget", {{"url", "about:blank"}});
    if (!target) return target.error();
    auto attached = c.call("Target.attachToTarget", {{"targetId", (*target)["targetId"]}, {"flatten", true}});
    if (!attached) return attached.error();
    session = (*attached)["sessionId"].get<std::string>();
    c.call("Runtime.addBinding", {{"name", "__floorPost"}}, session);
    c.call("Runtime.enable", Json::object(), session);
    {
      std::unique_lock lock(mu);
      if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return !context.empty(); })) return "no context";
    }
    auto r = c.call("Runtime.evaluate",
                    {{"expression", "window.__floorReply=function(id){__floorPost('{\"id\":'+(id+1)+'}')};"
                                    "__floorPost('{\"id\":0}')"},
                     {"uniqueContextId", context}},
                    session);
    return r ? std::string() : r.error();
  }
  ~Floor() {
    if (client) {
      (void)client->call("Browser.close", Json::object(), "", std::chrono::seconds(5));
      client->close();
    }
    if (proc.pid > 0) plat::chromium::end_browser(proc.pid, std::chrono::seconds(5), profile);
    std::error_code ec;
    fs::remove_all(profile, ec);
  }
};

// The web view as the shell uses it, its page served from the asset origin.
struct Engine {
  fs::path profile = fresh_profile("veza-bench-engine");
  std::shared_ptr<plat::webview::Engine> engine;
  std::unique_ptr<plat::webview::View> view;
  Arrivals<plat::Reply> calls;
  std::string error;

  Engine() {
    plat::webview::Config config;
    config.engine = "chromium";
    config.browser = kBrowser;
    config.profile = profile;
    auto e = plat::webview::make_chromium_engine(config, {});
    if (!e) {
      error = e.error();
      return;
    }
    engine = *e;
    plat::webview::ViewSetup setup;
    setup.label = "main";
    setup.url = "https://shell.localhost/";
    setup.size = {800, 600};
    setup.assets = [](std::string_view) -> std::optional<plat::Asset> {
      return plat::Asset{"<script>function go(){__SHELL_IPC__.invoke('ping',{n:1}).then(go,go)}go()</script>",
                         "text/html"};
    };
    plat::webview::Events events;
    events.call = [this](plat::IpcCall call) { calls.push(call.reply); };
    auto v = engine->create(setup, std::move(events));
    if (!v) {
      error = v.error();
      return;
    }
    view = std::move(*v);
  }
  ~Engine() {
    view.reset();
    if (engine) engine->shutdown();
    std::error_code ec;
    fs::remove_all(profile, ec);
  }
};

Floor& floor_run() {
  static Floor floor;
  return floor;
}

Engine& engine_run() {
  static Engine engine;
  return engine;
}

// One round trip of each kind: the page's waiting post answered, the next one received.
bool floor_round_trip(Floor& f, int id) {
  f.client->send("Runtime.evaluate",
                 {{"expression", "__floorReply(" + std::to_string(id) + ")"}, {"uniqueContextId", f.context}}, f.session);
  return f.posts.next().has_value();
}

bool page_round_trip(Engine& e, std::optional<plat::Reply>& call) {
  call->resolve(nullptr);
  call = e.calls.next();
  return call.has_value();
}

// Both pages hold one post waiting for its answer between benchmarks: the
// floor's first post is taken once, the page's at every start (each
// benchmark answers the last one as it ends).
bool ready(benchmark::State& state, Floor& f, Engine& e, std::optional<plat::Reply>& call) {
  static bool floor_posted = false;
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str()), false;
  if (!e.error.empty()) return state.SkipWithError(e.error.c_str()), false;
  if (!floor_posted && !(floor_posted = f.posts.next().has_value())) return state.SkipWithError("no post"), false;
  call = e.calls.next();
  if (!call) return state.SkipWithError("no call"), false;
  return true;
}

void BM_TransportFloor(benchmark::State& state) {
  Floor& f = floor_run();
  Engine& e = engine_run();
  std::optional<plat::Reply> call;
  if (!ready(state, f, e, call)) return;
  int id = 0;
  for (auto _ : state)
    if (!floor_round_trip(f, id++)) return state.SkipWithError("the page did not post again");
  call->resolve(nullptr);
}

void BM_PageCall(benchmark::State& state) {
  Floor& f = floor_run();
  Engine& e = engine_run();
  std::optional<plat::Reply> call;
  if (!ready(state, f, e, call)) return;
  for (auto _ : state)
    if (!page_round_trip(e, call)) return state.SkipWithError("the page did not call again");
  call->resolve(nullptr);
}

// The two in turns, so that a busy machine weighs on both alike: the
// counters are each one's mean round trip in this run and their ratio.
void BM_PageCallOverFloor(benchmark::State& state) {
  Floor& f = floor_run();
  Engine& e = engine_run();
  std::optional<plat::Reply> call;
  if (!ready(state, f, e, call)) return;
  using clock = std::chrono::steady_clock;
  clock::duration floor_time{}, page_time{};
  int id = 0;
  for (auto _ : state) {
    const auto t0 = clock::now();
    if (!floor_round_trip(f, id++)) return state.SkipWithError("the page did not post again");
    const auto t1 = clock::now();
    if (!page_round_trip(e, call)) return state.SkipWithError("the page did not call again");
    floor_time += t1 - t0;
    page_time += clock::now() - t1;
  }
  call->resolve(nullptr);
  const double n = static_cast<double>(state.iterations());
  const double floor_us = std::chrono::duration<double, std::micro>(floor_time).count() / n;
  const double page_us = std::chrono::duration<double, std::micro>(page_time).count() / n;
  state.counters["floor_us"] = floor_us;
  state.counters["page_call_us"] = page_us;
  state.counters["ratio"] = page_us / floor_us;
}

BENCHMARK(BM_TransportFloor)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(12);
BENCHMARK(BM_PageCall)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(12);
BENCHMARK(BM_PageCallOverFloor)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(12);

}  // namespace
