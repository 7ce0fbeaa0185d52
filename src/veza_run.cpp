#include "veza_run.hpp"

#include "context/url/url.hpp"
#include "platform/document_origin.hpp"
#include "platform/system.hpp"
#include "platform/webview.hpp"
#include "runtime.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <random>
#include <utility>

namespace {

std::string veza_origin() { return std::string("https://") + VEZA_HOST; }

// Loads main at `back` when it is a VEZA page, else at the dashboard.
void bring_back(const plat::Window& main, const std::string& back) {
  (void)main.navigate(plat::webview::origin_in(back, {veza_origin()}) ? back : dashboard_url());
}

struct Action {
  std::string script;
  std::string back;
  uint64_t until = 0;  // monotonic: waits no longer
  std::string once;    // the same in each of its tries: it runs in one at most
};

// Unique among the actions of this process and of any earlier one whose
// documents the browser may still keep.
std::string once_token() {
  static const uint64_t process = [] {
    std::random_device rd;
    return (static_cast<uint64_t>(rd()) << 32) ^ rd();
  }();
  static std::atomic<uint64_t> count{0};
  char text[34];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(process),
                static_cast<unsigned long long>(++count));
  return text;
}

// The user's actions that found no document in main, in the order they
// came. On the event loop only.
struct MainWaits {
  std::vector<Action> waiting;
  uint64_t documents = 0;  // main's loads finished so far
  bool timer = false;      // a thread wakes the waiting up by their time
};

MainWaits& waits(const plat::App& app) {
  if (!app.try_state<MainWaits>()) app.manage(MainWaits{});
  return *app.try_state<MainWaits>();
}

// Actions tried at one document: should it be another site's, main is
// brought back once.
struct Round {
  bool brought_back = false;
};

void wait_for_document(const plat::App& app, Action action);

void attempt(const plat::App& app, Action action, const std::shared_ptr<Round>& round) {
  auto main = app.window("main");
  if (!main) return;
  const uint64_t seen = waits(app).documents;
  auto outcome = [app, main = *main, action, round, seen](plat::EvalOutcome o) mutable {
    if (o == plat::EvalOutcome::Ran) return;
    if (o == plat::EvalOutcome::Refused) {
      if (round && std::exchange(round->brought_back, true)) return;
      bring_back(main, action.back);
      return;
    }
    // No document: past its time the action is dropped and main goes on
    // with its load; one that came meanwhile is tried at once.
    if (plat::monotonic_ms() >= action.until) return;
    if (waits(app).documents != seen) return attempt(app, std::move(action), nullptr);
    wait_for_document(app, std::move(action));
  };
  (void)main->eval_in(veza_origins(), action.script, std::move(outcome), action.once);
}

void out_of_time(const plat::App& app);

void arm_timer(const plat::App& app, MainWaits& w) {
  if (w.timer || w.waiting.empty()) return;
  w.timer = true;
  uint64_t until = w.waiting.front().until;
  for (const Action& a : w.waiting) until = std::min(until, a.until);
  spawn_thread([app, until] {
    for (uint64_t now = plat::monotonic_ms(); now < until && !app.is_exiting(); now = plat::monotonic_ms())
      plat::sleep_ms(std::min(kWaitSliceMs, until - now));
    (void)app.post([app] { out_of_time(app); });
  });
}

void wait_for_document(const plat::App& app, Action action) {
  MainWaits& w = waits(app);
  if (w.waiting.size() >= kMaxWaitingActions) return;
  w.waiting.push_back(std::move(action));
  arm_timer(app, w);
}

// Those whose time is up are tried once more at what main shows now.
void out_of_time(const plat::App& app) {
  MainWaits& w = waits(app);
  w.timer = false;
  const uint64_t now = plat::monotonic_ms();
  std::vector<Action> due;
  std::erase_if(w.waiting, [&](Action& a) {
    if (a.until > now) return false;
    due.push_back(std::move(a));
    return true;
  });
  arm_timer(app, w);
  auto round = std::make_shared<Round>();
  for (Action& a : due) attempt(app, std::move(a), round);
}

}  // namespace

std::vector<std::string> veza_origins() {
  const std::string asset(plat::webview::kAssetHost);
  return {veza_origin(), "https://" + asset, "http://" + asset};
}

std::string dashboard_url() {
  const std::string text = veza_origin() + "/employee-dashboard";
  auto parsed = url::parse(text);
  if (!parsed) plat::fatal("the dashboard URL " + text + " does not parse: " + parsed.error);
  return parsed.url->href();
}

void run_for_veza(const plat::Window& window, std::string script) {
  (void)window.eval_in(veza_origins(), std::move(script));
}

void run_in_main(const plat::App& app, std::string script, const std::string& back) {
  attempt(app, Action{std::move(script), back, plat::monotonic_ms() + kDocumentWaitMs, once_token()}, nullptr);
}

void main_document_loaded(const plat::App& app) {
  MainWaits& w = waits(app);
  ++w.documents;
  std::vector<Action> waiting = std::exchange(w.waiting, {});
  auto round = std::make_shared<Round>();
  for (Action& a : waiting) attempt(app, std::move(a), round);
}
