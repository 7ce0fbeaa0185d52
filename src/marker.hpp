// The program's own small files in the per-user application-data folder:
// the one-time markers, "zoom.txt" and "update-tries".
#pragma once

#include "platform/app.hpp"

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

// A marker exists when its metadata can be read; any failure counts as missing.
bool marker_exists(const std::filesystem::path& path);

// Replaces the whole file with `text` (created when missing); false on failure.
bool write_file_text(const std::filesystem::path& path, std::string_view text);
