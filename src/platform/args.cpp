/*
 * Turns a page call's arguments into typed values, or into the error text that rejects the call.
 * Every key reader goes through arg_member, which refuses a refused or raw payload before any
 * lookup. The required and optional templates add the missing-key rule, hand the found value to a
 * json reader, and wrap that reader's reason with arg_error. arg_window reads no key at all: it
 * checks the caller's labels against the app's windows.
 */
#include "platform/args.hpp"

#include "platform/json_read.hpp"

namespace plat {

namespace {

// The result is wrapped again by arg_error, so key "path" of command "open" gives "invalid args
// `path` for command `open`: command open missing required key path".
std::string missing(const IpcCall& call, std::string_view key) {
  return arg_error(call, key, "command " + call.cmd + " missing required key " + std::string(key));
}

// A present argument read by `read`, or the error naming it.
template <class T, class Read>
Result<T> required(const IpcCall& call, std::string_view key, Read read) {
  auto m = arg_member(call, key);
  // The error from arg_member is already complete arg_error text, so it is passed on unwrapped,
  // while a reader's reason below is wrapped.
  if (!m) return Error{m.error()};
  if (!*m) return Error{missing(call, key)};
  auto v = read(**m);
  if (!v) return Error{arg_error(call, key, v.error())};
  return std::move(*v);
}

// Both an absent key and an explicit JSON null give an empty optional. Only a present value of the
// wrong kind is an error.
template <class T, class Read>
Result<std::optional<T>> optional(const IpcCall& call, std::string_view key, Read read) {
  auto m = arg_member(call, key);
  if (!m) return Error{m.error()};
  if (!*m || (*m)->is_null()) return std::optional<T>();
  auto v = read(**m);
  if (!v) return Error{arg_error(call, key, v.error())};
  return std::optional<T>(std::move(*v));
}

}  // namespace

std::string arg_error(const IpcCall& call, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + call.cmd + "`: " + std::string(reason);
}

Result<const Json*> arg_member(const IpcCall& call, std::string_view key) {
  // The refused reason is checked first, so it wins over a raw payload.
  if (call.payload.refused) return Error{arg_error(call, key, *call.payload.refused)};
  if (call.payload.raw) return Error{arg_error(call, key, "the call's arguments are raw bytes, not a JSON object")};
  return json::find(call.payload.json, key);
}

Result<std::string> arg_text(const IpcCall& call, std::string_view key) {
  return required<std::string>(call, key, json::read_text);
}

Result<bool> arg_bool(const IpcCall& call, std::string_view key) { return required<bool>(call, key, json::read_bool); }

Result<uint32_t> arg_u32(const IpcCall& call, std::string_view key) {
  return required<uint32_t>(call, key, json::read_u32);
}

Result<const Json*> arg_value(const IpcCall& call, std::string_view key) {
  // The pointer refers into call.payload.json and is valid only while the call lives. A JSON null
  // counts as present here.
  return required<const Json*>(call, key, [](const Json& v) { return Result<const Json*>(&v); });
}

Result<const Json*> arg_object(const IpcCall& call, std::string_view key) {
  return required<const Json*>(call, key, [](const Json& v) -> Result<const Json*> {
    if (!v.is_object()) return Error{json::type_reason(v, "a map")};
    return &v;
  });
}

Result<std::optional<std::string>> arg_opt_text(const IpcCall& call, std::string_view key) {
  return optional<std::string>(call, key, json::read_text);
}

Result<std::optional<bool>> arg_opt_bool(const IpcCall& call, std::string_view key) {
  return optional<bool>(call, key, json::read_bool);
}

Result<std::optional<uint32_t>> arg_opt_u32(const IpcCall& call, std::string_view key) {
  return optional<uint32_t>(call, key, json::read_u32);
}

Result<Window> arg_window(const App& app, const IpcCall& call) {
  // Each of our windows holds one web view, labelled like the window.
  auto window = app.window(call.window_label);
  // This rejects a label that names no window, and also a call from a web view whose label differs
  // from its window's label.
  if (!window || call.webview_label != call.window_label)
    return Error{arg_error(call, "window", "the calling web view is not the single web view of a window")};
  return *window;
}

}  // namespace plat
