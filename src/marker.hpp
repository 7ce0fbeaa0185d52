// The program's own small files in the per-user application-data folder:
// the one-time markers, "zoom.txt" and "update-tries". They are written
// whole through `replace_file` and read back through `read_own_file`.
#pragma once

#include "platform/app.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The roaming application-data folder joined with the application
// identifier, created (with its parents) on every call; none when the
// known folder cannot be resolved.
std::optional<std::filesystem::path> app_data_dir(const plat::App& app);

// The path of the file `name` in the application-data folder.
std::optional<std::filesystem::path> marker(const plat::App& app, std::string_view name);

// A marker exists when its name does: whatever stands there (a link, even
// one that leads nowhere, a folder) counts, and any failure counts as missing.
bool marker_exists(const std::filesystem::path& path);

// The largest file `read_own_file` reads: these files hold a few bytes.
inline constexpr size_t kOwnFileMaxBytes = 4096;

// The bytes of the file at `path` when it is a regular file (a link is
// followed) of at most kOwnFileMaxBytes; none when it is missing,
// unreadable, longer, or anything else (a folder, a pipe, a device). Never
// waits for a writer and never throws: whatever stands at the name, the
// caller goes on as for a missing file.
std::optional<std::string> read_own_file(const std::filesystem::path& path);
