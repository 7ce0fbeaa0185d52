// Page calls on the simulated desktop: the part of the command bridge that
// takes a call from a web view and hands it to the permission check.
#include "platform/sim/core.hpp"
#include "platform/sim/members.hpp"
#include "platform/sim/sim.hpp"

namespace plat::sim {

using detail::Core;
using detail::desktop;
using detail::note;
using detail::running_app;

namespace {

#define READ(var, expr)   \
  auto var = (expr);      \
  if (!var) return Error{var.error()}

// The call an "invoke" event describes. Its arguments are checked for depth
// before anything copies them, and taken over from `owned` (the event
// itself) when the caller gave it up.
Result<IpcCall> read_call(const Json& e, Json* owned) {
  Members m(e, "invoke");
  IpcCall c;
  // A key of another type is still a key the page sent, and not the bridge's.
  const Json* key = m.find("key");
  c.invoke_key = !key ? invoke_key() : key->is_string() ? key->get<std::string>() : std::string();
  READ(window, m.text("window", "main"));
  READ(webview, m.opt_text("webview"));
  READ(url, m.text("url"));
  READ(cmd, m.text("cmd"));
  READ(raw, m.opt_text("raw"));
  c.window_label = std::move(*window);
  c.webview_label = webview->value_or(c.window_label);
  c.url = std::move(*url);
  c.cmd = std::move(*cmd);
  if (*raw) {
    c.payload.raw = std::move(**raw);
    c.payload.json = nullptr;
  } else if (const Json* args = m.find("args")) {
    if (json::nested_deeper_than(*args, kMaxArgDepth))
      c.payload.refused = too_deep_arguments();
    else if (owned)
      c.payload.json = std::move((*owned)["args"]);
    else
      c.payload.json = *args;
  }
  return c;
}

#undef READ

Status invoke_call(const Json& call, Json* owned, std::function<void(Json)> done) {
  auto c = read_call(call, owned);
  if (!c) return Status::fail(c.error());
  auto core = running_app();
  if (!core || !core->gate) {
    done(Json{{"ok", false}, {"error", "no application is running"}});
    return {};
  }
  c->reply = Reply([done = std::move(done)](bool ok, Json value) {
    if (value.is_discarded()) done(nullptr);
    else if (ok) done(Json{{"ok", true}, {"value", std::move(value)}});
    else done(Json{{"ok", false}, {"error", std::move(value)}});
  });
  detail::deliver_call(core, std::move(*c));
  return {};
}

}  // namespace

Status invoke_then(const Json& call, std::function<void(Json)> done) { return invoke_call(call, nullptr, std::move(done)); }

Status invoke_then(Json&& call, std::function<void(Json)> done) { return invoke_call(call, &call, std::move(done)); }

std::future<Json> invoke(const Json& call) {
  auto promise = std::make_shared<std::promise<Json>>();
  auto future = promise->get_future();
  auto s = invoke_then(call, [promise](Json answer) { promise->set_value(std::move(answer)); });
  if (!s) promise->set_value(Json{{"error", s.error()}});
  return future;
}

std::optional<Json> invoke_wait(const Json& call, std::chrono::milliseconds timeout) {
  auto f = invoke(call);
  if (f.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  return f.get();
}

}  // namespace plat::sim

namespace plat::detail {

void deliver_call(const std::shared_ptr<Core>& core, IpcCall c) {
  note({{"op", "bridge.call"}, {"window", c.window_label}, {"url", c.url}, {"cmd", c.cmd}});
  const Reply reply = c.reply;
  const std::string cmd = c.cmd;
  try {
    core->gate(core->app(), std::move(c));
  } catch (const std::exception& e) {
    reply.reject(handler_failure(cmd, e.what()));
  } catch (...) {
    reply.reject(handler_failure(cmd, "unknown exception"));
  }
}

}  // namespace plat::detail
