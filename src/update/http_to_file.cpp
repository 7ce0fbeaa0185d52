/*
 * Clears the target path, then hands the download to the platform with the given byte and time
 * limits.
 */
#include "update/http_to_file.hpp"

#include "platform/system.hpp"

plat::Status http_to_file(const std::string& url, const std::filesystem::path& path,
                          std::optional<uint64_t> max_bytes, std::optional<std::chrono::seconds> max_time) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  return plat::download_to_file(url, path, max_bytes, max_time);
}
