#include "update/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

plat::Result<std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return plat::Error{os_error_text(errno)};
  // Read straight into a buffer of the file's size, then on in steps in case it grew meanwhile.
  struct stat st {};
  std::string out(::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0, '\0');
  size_t have = 0;
  char more[1 << 16];
  for (;;) {
    const bool into_out = have < out.size();
    const ssize_t n = into_out ? ::read(fd, out.data() + have, out.size() - have) : ::read(fd, more, sizeof more);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return plat::Error{os_error_text(err)};
    }
    if (n == 0) break;
    if (!into_out) out.append(more, static_cast<size_t>(n));
    have += static_cast<size_t>(n);
  }
  out.resize(have);
  ::close(fd);
  return out;
}
