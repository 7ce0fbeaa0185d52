/*
 * Starts one simulated application on a background thread and hands the same App to every later
 * caller. A static mutex serialises callers, and the static Running object asks the app to exit
 * and joins its thread at process exit. The call waits until the simulator reports a running app
 * and settles pending work before returning; aborts if it never starts.
 */
#include "harness/harness.hpp"
#include "platform/sim/sim.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

namespace fuzz {

namespace {

// Ends the application when the process exits, before the desktop it runs on goes.
struct Running {
  std::thread loop;
  ~Running() {
    if (auto app = plat::sim::running()) app->exit(0);
    if (loop.joinable()) loop.join();
  }
};

}  // namespace

plat::App sim_app(std::function<plat::Status(const plat::App&)> setup, plat::CallGate gate) {
  static std::mutex mu;
  static Running running;
  std::lock_guard lock(mu);
  // Once an app runs, a later caller's setup and gate are ignored.
  if (auto app = plat::sim::running()) return *app;
  // Not the console: that would read standard input.
  plat::sim::reset();
  if (!setup) setup = [](const plat::App&) { return plat::Status(); };
  // By default each call is dispatched, and an unknown command is rejected with its name.
  if (!gate) gate = [](const plat::App& app, plat::IpcCall&& call) {
    if (!app.dispatch(call)) call.reply.reject("Command " + call.cmd + " not found");
  };
  running.loop = std::thread([setup = std::move(setup), gate = std::move(gate)] {
    plat::Builder builder;
    builder.setup(setup);
    auto result = builder.run(gate);
    if (!result) {
      std::fprintf(stderr, "the fuzz application did not run: %s\n", result.error().c_str());
      std::abort();
    }
  });
  if (!plat::sim::wait_until([] { return plat::sim::running().has_value(); })) {
    std::fputs("the fuzz application did not start\n", stderr);
    std::abort();
  }
  plat::sim::settle();
  return *plat::sim::running();
}

}  // namespace fuzz
