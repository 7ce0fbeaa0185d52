#include "update/update_loop.hpp"

#include "huddle/presence.hpp"
#include "main_window.hpp"
#include "platform/desktop.hpp"
#include "platform/system.hpp"
#include "runtime.hpp"
#include "update/announce.hpp"
#include "update/check.hpp"
#include "update/install.hpp"
#include "update/status.hpp"

#include <optional>

std::atomic<uint32_t> IDLE_TICKS{0};

namespace {

constexpr uint64_t kFirstTickMs = 20'000;
constexpr uint64_t kTickGapMs = 60'000;
constexpr uint64_t kCheckEveryMs = 3'600'000;

// In a call, sharing with the ink overlay, or remote-controlled; the cheaper
// tests are skipped once one holds.
bool user_busy(const plat::App& app) {
  return huddle_open(app, "") || app.window("ink").has_value() || CTRL_ON.load();
}

// Whole seconds since the last input, in wrapping 32-bit ticks; 0 when unknown.
uint32_t idle_seconds() {
  const auto last = plat::last_input_tick();
  if (!last) return 0;
  return static_cast<uint32_t>(plat::tick_count() - *last) / 1000;
}

struct Tick {
  bool first;
  bool call_ended;
  bool away;
  uint32_t idle;
};

// The first rule that holds starts the installation; rule d counts only
// when the earlier ones did not hold.
bool install_now(const Tick& t) {
  if (t.idle >= 180) return true;
  if (t.call_ended && t.idle >= 15) return true;
  if (t.first && t.away) return true;
  if (t.away) return IDLE_TICKS.fetch_add(1) + 1 >= 3;  // a wrap to 0 does not hold
  return false;
}

}  // namespace

void update_loop(plat::App app, bool started_minimised) {
  spawn_thread([app = std::move(app), started_minimised] { update_loop_thread(app, started_minimised); });
}

void update_loop_thread(plat::App app, bool started_minimised) {
  std::optional<uint64_t> last_check;
  bool was_busy = false;
  bool call_ended = false;
  bool first = started_minimised;
  plat::sleep_ms(kFirstTickMs);
  // The thread outlives nothing: it stops with the application.
  while (!app.is_exiting()) {
    const uint64_t now = plat::monotonic_ms();
    if (!last_check || now - *last_check >= kCheckEveryMs) {
      last_check = now;
      (void)update_check_blocking(app);
      update_announce(app);
    }
    const bool ready = upd_snapshot().state == kUpdReady;
    const bool busy = user_busy(app);
    const bool away = !MAIN_SHOWN.load() || MAIN_MIN.load();
    const uint32_t idle = idle_seconds();
    if (was_busy && !busy) call_ended = true;
    was_busy = busy;
    if (ready && !busy && install_now({first, call_ended, away, idle}))
      (void)app.post([app] { (void)update_install(app, true); });
    if (busy || !away) IDLE_TICKS.store(0);
    first = false;
    plat::sleep_ms(kTickGapMs);
  }
}
