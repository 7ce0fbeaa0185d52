// Reading the named arguments of a page call, for the application's
// commands and the platform's own modules alike. Every reader answers the
// value or the error text that rejects the call:
// "invalid args `KEY` for command `NAME`: REASON".
#pragma once

#include "platform/app.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

// The full error text for argument `key` of the call's command.
std::string arg_error(const IpcCall& call, std::string_view key, std::string_view reason);

// The argument `key` as the page sent it: found, absent (nullptr), or an
// error when the arguments cannot be read at all (raw bytes, too deep).
Result<const Json*> arg_member(const IpcCall& call, std::string_view key);

// Required arguments: a missing key or a value of another JSON type is an error.
Result<std::string> arg_text(const IpcCall& call, std::string_view key);
Result<bool> arg_bool(const IpcCall& call, std::string_view key);
// Only a JSON integer from 0 to 4294967295.
Result<uint32_t> arg_u32(const IpcCall& call, std::string_view key);
// Any JSON value, null included; only a missing key is an error. The value
// stays in the call (it is not copied) and lives as long as the call.
Result<const Json*> arg_value(const IpcCall& call, std::string_view key);
// A JSON object.
Result<const Json*> arg_object(const IpcCall& call, std::string_view key);

// Optional arguments: a missing key or null is absent; another type is an error.
Result<std::optional<std::string>> arg_opt_text(const IpcCall& call, std::string_view key);
Result<std::optional<bool>> arg_opt_bool(const IpcCall& call, std::string_view key);
Result<std::optional<uint32_t>> arg_opt_u32(const IpcCall& call, std::string_view key);

// The calling window; fails only when the calling web view is not the
// single web view of a window.
Result<Window> arg_window(const App& app, const IpcCall& call);

}  // namespace plat
