/*
 * Routes page commands by name through a table whose entries read their arguments from the call
 * and pass them to one CommandHandlers function pointer. Inline commands run and answer on the
 * calling thread; task commands move the call into a spawned task that answers when its handler
 * returns or throws. run_command runs either kind synchronously with caller-supplied handlers and
 * returns the answer, while dispatch_command uses the default handlers and replies through the
 * call.
 */
#include "dispatch.hpp"

#include "args.hpp"
#include "hooks.hpp"
#include "runtime.hpp"

#include <cstring>

namespace {

using plat::Error;
using plat::IpcCall;
using plat::Json;
using Answer = plat::Result<Json>;

// Stops a command at its first argument that cannot be read.
#define READ_ARG(var, expr)                 \
  auto var = (expr);                        \
  if (!var) return Error{var.error()}

// Lifts a handler's text result into a JSON string and passes its error on unchanged.
Answer text_result(const plat::Result<std::string>& r) {
  if (!r) return Error{r.error()};
  return Json(*r);
}

// ---- inline commands: only their arguments can fail ----

Answer close_window(const CommandHandlers& h, const plat::App& app, const IpcCall& call) {
  READ_ARG(window, arg_window(app, call));
  h.close_window(app, *window);
  // Inline handlers return nothing, so the page gets null once the handler returns.
  return Json(nullptr);
}

Answer timer_state(const CommandHandlers& h, const plat::App& app, const IpcCall& call) {
  READ_ARG(state, arg_text(call, "state"));
  h.timer_state(app, *state);
  return Json(nullptr);
}

Answer notify(const CommandHandlers& h, const plat::App& app, const IpcCall& call) {
  READ_ARG(title, arg_text(call, "title"));
  READ_ARG(body, arg_text(call, "body"));
  // READ_ARG returns at the first unreadable argument, so a bad title is reported even when body
  // is bad too.
  READ_ARG(url, arg_opt_text(call, "url"));
  READ_ARG(kind, arg_opt_text(call, "kind"));
  READ_ARG(icon, arg_opt_text(call, "icon"));
  h.notify(app, *title, *body, *url, *kind, *icon);
  return Json(nullptr);
}

Answer open_downloads(const CommandHandlers& h, const plat::App& app, const IpcCall&) {
  h.open_downloads(app);
  return Json(nullptr);
}

Answer set_badge(const CommandHandlers& h, const plat::App& app, const IpcCall& call) {
  READ_ARG(count, arg_u32(call, "count"));
  h.set_badge(app, *count);
  return Json(nullptr);
}

Answer remote_input(const CommandHandlers& h, const plat::App& app, const IpcCall& call) {
  READ_ARG(ev, arg_value(call, "ev"));
  // ev is dereferenced twice: once for the Result and once for what it holds.
  h.remote_input(app, **ev);
  return Json(nullptr);
}

Answer app_info(const CommandHandlers& h, const plat::App& app, const IpcCall&) {
  return app_info_json(h.app_info(app));
}

// ---- task commands: their handlers can fail too ----

Answer open_huddle(const CommandHandlers& h, const plat::App& app, const IpcCall& call) {
  READ_ARG(url, arg_text(call, "url"));
  READ_ARG(title, arg_opt_text(call, "title"));
  return text_result(h.open_huddle(app, *url, *title));
}

Answer ink_overlay(const CommandHandlers& h, const plat::App& app, const IpcCall& call) {
  READ_ARG(window, arg_window(app, call));
  READ_ARG(show, arg_bool(call, "show"));
  READ_ARG(width, arg_opt_u32(call, "width"));
  READ_ARG(height, arg_opt_u32(call, "height"));
  READ_ARG(label, arg_opt_text(call, "label"));
  return text_result(h.ink_overlay(app, *window, *show, *width, *height, *label));
}

Answer remote_control(const CommandHandlers& h, const plat::App& app, const IpcCall& call) {
  READ_ARG(window, arg_window(app, call));
  READ_ARG(action, arg_text(call, "action"));
  READ_ARG(by, arg_opt_text(call, "by"));
  READ_ARG(width, arg_opt_u32(call, "width"));
  READ_ARG(height, arg_opt_u32(call, "height"));
  return text_result(h.remote_control(app, *window, *action, *by, *width, *height));
}

Answer update(const CommandHandlers& h, const plat::App& app, const IpcCall& call) {
  READ_ARG(action, arg_text(call, "action"));
  auto info = h.update(app, *action);
  // update answers with the app info JSON rather than text, so it unwraps its result itself
  // instead of using text_result.
  if (!info) return Error{info.error()};
  return app_info_json(*info);
}

#undef READ_ARG

enum class Mode { Inline, Task };

struct Command {
  std::string_view name;
  Mode mode;
  Answer (*run)(const CommandHandlers&, const plat::App&, const IpcCall&);
};

// Entry i takes kCommandNames[i], so this table and the name array must keep the same order;
// find_command tests entries in this order.
constexpr Command kCommands[] = {
    {kCommandNames[0], Mode::Inline, close_window},  {kCommandNames[1], Mode::Inline, timer_state},
    {kCommandNames[2], Mode::Inline, notify},        {kCommandNames[3], Mode::Inline, open_downloads},
    {kCommandNames[4], Mode::Inline, set_badge},     {kCommandNames[5], Mode::Task, open_huddle},
    {kCommandNames[6], Mode::Task, ink_overlay},     {kCommandNames[7], Mode::Task, remote_control},
    {kCommandNames[8], Mode::Inline, remote_input},  {kCommandNames[9], Mode::Inline, app_info},
    {kCommandNames[10], Mode::Task, update},
};

// Exact and case-sensitive: the length first, then every byte.
const Command* find_command(std::string_view name) {
  for (const Command& c : kCommands)
    if (c.name.size() == name.size() && std::memcmp(c.name.data(), name.data(), name.size()) == 0) return &c;
  return nullptr;
}

void answer(const plat::Reply& reply, Answer result) {
  if (result) reply.resolve(std::move(*result));
  else reply.reject(result.error());
}

// A task runs past the bridge's own guard, so it fails its call itself
// when its handler throws, rather than ending the worker and the process.
void run_task(const CommandHandlers& h, const plat::App& app, const IpcCall& call,
              Answer (*run)(const CommandHandlers&, const plat::App&, const IpcCall&)) {
  try {
    // Argument reading and the handler both run inside the try, so a throw from either rejects the
    // call with its command name.
    answer(call.reply, run(h, app, call));
  } catch (const std::exception& e) {
    call.reply.reject(plat::handler_failure(call.cmd, e.what()));
  } catch (...) {
    call.reply.reject(plat::handler_failure(call.cmd, "unknown exception"));
  }
}

}  // namespace

// Exceptions from argument reading or handlers are not caught here and reach the caller.
std::optional<Answer> run_command(const CommandHandlers& handlers, const plat::App& app, const IpcCall& call) {
  const Command* command = find_command(call.cmd);
  if (!command) return std::nullopt;
  return command->run(handlers, app, call);
}

bool dispatch_command(const plat::App& app, plat::IpcCall& call) {
  // Default-constructed, so every pointer is the shell's own handler; being static, it stays alive
  // for task lambdas that outlive this call.
  static const CommandHandlers shell;
  const Command* command = find_command(call.cmd);
  // False means the name is none of these commands, and the call is left untouched.
  if (!command) return false;
  if (command->mode == Mode::Inline) {
    answer(call.reply, command->run(shell, app, call));
    return true;
  }
  // The whole call moves into the task; the page hears from it when the task ends.
  spawn([app, call = std::move(call), run = command->run] { run_task(shell, app, call, run); });
  return true;
}
