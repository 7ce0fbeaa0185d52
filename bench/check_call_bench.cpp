// Cost of the permission check of one page call, the parse of the page's
// URL included.
#include "context/acl.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// The same key goes into each call and is passed to check_call as the expected one, so the calls
// measured never differ from it on the key.
constexpr const char* kKey = "bench-invoke-key";

const ctx::AccessTables& tables() {
  // A function-local static is built once, on the first call, so the table build stays out of the
  // timed loops.
  static const ctx::AccessTables t = ctx::build_access_tables(VEZA_HOST);
  return t;
}

plat::IpcCall page_call(std::string window, std::string cmd) {
  plat::IpcCall c;
  c.invoke_key = kKey;
  c.webview_label = window;
  c.window_label = std::move(window);
  c.url = std::string("https://") + VEZA_HOST + "/employee-dashboard?tab=chat";
  c.cmd = std::move(cmd);
  return c;
}

void run(benchmark::State& state, const plat::IpcCall& call, ctx::CheckOutcome::Kind expected) {
  const auto& t = tables();
  // One untimed check first: a call that gives another outcome is skipped, not timed down the
  // wrong path.
  if (ctx::check_call(t, call, kKey).kind != expected) {
    state.SkipWithError("unexpected outcome");
    return;
  }
  for (auto _ : state) {
    ctx::CheckOutcome out = ctx::check_call(t, call, kKey);
    benchmark::DoNotOptimize(out);
  }
}

void BM_CheckCall_AllowedAppCommand(benchmark::State& state) {
  run(state, page_call("main", "talven_notify"), ctx::CheckOutcome::Kind::Allowed);
}
void BM_CheckCall_AllowedModuleCommand(benchmark::State& state) {
  // Four entries, two of which match.
  run(state, page_call("main", "plugin:window|set_focus"), ctx::CheckOutcome::Kind::Allowed);
}
void BM_CheckCall_Refused(benchmark::State& state) {
  run(state, page_call("main", "plugin:window|hide"), ctx::CheckOutcome::Kind::Refused);
}

BENCHMARK(BM_CheckCall_AllowedAppCommand);
BENCHMARK(BM_CheckCall_AllowedModuleCommand);
BENCHMARK(BM_CheckCall_Refused);

}  // namespace
