#include "platform/chromium/profile_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace plat::chromium {

namespace {

// Beside the browser's own files, which it neither reads nor removes.
constexpr const char* kLockName = "talven-veza.lock";

}  // namespace

Result<ProfileLock> ProfileLock::take(const std::filesystem::path& profile) {
  std::error_code ec;
  std::filesystem::create_directories(profile, ec);
  if (ec) return Error{"cannot make the browser's profile folder " + profile.string() + ": " + ec.message()};
  const std::filesystem::path file = profile / kLockName;
  // Not inherited: the browser must not keep the lock of a shell that ended.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Error{"cannot lock the browser's profile " + file.string() + ": " + std::strerror(errno)};
  // A lock of the open file: the system drops it when the process ends, however it ends.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EINTR) continue;
    ::close(fd);
    if (err == EWOULDBLOCK)
      return Error{"another TALVEN VEZA is already running with this profile (" + profile.string() + ")"};
    return Error{"cannot lock the browser's profile " + file.string() + ": " + std::strerror(err)};
  }
  return ProfileLock(fd);
}

ProfileLock::ProfileLock(ProfileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ProfileLock& ProfileLock::operator=(ProfileLock&& other) noexcept {
  std::swap(fd_, other.fd_);  // `other` releases what this held
  return *this;
}

ProfileLock::~ProfileLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace plat::chromium
