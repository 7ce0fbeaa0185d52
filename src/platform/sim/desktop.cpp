// The simulated desktop's world, its operation record and its clock.
#include "platform/sim/core.hpp"
#include "platform/sim/sim.hpp"
#include "platform/system.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <thread>

namespace plat::detail {

Desktop& desktop() {
  static Desktop* d = [] {
    auto* made = new Desktop();  // lives for the process: threads may outlive main's scope
    made->reset_world();
    return made;
  }();
  return *d;
}

std::shared_ptr<Core> running_app() {
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  return d.app;
}

void Desktop::reset_world() {
  monitors = {Monitor{"\\\\.\\DISPLAY1", {0, 0}, {1920, 1080}, 1.0}};
  adapters = {DisplayAdapter{{DisplayOutput{"\\\\.\\DISPLAY1", true, Rect{0, 0, 1920, 1080}}}}};
  adapters_error.reset();
  natives.clear();
  next_hwnd = 0x10000;
  last_input = 0;
  tick = 0;
  tick_follows_clock = true;
  keys.clear();
  metrics = {{kSmCxIcon, 32}, {kSmCyIcon, 32}};
  folders.clear();
  exe.reset();
  args.reset();
  autostart_enabled = false;
  autostart_args.clear();
  icon_resource = true;
  icon_override_size.reset();
  second_instance_running = false;
  ca_file.clear();
  connect_to.clear();
  download_limits = {};
  download_max_time.reset();
  webview = {};  // a kept browser stays for the next start that chooses it again
  toasts.clear();
  toasts_shown = 0;
  failures.clear();
}

namespace {

bool matches(const Json& op, const Desktop::Failure& f) {
  if (op.value("op", "") != f.op) return false;
  if (f.match.is_object()) {
    for (auto& [k, v] : f.match.items()) {
      if (!op.contains(k) || op[k] != v) return false;
    }
  }
  return true;
}

void emit(Desktop& d, const Json& op, std::unique_lock<std::mutex>& lock) {
  if (d.keep_log) d.log.push_back(op);
  auto listeners = d.listeners;
  lock.unlock();
  for (auto& l : listeners) l(op);
}

}  // namespace

std::optional<std::string> take_failure(const Json& op) {
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  for (auto it = d.failures.begin(); it != d.failures.end(); ++it) {
    if (!matches(op, *it)) continue;
    std::string error = it->error;
    if (--it->times <= 0) d.failures.erase(it);
    return error;
  }
  return std::nullopt;
}

Status record(Json op) {
  if (auto error = take_failure(op)) {
    op["error"] = *error;
    note(op);
    return Status::fail(*error);
  }
  note(std::move(op));
  return {};
}

void note(Json op) {
  auto& d = desktop();
  std::unique_lock lock(d.mu);
  emit(d, op, lock);
}

uint64_t fnv1a64(std::span<const uint8_t> bytes) {
  uint64_t h = 0xcbf29ce484222325ull;  // 14695981039346656037
  for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

Json image_summary(const std::optional<Image>& image) {
  if (!image) return nullptr;
  // A short fingerprint keeps the record readable while telling images apart.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(fnv1a64(image->rgba)));
  return Json{{"width", image->width}, {"height", image->height}, {"hash", buf}};
}

}  // namespace plat::detail

namespace plat {

using detail::desktop;

int64_t now_unix_ms() {
  auto& d = desktop();
  {
    std::lock_guard lock(d.mu);
    if (d.virtual_clock) return d.clock_ms;
  }
  using namespace std::chrono;
  auto t = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return t < 0 ? 0 : t;
}

namespace {

// Marks the calling thread as woken by the virtual clock until it sleeps
// again or ends; the thread-local's destructor covers the end.
struct WokenMark {
  bool on = false;
  void set(detail::Desktop& d) {
    on = true;
    ++d.awake;
  }
  void clear(detail::Desktop& d) {
    if (!on) return;
    on = false;
    --d.awake;
    d.clock_cv.notify_all();
  }
  ~WokenMark() {
    if (!on) return;
    auto& d = desktop();
    std::lock_guard lock(d.mu);
    clear(d);
  }
};
thread_local WokenMark woken;

}  // namespace

void sleep_ms(uint64_t ms) {
  auto& d = desktop();
  std::unique_lock lock(d.mu);
  woken.clear(d);
  if (!d.virtual_clock) {
    // Until the virtual clock is switched on: a sleep that began before
    // (the update loop's first, which starts while the shell starts, before
    // the console reads its first line) then goes on there, for its whole
    // length from the switch, so that `advance` governs it too.
    // A sleeper of a desktop that a test has reset since (a thread of its
    // last shell) stays on the real clock, out of the next test's count.
    constexpr uint64_t kCentury = 100ull * 365 * 24 * 3600 * 1000;  // no overflow of the steady clock
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::min(ms, kCentury));
    const uint64_t world = d.world_epoch;
    ++d.real_sleepers;
    const bool woke = d.clock_cv.wait_until(lock, until, [&] { return d.virtual_clock || d.world_epoch != world; });
    --d.real_sleepers;
    d.clock_cv.notify_all();
    if (!woke) return;
    if (d.world_epoch != world) {
      lock.unlock();
      std::this_thread::sleep_until(until);
      return;
    }
  }
  const int64_t until = d.clock_ms + static_cast<int64_t>(ms);
  const uint64_t epoch = d.clock_epoch;
  auto it = d.deadlines.insert(until);
  ++d.sleepers;
  ++d.sleeping_for[ms];
  d.clock_cv.notify_all();
  d.clock_cv.wait(lock, [&] { return !d.virtual_clock || d.clock_epoch != epoch || d.clock_ms >= until; });
  d.deadlines.erase(it);
  --d.sleepers;
  if (--d.sleeping_for[ms] == 0) d.sleeping_for.erase(ms);
  if (d.virtual_clock && d.clock_epoch == epoch) woken.set(d);
  d.clock_cv.notify_all();
}

uint64_t monotonic_ms() {
  auto& d = desktop();
  {
    std::lock_guard lock(d.mu);
    if (d.virtual_clock) return static_cast<uint64_t>(d.clock_ms);
  }
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

[[noreturn]] void fatal(const std::string& message) {
  std::fflush(stdout);
  std::cerr << message << std::endl;
  std::_Exit(101);
}

}  // namespace plat

namespace plat::sim {

using detail::desktop;

namespace {

// Wakes every sleeper on the clock and waits until they have left it, so
// that none of them is counted by the next test.
void wake_all_sleepers(detail::Desktop& d, std::unique_lock<std::mutex>& lock) {
  ++d.clock_epoch;
  d.clock_cv.notify_all();
  d.clock_cv.wait_for(lock, std::chrono::seconds(10), [&] { return d.sleepers == 0; });
}

}  // namespace

void reset() {
  auto& d = desktop();
  std::unique_lock lock(d.mu);
  ++d.world_epoch;
  d.console = false;
  d.keep_log = true;
  d.log.clear();
  d.listeners.clear();
  d.reset_world();
  d.virtual_clock = false;
  d.clock_ms = 0;
  wake_all_sleepers(d, lock);
  d.app.reset();
}

bool console_mode() {
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  return d.console;
}

std::vector<Json> ops() {
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  return d.log;
}

void clear_ops() {
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  d.log.clear();
}

std::vector<Json> ops_named(const std::string& name) {
  std::vector<Json> out;
  for (auto& op : ops())
    if (op.value("op", "") == name) out.push_back(op);
  return out;
}

void on_op(std::function<void(const Json&)> listener) {
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  d.listeners.push_back(std::move(listener));
}

void use_virtual_clock(int64_t start_unix_ms) {
  auto& d = desktop();
  std::unique_lock lock(d.mu);
  wake_all_sleepers(d, lock);
  d.virtual_clock = true;
  d.clock_ms = start_unix_ms;
  // Every sleeper of the real clock has its deadline on this one before the
  // next event can advance it.
  d.clock_cv.notify_all();
  d.clock_cv.wait_for(lock, std::chrono::seconds(10), [&] { return d.real_sleepers == 0; });
}

void advance(int64_t ms) {
  auto& d = desktop();
  std::unique_lock lock(d.mu);
  // Jump from deadline to deadline, so that each sleeper wakes at its own
  // time and can do its work (and sleep again) before the clock moves on.
  // Past kMaxAdvanceSteps the clock goes straight to the end, where every
  // sleep that ended on the way wakes once, as on a machine back from
  // suspension: a loop far behind the clock runs once, not once per missed
  // period, and a long advance ends in bounded time.
  const int64_t target = ms > std::numeric_limits<int64_t>::max() - d.clock_ms ? std::numeric_limits<int64_t>::max()
                                                                               : d.clock_ms + ms;
  for (int step = 0;; ++step) {
    int64_t next = target;
    if (step < kMaxAdvanceSteps && !d.deadlines.empty() && *d.deadlines.begin() < next) next = *d.deadlines.begin();
    if (next > d.clock_ms) {
      if (d.tick_follows_clock) d.tick += static_cast<uint32_t>(next - d.clock_ms);
      d.clock_ms = next;
    }
    d.clock_cv.notify_all();
    // Wait for the woken sleepers to finish what they do before they sleep
    // again or end; a thread that blocks elsewhere is given up on in time.
    d.clock_cv.wait_for(lock, std::chrono::seconds(10), [&] {
      return (d.deadlines.empty() || *d.deadlines.begin() > d.clock_ms) && d.awake == 0;
    });
    if (d.clock_ms >= target && (d.deadlines.empty() || *d.deadlines.begin() > target)) break;
  }
}

int sleepers() {
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  return d.sleepers;
}

int sleepers(uint64_t ms) {
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  auto it = d.sleeping_for.find(ms);
  return it == d.sleeping_for.end() ? 0 : it->second;
}

}  // namespace plat::sim
