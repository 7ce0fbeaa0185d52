// Reading a whole file for the updater, with the system's text on failure.
#pragma once

#include "platform/types.hpp"

#include <filesystem>
#include <string>

// The system's message for an error number, then " (os error N)".
std::string os_error_text(int error_number);

// The file's bytes, or the system's text for the failure.
plat::Result<std::string> read_whole_file(const std::filesystem::path& path);
