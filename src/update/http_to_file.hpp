// The updater's download primitive.
#pragma once

#include "platform/types.hpp"

#include <filesystem>
#include <string>

// Deletes `path` first (a missing file included, failures ignored), then
// downloads `url` into it. Failures read "DESCRIPTION (0xXXXXXXXX)".
plat::Status http_to_file(const std::string& url, const std::filesystem::path& path);
