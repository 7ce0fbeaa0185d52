/*
 * Reads named arguments from a page call's JSON payload and turns every failure into one text that
 * names the key and the command. Each reader first asks member, which tells raw bytes apart from a
 * present or an absent key. The required readers then report absence as missing and check the
 * kind, while the optional ones take absence and null alike as none. Integer arguments go through
 * as_u32, which tells a wrong kind apart from an out-of-range number.
 */
#include "args.hpp"

#include <limits>

namespace {

std::string arg_error(const plat::IpcCall& call, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + call.cmd + "`: " + std::string(reason);
}

// The reason repeats command and key: key "url" of command "open" gives "invalid args `url` for
// command `open`: command open missing required key url".
std::string missing(const plat::IpcCall& call, std::string_view key) {
  return arg_error(call, key, "command " + call.cmd + " missing required key " + std::string(key));
}

// The member `key` of the call's argument object: found, absent (nullptr),
// or an error when the payload is raw bytes.
plat::Result<const plat::Json*> member(const plat::IpcCall& call, std::string_view key) {
  if (call.payload.raw) return plat::Error{arg_error(call, key, "the call's arguments are raw bytes, not a JSON object")};
  const plat::Json& args = call.payload.json;
  // A payload that is not an object, such as an array or null, reads as if the key were absent:
  // required readers report it missing, and optional ones return none.
  if (!args.is_object()) return static_cast<const plat::Json*>(nullptr);
  auto it = args.find(std::string(key));
  return it == args.end() ? nullptr : &*it;
}

std::string describe(const plat::Json& v) {
  switch (v.type()) {
    case plat::Json::value_t::null: return "null";
    case plat::Json::value_t::boolean: return "boolean `" + v.dump() + "`";
    case plat::Json::value_t::number_integer:
    case plat::Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case plat::Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case plat::Json::value_t::string:
      // Strings are shown quoted and escaped, and invalid UTF-8 is replaced rather than making
      // dump throw.
      return "string " + v.dump(-1, ' ', false, plat::Json::error_handler_t::replace);
    case plat::Json::value_t::array: return "sequence";
    case plat::Json::value_t::object: return "map";
    default: return "unsupported value";
  }
}

constexpr std::string_view kText = "a string";
constexpr std::string_view kBool = "a boolean";
constexpr std::string_view kU32 = "u32";

// A present value as u32, or the reason it is not one.
plat::Result<uint32_t> as_u32(const plat::Json& v) {
  // A value of the wrong kind gets "invalid type", floats included even when integral. An integer
  // outside 0..4294967295 falls through to "invalid value": for instance -1 gives "invalid value:
  // integer `-1`, expected u32".
  constexpr uint64_t max = std::numeric_limits<uint32_t>::max();
  if (v.is_number_unsigned()) {
    const uint64_t n = v.get<uint64_t>();
    if (n <= max) return static_cast<uint32_t>(n);
  } else if (v.is_number_integer()) {
    const int64_t n = v.get<int64_t>();
    if (n >= 0 && static_cast<uint64_t>(n) <= max) return static_cast<uint32_t>(n);
  } else {
    return plat::Error{type_reason(v, kU32)};
  }
  return plat::Error{"invalid value: " + describe(v) + ", expected " + std::string(kU32)};
}

}  // namespace

std::string type_reason(const plat::Json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

plat::Result<std::string> arg_text(const plat::IpcCall& call, std::string_view key) {
  auto m = member(call, key);
  if (!m) return plat::Error{m.error()};
  if (!*m) return plat::Error{missing(call, key)};
  if (!(*m)->is_string()) return plat::Error{arg_error(call, key, type_reason(**m, kText))};
  return (*m)->get<std::string>();
}

plat::Result<bool> arg_bool(const plat::IpcCall& call, std::string_view key) {
  auto m = member(call, key);
  if (!m) return plat::Error{m.error()};
  if (!*m) return plat::Error{missing(call, key)};
  if (!(*m)->is_boolean()) return plat::Error{arg_error(call, key, type_reason(**m, kBool))};
  return (*m)->get<bool>();
}

plat::Result<uint32_t> arg_u32(const plat::IpcCall& call, std::string_view key) {
  auto m = member(call, key);
  if (!m) return plat::Error{m.error()};
  if (!*m) return plat::Error{missing(call, key)};
  auto n = as_u32(**m);
  if (!n) return plat::Error{arg_error(call, key, n.error())};
  return *n;
}

plat::Result<plat::Json> arg_value(const plat::IpcCall& call, std::string_view key) {
  auto m = member(call, key);
  if (!m) return plat::Error{m.error()};
  if (!*m) return plat::Error{missing(call, key)};
  // Built as a new Json from the member, so the result outlives the call's payload.
  return plat::Json(**m);
}

plat::Result<std::optional<std::string>> arg_opt_text(const plat::IpcCall& call, std::string_view key) {
  auto m = member(call, key);
  if (!m) return plat::Error{m.error()};
  // Absent and explicit null mean the same here; any other value that is not text is an error.
  if (!*m || (*m)->is_null()) return std::optional<std::string>();
  if (!(*m)->is_string()) return plat::Error{arg_error(call, key, type_reason(**m, kText))};
  return std::optional<std::string>((*m)->get<std::string>());
}

plat::Result<std::optional<uint32_t>> arg_opt_u32(const plat::IpcCall& call, std::string_view key) {
  auto m = member(call, key);
  if (!m) return plat::Error{m.error()};
  if (!*m || (*m)->is_null()) return std::optional<uint32_t>();
  auto n = as_u32(**m);
  if (!n) return plat::Error{arg_error(call, key, n.error())};
  return std::optional<uint32_t>(*n);
}

plat::Result<plat::Window> arg_window(const plat::App& app, const plat::IpcCall& call) {
  // Each of our windows holds one web view, labelled like the window.
  auto window = app.window(call.window_label);
  // Fails both when no window has the call's window label and when the calling web view's label
  // differs from it.
  if (!window || call.webview_label != call.window_label)
    return plat::Error{arg_error(call, "window", "the calling web view is not the single web view of a window")};
  return *window;
}
