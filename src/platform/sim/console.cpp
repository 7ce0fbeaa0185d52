// The console of the simulated desktop: events arrive as JSON lines on
// standard input, every operation and every reply leaves as one JSON line
// on standard output.
#include "platform/sim/console.hpp"

#include "platform/json_read.hpp"
#include "platform/sim/core.hpp"
#include "platform/sim/sim.hpp"

#include <atomic>
#include <condition_variable>
#include <iostream>

namespace plat {

namespace {

std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

namespace sim {

namespace {

// A line keeps arrays and objects down to one level below the deepest
// arguments the bridge takes (the event is the first level, its "args" the
// second), so that deeper arguments still reach the bridge's refusal.
constexpr size_t kLineLevels = kMaxArgDepth + 2;

// {"reply":id,"ok":true,"value":...} or {"reply":id,"ok":false,"error":"..."}, in this order.
std::string reply_line(const Json& id, const Json& answer) {
  const Json* ok = json::find(answer, "ok");
  const bool good = ok && ok->is_boolean() && ok->get<bool>();
  const Json* body = json::find(answer, good ? "value" : "error");
  static const Json none;
  return "{\"reply\":" + dump(id) + ",\"ok\":" + (good ? "true" : "false") + (good ? ",\"value\":" : ",\"error\":") +
         dump(body ? *body : none) + "}";
}

}  // namespace

struct ConsoleLines::Flight {
  Out out;
  std::mutex mu;
  std::condition_variable cv;
  size_t calls = 0;

  void landed() {
    std::lock_guard lock(mu);
    --calls;
    cv.notify_all();
  }
};

ConsoleLines::ConsoleLines(Out out) : flight_(std::make_shared<Flight>()) { flight_->out = std::move(out); }

void ConsoleLines::handle(std::string_view line) {
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
  auto parsed = json::parse_shallow(line, kLineLevels);
  if (!parsed || !parsed->is_object()) {
    const std::string why = parsed ? json::describe(*parsed) : parsed.error();
    flight_->out(dump({{"error", "not a JSON object: " + why}, {"line", std::string(line)}}));
    return;
  }
  Json& e = *parsed;
  const Json* what = json::find(e, "do");
  const Json event = what ? *what : Json();
  if (event == "invoke") {
    const Json* id_member = json::find(e, "id");
    Json id = id_member ? *id_member : Json();
    {
      std::unique_lock lock(flight_->mu);
      flight_->cv.wait(lock, [&] { return flight_->calls < kMaxCallsInFlight; });
      ++flight_->calls;
    }
    // The answer comes now (inline commands) or later from a task's thread.
    auto flight = flight_;
    auto s = invoke_then(std::move(e), [flight, id](Json answer) {
      if (!answer.is_null()) flight->out(reply_line(id, answer));  // null: dropped by the bridge
      flight->landed();
    });
    if (!s) {
      flight_->landed();
      flight_->out(dump({{"error", s.error()}, {"event", event}}));
    }
    return;
  }
  Json answer = drive(e);
  if (answer.is_null()) return;
  Json out = answer.is_object() ? std::move(answer) : Json{{"value", std::move(answer)}};
  out["event"] = event;
  flight_->out(dump(out));
}

void ConsoleLines::drain() {
  std::unique_lock lock(flight_->mu);
  flight_->cv.wait(lock, [&] { return flight_->calls == 0; });
}

void console_read(std::istream& in, const std::function<void(const std::string&)>& out) {
  ConsoleLines lines(out);
  std::string line;
  while (std::getline(in, line)) lines.handle(line);
  lines.drain();
}

}  // namespace sim

using detail::Core;

namespace {

std::mutex out_mu;
std::atomic<bool> active{false};

void emit_raw(const std::string& line) {
  std::lock_guard lock(out_mu);
  std::cout << line << '\n' << std::flush;
}

// One operation a line, "op" first; the members are written in place,
// never copied.
void emit_op(const Json& op) {
  const Json* name = json::find(op, "op");
  if (!name) return emit_raw(dump(op));
  std::string line = "{\"op\":" + dump(*name);
  for (auto it = op.begin(); it != op.end(); ++it) {
    if (it.key() == "op") continue;
    line += "," + dump(Json(it.key())) + ":" + dump(it.value());
  }
  emit_raw(line + "}");
}

void reader(std::weak_ptr<Core> weak) {
  sim::ConsoleLines lines(emit_raw);
  std::string line;
  while (std::getline(std::cin, line)) lines.handle(line);
  // End of input: let running commands finish, then end with code 0.
  lines.drain();
  if (auto core = weak.lock()) {
    sim::settle();
    core->app().exit(0);
  }
}

}  // namespace

void console_start(const std::shared_ptr<Core>& core) {
  active = true;
  // What was recorded before the loop (services and hooks) goes out first;
  // from here on operations are written out and not kept.
  auto& d = detail::desktop();
  {
    std::lock_guard lock(d.mu);
    for (auto& op : d.log) emit_op(op);
    d.log.clear();
    d.log.shrink_to_fit();
    d.keep_log = false;
    d.listeners.push_back([](const Json& op) {
      if (active) emit_op(op);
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
