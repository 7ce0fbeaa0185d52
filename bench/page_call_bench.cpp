// One page call's round trip in real Chromium (headless, /usr/bin/chromium)
// against the transport's own floor, in the same run:
//   floor:     a bare DevTools binding, answered by Runtime.evaluate from a
//              minimal client, the page posting again at once;
//   page call: the web view's bridge and engine, the call answered at once
//              by the handler, the page calling again once its promise settles.
// One iteration is one answer sent and the next post received. The third
// benchmark takes one of each in turns and gives their ratio; on a busy
// machine run with --benchmark_enable_random_interleaving=true.
//
// The floods: a trusted page in a window of its own browser calls once at a
// time, 30 ms after each answer, while a frame of another site in it floods
// for ten seconds: ten calls a second of an array of 500,000 zeros (1 MB
// each), or forty, or console.log('m', k, {a: k}) 2,000 times a turn of its
// event loop. They give the trusted page's worst answer, and the CPU time of the
// shell's side (this process) against the browser's whole tree over the
// flood's middle eight seconds.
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
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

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

// Every process's parent and CPU seconds (utime + stime), from /proc.
struct Processes {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, double> cpu;
};

Processes processes() {
  Processes out;
  static const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 > stat.size()) continue;
    // After the name: state, ppid, then nine more fields up to utime and stime.
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    long ppid = 0;
    unsigned long skip = 0, utime = 0, stime = 0;
    fields >> state >> ppid;
    for (int i = 0; i < 9; ++i) fields >> skip;
    fields >> utime >> stime;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    out.parent[pid] = static_cast<pid_t>(ppid);
    out.cpu[pid] = static_cast<double>(utime + stime) / tick;
  }
  return out;
}

// CPU seconds of each process of the tree under `root`, itself included.
std::map<pid_t, double> tree_cpu(pid_t root) {
  const Processes all = processes();
  std::set<pid_t> in_tree = {root};
  for (bool grew = true; grew;) {
    grew = false;
    for (auto& [pid, ppid] : all.parent)
      if (!in_tree.contains(pid) && in_tree.contains(ppid)) grew = in_tree.insert(pid).second || grew;
  }
  std::map<pid_t, double> out;
  for (pid_t pid : in_tree)
    if (all.cpu.contains(pid)) out[pid] = all.cpu.at(pid);
  return out;
}

// What a tree used between two samples; a process that ended meanwhile is not counted.
double cpu_between(const std::map<pid_t, double>& from, const std::map<pid_t, double>& to) {
  double sum = 0;
  for (auto& [pid, seconds] : to) {
    auto before = from.find(pid);
    sum += seconds - (before == from.end() ? 0.0 : before->second);
  }
  return sum;
}

std::set<pid_t> own_children() {
  std::set<pid_t> out;
  for (auto& [pid, ppid] : processes().parent)
    if (ppid == ::getpid()) out.insert(pid);
  return out;
}

constexpr int kFloodSeconds = 10;

// The trusted page at /KIND (over http, so that the frame over https is
// another site with a renderer of its own) and the floods.
std::optional<plat::Asset> flood_asset(std::string_view path) {
  const std::string seconds = std::to_string(kFloodSeconds);
  if (path == "/flood-array" || path == "/flood-array40")
    return plat::Asset{"<script>var a=new Array(500000).fill(0),end=performance.now()+" + seconds + "e3;"
                       "__SHELL_IPC__.invoke('flood-start');var t=setInterval(function(){"
                       "if(performance.now()>end){clearInterval(t);__SHELL_IPC__.invoke('flood-end');return;}"
                       "__SHELL_IPC__.invoke('flood',{a:a}).catch(function(){});}," +
                           std::string(path == "/flood-array" ? "100" : "25") + ");</script>",
                       "text/html"};
  if (path == "/flood-console")
    return plat::Asset{"<script>var k=0,end=performance.now()+" + seconds + "e3;__SHELL_IPC__.invoke('flood-start');"
                       "(function tick(){for(var i=0;i<2000;i++){console.log('m',k,{a:k});k++;}"
                       "if(performance.now()<end)setTimeout(tick,0);else __SHELL_IPC__.invoke('flood-end');})();"
                       "</script>",
                       "text/html"};
  const std::string kind(path.substr(1));
  return plat::Asset{"<script>var last=0;function go(){var t=performance.now();"
                     "function done(){last=performance.now()-t;setTimeout(go,30);}"
                     "__SHELL_IPC__.invoke('trusted',{last:last}).then(done,done);}go();</script>"
                     "<iframe src=\"https://shell.localhost/flood-" + kind + "\"></iframe>",
                     "text/html"};
}

struct FloodRun {
  fs::path profile = fresh_profile("veza-bench-flood");
  std::shared_ptr<plat::webview::Engine> engine;
  std::unique_ptr<plat::webview::View> view;
  pid_t browser = -1;
  std::string error;

  std::mutex mu;
  std::condition_variable cv;
  bool started = false, ended = false, counting = false;
  double worst_ms = 0;
  long answered = 0, after_end = 0;

  explicit FloodRun(const std::string& kind) {
    plat::webview::Config config;
    config.engine = "chromium";
    config.browser = kBrowser;
    config.profile = profile;
    const std::set<pid_t> before = own_children();
    auto e = plat::webview::make_chromium_engine(config, {});
    if (!e) {
      error = e.error();
      return;
    }
    engine = *e;
    for (pid_t pid : own_children())
      if (!before.contains(pid)) browser = pid;
    plat::webview::ViewSetup setup;
    setup.label = "main";
    setup.url = "http://shell.localhost/" + kind;
    setup.size = {800, 600};
    setup.assets = flood_asset;
    plat::webview::Events events;
    events.call = [this](plat::IpcCall call) { take(std::move(call)); };
    auto v = engine->create(setup, std::move(events));
    if (!v) {
      error = v.error();
      return;
    }
    view = std::move(*v);
  }
  ~FloodRun() {
    view.reset();
    if (engine) engine->shutdown();
    std::error_code ec;
    fs::remove_all(profile, ec);
  }

  // Answered at once, as the shell answers its inline commands; the frame's
  // calls are refused, as the permission check refuses another site's.
  void take(plat::IpcCall call) {
    {
      std::lock_guard lock(mu);
      if (call.cmd == "trusted") {
        const plat::Json* last = call.payload.json.is_object() && call.payload.json.contains("last")
                                     ? &call.payload.json["last"]
                                     : nullptr;
        if (counting && last && last->is_number()) {
          worst_ms = std::max(worst_ms, last->get<double>());
          ++answered;
        }
        if (ended) ++after_end;
      } else if (call.cmd == "flood-start") {
        started = true;
      } else if (call.cmd == "flood-end") {
        ended = true;
      }
      cv.notify_all();
    }
    if (call.cmd == "flood") call.reply.reject("flood not allowed by ACL");
    else call.reply.resolve(nullptr);
  }

  // Waits for `what` for up to a minute.
  template <class Pred>
  bool wait(Pred what) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(60), what);
  }
};

void BM_TrustedPageUnderFlood(benchmark::State& state, const std::string& kind) {
  FloodRun run(kind);
  if (!run.error.empty()) return state.SkipWithError(run.error.c_str());
  double shell_cpu = 0, browser_cpu = 0;
  for (auto _ : state) {
    if (!run.wait([&] { return run.started; })) return state.SkipWithError("the flood did not start");
    {
      std::lock_guard lock(run.mu);
      run.counting = true;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto shell0 = tree_cpu(::getpid()), browser0 = tree_cpu(run.browser);
    std::this_thread::sleep_for(std::chrono::seconds(kFloodSeconds - 2));
    const auto shell1 = tree_cpu(::getpid()), browser1 = tree_cpu(run.browser);
    // This process only: the browsers are its children.
    shell_cpu = shell1.at(::getpid()) - shell0.at(::getpid());
    browser_cpu = cpu_between(browser0, browser1);
    // Two answers after the end: the last call of the flood told its time.
    if (!run.wait([&] { return run.ended && run.after_end >= 2; }))
      return state.SkipWithError("the trusted page was not answered after the flood");
  }
  std::lock_guard lock(run.mu);
  state.counters["trusted_worst_ms"] = run.worst_ms;
  state.counters["trusted_answers"] = static_cast<double>(run.answered);
  state.counters["shell_cpu_s"] = shell_cpu;
  state.counters["browser_cpu_s"] = browser_cpu;
  state.counters["shell_pct_of_browser"] = browser_cpu > 0 ? 100 * shell_cpu / browser_cpu : 0;
}

BENCHMARK(BM_TransportFloor)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(12);
BENCHMARK(BM_PageCall)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(12);
BENCHMARK(BM_PageCallOverFloor)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(12);
BENCHMARK_CAPTURE(BM_TrustedPageUnderFlood, array, std::string("array"))
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
// Four times as many: more than a reader that reads the calls itself takes
// in a second on a fast machine, as ten a second were on a slower one.
BENCHMARK_CAPTURE(BM_TrustedPageUnderFlood, array40, std::string("array40"))
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK_CAPTURE(BM_TrustedPageUnderFlood, console, std::string("console"))
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

}  // namespace
