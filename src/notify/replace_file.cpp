#include "notify/replace_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace {

constexpr std::string_view kPartSuffix = ".part";

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

bool replace_file(const std::filesystem::path& target, std::string_view bytes) {
  // mkostemps makes a new name (O_EXCL), so nothing planted beside the target is opened.
  std::string part = target.string() + ".XXXXXX" + std::string(kPartSuffix);
  const int fd = ::mkostemps(part.data(), static_cast<int>(kPartSuffix.size()), O_CLOEXEC);
  if (fd < 0) return false;
  // Readable by others, as any file the program writes there.
  bool ok = ::fchmod(fd, 0644) == 0 && write_all(fd, bytes);
  ok = ::close(fd) == 0 && ok;
  std::error_code ec;
  if (ok) std::filesystem::rename(part, target, ec);
  if (!ok || ec) {
    std::filesystem::remove(part, ec);
    return false;
  }
  return true;
}
