// The updater's download primitive.
#pragma once

#include "platform/types.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// Deletes `path` first (a missing file included, failures ignored), then
// downloads `url` into it, failing past `max_bytes` or `max_time` when
// given, and on the system's stall limits (plat::DownloadLimits). Failures
// read "DESCRIPTION (0xXXXXXXXX)".
plat::Status http_to_file(const std::string& url, const std::filesystem::path& path,
                          std::optional<uint64_t> max_bytes = std::nullopt,
                          std::optional<std::chrono::seconds> max_time = std::nullopt);
