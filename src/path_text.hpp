// Native paths and other outside bytes as UTF-8 text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// `bytes` with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string lossy_text(std::string_view bytes);

// The path as text, lossy in the same way.
std::string path_text(const std::filesystem::path& path);
