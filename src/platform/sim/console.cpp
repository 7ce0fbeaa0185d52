// The console of the simulated desktop: events arrive as JSON lines on
// standard input, every operation and every reply leaves as one JSON line
// on standard output.
#include "platform/sim/core.hpp"
#include "platform/sim/sim.hpp"

#include <atomic>
#include <iostream>

namespace plat {

using detail::Core;

namespace {

std::mutex out_mu;
std::atomic<bool> active{false};

void emit_line(const Json& j) {
  const std::string line = j.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::lock_guard lock(out_mu);
  std::cout << line << '\n' << std::flush;
}

void reader(std::weak_ptr<Core> weak) {
  std::string line;
  std::vector<std::thread> waiters;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    Json e = Json::parse(line, nullptr, false);
    if (e.is_discarded() || !e.is_object()) {
      emit_line({{"error", "not a JSON object"}, {"line", line}});
      continue;
    }
    if (e.value("do", "") == "invoke") {
      Json id = e.contains("id") ? e["id"] : Json(nullptr);
      auto future = std::make_shared<std::future<Json>>(sim::invoke(e));
      // Task commands answer later: wait beside the reader.
      waiters.emplace_back([future, id] {
        Json answer = future->get();
        if (answer.is_null()) return;  // dropped by the bridge
        Json out = {{"reply", id}, {"ok", answer.value("ok", false)}};
        if (out["ok"].get<bool>()) out["value"] = answer.contains("value") ? answer["value"] : Json(nullptr);
        else out["error"] = answer.contains("error") ? answer["error"] : Json("");
        emit_line(out);
      });
      continue;
    }
    Json answer = sim::drive(e);
    if (!answer.is_null()) {
      Json out = answer.is_object() ? answer : Json{{"value", answer}};
      out["event"] = e["do"];
      emit_line(out);
    }
  }
  // End of input: let running commands finish, then end with code 0.
  for (auto& w : waiters) w.join();
  if (auto core = weak.lock()) {
    sim::settle();
    core->app().exit(0);
  }
}

}  // namespace

void console_start(const std::shared_ptr<Core>& core) {
  active = true;
  // What was recorded before the loop (services and hooks) goes out first.
  auto& d = detail::desktop();
  {
    std::lock_guard lock(d.mu);
    for (auto& op : d.log) emit_line(op);
    d.listeners.push_back([](const Json& op) {
      if (active) emit_line(op);
    });
  }
  std::thread(reader, std::weak_ptr<Core>(core)).detach();
}

void console_stop() {
  active = false;
  std::lock_guard lock(out_mu);
  std::cout << std::flush;
}

}  // namespace plat
