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

std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

void emit_raw(const std::string& line) {
  std::lock_guard lock(out_mu);
  std::cout << line << '\n' << std::flush;
}

// One line, with "op" first when the line is an operation.
std::string line_of(const Json& j) {
  if (j.is_object() && j.contains("op") && j.size() > 1) {
    Json rest = j;
    rest.erase("op");
    return "{\"op\":" + dump(j["op"]) + "," + dump(rest).substr(1);
  }
  return dump(j);
}

void emit_line(const Json& j) { emit_raw(line_of(j)); }

// At the end of input the program ends with code 0.
void reader(std::weak_ptr<Core> weak) {
  sim::console_read(std::cin, emit_raw);
  if (auto core = weak.lock()) {
    sim::settle();
    core->app().exit(0);
  }
}

}  // namespace

void sim::console_read(std::istream& in, const std::function<void(const std::string&)>& out) {
  const auto emit_line = [&](const Json& j) { out(line_of(j)); };
  std::string line;
  std::vector<std::thread> waiters;
  while (std::getline(in, line)) {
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
      waiters.emplace_back([future, id, &out] {
        Json answer = future->get();
        if (answer.is_null()) return;  // dropped by the bridge
        // {"reply":id,"ok":true,"value":...} or {"reply":id,"ok":false,"error":"..."}, in this order.
        const bool ok = answer.value("ok", false);
        const Json body = ok ? (answer.contains("value") ? answer["value"] : Json(nullptr))
                             : (answer.contains("error") ? answer["error"] : Json(""));
        out("{\"reply\":" + dump(id) + ",\"ok\":" + (ok ? "true" : "false") + (ok ? ",\"value\":" : ",\"error\":") +
            dump(body) + "}");
      });
      continue;
    }
    Json answer = sim::drive(e);
    if (!answer.is_null()) {
      Json shown = answer.is_object() ? answer : Json{{"value", answer}};
      shown["event"] = e["do"];
      emit_line(shown);
    }
  }
  // End of input: every running command answers first.
  for (auto& w : waiters) w.join();
}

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
