// Reading the named arguments of a page call. Every reader answers the
// value or the error text that rejects the call:
// "invalid args `KEY` for command `NAME`: REASON".
#pragma once

#include "platform/app.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Required arguments: a missing key or a value of another JSON type is an error.
plat::Result<std::string> arg_text(const plat::IpcCall& call, std::string_view key);
plat::Result<bool> arg_bool(const plat::IpcCall& call, std::string_view key);
// Only a JSON integer from 0 to 4294967295.
plat::Result<uint32_t> arg_u32(const plat::IpcCall& call, std::string_view key);
// Any JSON value, null included; only a missing key is an error.
plat::Result<plat::Json> arg_value(const plat::IpcCall& call, std::string_view key);

// Optional arguments: a missing key or null is absent; another type is an error.
plat::Result<std::optional<std::string>> arg_opt_text(const plat::IpcCall& call, std::string_view key);
plat::Result<std::optional<uint32_t>> arg_opt_u32(const plat::IpcCall& call, std::string_view key);

// The calling window; fails only when the calling web view is not the
// single web view of a window.
plat::Result<plat::Window> arg_window(const plat::App& app, const plat::IpcCall& call);

// The reason part for a value of the wrong type: "invalid type: string \"3\", expected u32".
std::string type_reason(const plat::Json& value, std::string_view expected);
