#include "marker.hpp"

#include "context/context.hpp"
#include "platform/system.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

std::optional<std::filesystem::path> app_data_dir(const plat::App& app) {
  auto roaming = plat::known_folder(plat::Folder::RoamingAppData);
  if (!roaming) return std::nullopt;
  std::filesystem::path dir = *roaming / ctx::context_of(app).config.identifier;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);  // exists already, or cannot: the callers' writes then fail
  return dir;
}

std::optional<std::filesystem::path> marker(const plat::App& app, std::string_view name) {
  auto dir = app_data_dir(app);
  if (!dir) return std::nullopt;
  return *dir / std::filesystem::path(std::string(name));
}

bool marker_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec)) && !ec;
}

namespace {

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::optional<std::string> read_own_file(const std::filesystem::path& path) {
  // Without O_NONBLOCK a pipe at the name would hold the open until
  // someone writes to it; a regular file reads the same either way.
  const Fd file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (file.fd < 0) return std::nullopt;
  // What was opened is tested, not the name, which may change meanwhile.
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<uint64_t>(st.st_size) > kOwnFileMaxBytes)
    return std::nullopt;
  // One byte more than the bound shows a file that grew since the test.
  char buf[kOwnFileMaxBytes + 1];
  size_t got = 0;
  while (got < sizeof buf) {
    const ssize_t n = ::read(file.fd, buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > kOwnFileMaxBytes) return std::nullopt;
  try {
    return std::string(buf, got);
  } catch (...) {
    return std::nullopt;  // out of memory for a few bytes: as unreadable
  }
}
