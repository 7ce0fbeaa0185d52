// The temporary folder is shared on Linux: any user can make a name there
// first. A folder counts as private only when, opened without following a
// link, the descriptor shows it is this user's and closed to everyone else;
// its name alone proves nothing.
#include "platform/system.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plat {

namespace {

std::string os_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

// Why the folder at `path`, opened as `fd`, is not private; empty when it is.
std::string not_private(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return os_text(errno);
  if (st.st_uid != ::geteuid()) return "the folder " + path + " belongs to another user";
  if ((st.st_mode & 077) != 0) return "the folder " + path + " is open to other users";
  return {};
}

}  // namespace

Result<std::filesystem::path> private_subfolder(const std::filesystem::path& parent, const std::string& name) {
  const std::filesystem::path dir = parent / name;
  const std::string shown = dir.string();
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Error{os_text(errno)};
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    // With O_DIRECTORY a link reads ENOTDIR, not ELOOP.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return Error{"the folder " + shown + " is a symbolic link"};
    return Error{os_text(err)};
  }
  const std::string why = not_private(fd, shown);
  ::close(fd);
  if (!why.empty()) return Error{why};
  return dir;
}

Result<std::filesystem::path> private_temp_folder() {
  auto temp = known_folder(Folder::Temp);
  if (!temp) return Error{"the temporary folder cannot be found"};
  // A missing temporary folder is not made: a thread that outlives the
  // session would make it again after it was removed.
  return private_subfolder(*temp, "talven-hrms-" + std::to_string(::geteuid()));
}

}  // namespace plat
