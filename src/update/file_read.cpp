#include "update/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

// Large enough that a read costs little beside hashing what it brought,
// small enough to stay in the processor's cache between the two.
constexpr size_t kPiece = size_t{256} << 10;

// Up to `n` bytes at offset `at`; 0 at the end; -1 with errno on failure.
ssize_t read_at(int fd, char* into, size_t n, off_t at) {
  for (;;) {
    const ssize_t got = ::pread(fd, into, n, at);
    if (got >= 0 || errno != EINTR) return got;
  }
}

plat::Result<off_t> size_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return plat::Error{os_error_text(errno)};
  return S_ISREG(st.st_mode) ? st.st_size : off_t{0};
}

// `read` bytes were found where the reading began with `first`; the file
// must still hold exactly that many.
plat::Status same_size(int fd, off_t first, off_t read) {
  auto now = size_of(fd);
  if (!now) return plat::Error{now.error()};
  if (read == first && *now == first) return {};
  return plat::Error{"the file changed size while it was read (" + std::to_string(first) + " bytes, then " +
                     std::to_string(read != first ? read : *now) + ")"};
}

}  // namespace

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

plat::Result<std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return plat::Error{os_error_text(errno)};
  auto out = read_open_file(fd);
  ::close(fd);
  return out;
}

plat::Status stream_file(int fd, const std::function<void(std::string_view)>& take) {
  auto first = size_of(fd);
  if (!first) return plat::Error{first.error()};
  // The file is read once, front to back: the system may read ahead further.
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  const auto buf = std::make_unique_for_overwrite<char[]>(kPiece);
  off_t at = 0;
  // One piece past the first size at most: a file that grows is not read on.
  while (at <= *first) {
    const ssize_t got = read_at(fd, buf.get(), kPiece, at);
    if (got < 0) return plat::Error{os_error_text(errno)};
    if (got == 0) break;
    take(std::string_view(buf.get(), static_cast<size_t>(got)));
    at += got;
  }
  return same_size(fd, *first, at);
}

plat::Result<std::string> read_open_file(int fd) {
  auto first = size_of(fd);
  if (!first) return plat::Error{first.error()};
  // Straight into a buffer of the file's size, and one byte more to see it grow.
  std::string out(static_cast<size_t>(*first) + 1, '\0');
  off_t at = 0;
  while (static_cast<size_t>(at) < out.size()) {
    const ssize_t got = read_at(fd, out.data() + at, out.size() - static_cast<size_t>(at), at);
    if (got < 0) return plat::Error{os_error_text(errno)};
    if (got == 0) break;
    at += got;
  }
  if (auto s = same_size(fd, *first, at); !s) return plat::Error{s.error()};
  out.resize(static_cast<size_t>(at));
  return out;
}
