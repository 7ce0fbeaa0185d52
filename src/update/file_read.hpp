// Reading a whole file for the updater, with the system's text on failure.
#pragma once

#include "platform/types.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

// The system's message for an error number, then " (os error N)".
std::string os_error_text(int error_number);

// The file's bytes, or the system's text for the failure.
plat::Result<std::string> read_whole_file(const std::filesystem::path& path);

// A whole file held read-only in memory for as long as the value lives:
// what an installer's signature is tested on.
class WholeFile {
 public:
  WholeFile() = default;
  WholeFile(WholeFile&& other) noexcept;
  WholeFile& operator=(WholeFile&& other) noexcept;
  ~WholeFile();

  std::string_view bytes() const { return map_ ? std::string_view(map_, size_) : std::string_view(copy_); }

 private:
  friend plat::Result<WholeFile> hold_whole_file(const std::filesystem::path& path);
  const char* map_ = nullptr;  // the file's own pages, mapped
  size_t size_ = 0;
  std::string copy_;  // a file that cannot be mapped, read
};

// Brings the whole file into memory before returning. A regular file's page
// cache is mapped rather than copied into fresh memory, whose first touch
// costs several times the hashing on these virtual machines; the mapping
// sits on 2 MiB boundaries with huge pages allowed, so that the large pages
// the file's download wrote (or readahead brings in) map whole.
// The updater never shortens such a file in place (a download replaces it
// by renaming), which is what a mapping must not meet.
plat::Result<WholeFile> hold_whole_file(const std::filesystem::path& path);
