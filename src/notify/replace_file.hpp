// Writing a file that others read while it may be rewritten (the toast
// images): the bytes go to a new file beside the target, made by this call
// alone, and are renamed over the target, so a link at the target's name is
// replaced, never written through, and nobody finds half a file.
#pragma once

#include <filesystem>
#include <string_view>

// False when the file cannot be written or renamed into place; nothing is
// then left beside the target.
bool replace_file(const std::filesystem::path& target, std::string_view bytes);
