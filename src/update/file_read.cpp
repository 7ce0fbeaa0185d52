#include "update/file_read.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

// Reads the open file `fd` to its end, then closes it.
plat::Result<std::string> read_to_end(int fd) {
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

// `size` bytes of `fd` mapped read-only at a 2 MiB boundary; null when the
// system will not map it.
void* map_aligned(int fd, size_t size) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t length = (size + page - 1) / page * page;
  const size_t room_length = length + kHugePage;
  void* room = ::mmap(nullptr, room_length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (room == MAP_FAILED) return nullptr;
  const auto room_at = reinterpret_cast<uintptr_t>(room);
  const uintptr_t at = (room_at + kHugePage - 1) / kHugePage * kHugePage;
  void* p = ::mmap(reinterpret_cast<void*>(at), size, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0);
  if (p == MAP_FAILED) {
    ::munmap(room, room_length);
    return nullptr;
  }
  // The reserved room on either side goes back.
  if (at > room_at) ::munmap(room, at - room_at);
  if (const uintptr_t end = at + length, room_end = room_at + room_length; room_end > end)
    ::munmap(reinterpret_cast<void*>(end), room_end - end);
  return p;
}

}  // namespace

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

plat::Result<std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return plat::Error{os_error_text(errno)};
  return read_to_end(fd);
}

WholeFile::WholeFile(WholeFile&& other) noexcept
    : map_(std::exchange(other.map_, nullptr)), size_(std::exchange(other.size_, 0)), copy_(std::move(other.copy_)) {}

WholeFile& WholeFile::operator=(WholeFile&& other) noexcept {
  // `other` takes what this held and lets it go.
  std::swap(map_, other.map_);
  std::swap(size_, other.size_);
  copy_.swap(other.copy_);
  return *this;
}

WholeFile::~WholeFile() {
  if (map_) ::munmap(const_cast<char*>(map_), size_);
}

plat::Result<WholeFile> hold_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return plat::Error{os_error_text(errno)};
  struct stat st {};
  WholeFile out;
  void* p = nullptr;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    p = map_aligned(fd, static_cast<size_t>(st.st_size));
  if (!p) {
    auto bytes = read_to_end(fd);
    if (!bytes) return plat::Error{bytes.error()};
    out.copy_ = std::move(*bytes);
    return out;
  }
  ::close(fd);
  out.map_ = static_cast<const char*>(p);
  out.size_ = static_cast<size_t>(st.st_size);
  // Huge pages first, so that readahead of a file not in memory brings it
  // in 2 MiB pieces; then every page now, before any is verified. Older
  // systems know neither advice (EINVAL) and fault the pages in as read.
  ::madvise(p, out.size_, MADV_HUGEPAGE);
  while (::madvise(p, out.size_, MADV_POPULATE_READ) != 0) {
    if (errno == EINTR) continue;
    if (errno == EINVAL) break;
    // EFAULT: the file is shorter than it was a moment ago.
    return plat::Error{os_error_text(errno)};
  }
  return out;
}
