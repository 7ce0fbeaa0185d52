#include "replace_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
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

// "NAME.PID.XXXXXX.part": the writer's process id, or none for another name.
std::optional<pid_t> part_writer(std::string_view name) {
  constexpr size_t kUnique = 7;  // ".XXXXXX"
  if (!name.ends_with(kPartSuffix) || name.size() <= kPartSuffix.size() + kUnique) return std::nullopt;
  name.remove_suffix(kPartSuffix.size() + kUnique);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return std::nullopt;
  pid_t pid = 0;
  for (char c : name.substr(dot + 1)) {
    if (c < '0' || c > '9' || pid > 99999999) return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

}  // namespace

bool replace_file(const std::filesystem::path& target, std::string_view bytes) {
  // mkostemps makes a new name (O_EXCL), so nothing planted beside the target is opened.
  std::string part = target.string() + "." + std::to_string(::getpid()) + ".XXXXXX" + std::string(kPartSuffix);
  const int fd = ::mkostemps(part.data(), static_cast<int>(kPartSuffix.size()), O_CLOEXEC);
  if (fd < 0) return false;
  // Readable by others, as any file the program writes. On the disk before
  // the rename: otherwise a crash of the system could leave the new name
  // with no bytes behind it.
  bool ok = ::fchmod(fd, 0644) == 0 && write_all(fd, bytes) && ::fdatasync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  std::error_code ec;
  if (ok) std::filesystem::rename(part, target, ec);
  if (!ok || ec) {
    std::filesystem::remove(part, ec);
    return false;
  }
  return true;
}

void remove_parts_of_earlier_runs(const std::filesystem::path& folder) {
  const pid_t self = ::getpid();
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto writer = part_writer(name);
    std::error_code skip;
    if (writer && *writer != self && it->is_regular_file(skip)) std::filesystem::remove(it->path(), skip);
  }
}
