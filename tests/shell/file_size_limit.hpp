// A disk that takes no more: while a FileSizeLimit lives, the system refuses
// every write that would make any file of this process longer than the
// limit, with the write cut off at the limit, as a full disk cuts it off.
// The process's file-size limit (RLIMIT_FSIZE), which needs no privilege and
// no file system of its own; SIGXFSZ is ignored meanwhile, so the write
// fails (EFBIG) instead of ending the process. Process-wide: keep the shell
// from writing other files meanwhile.
#pragma once

#include <sys/resource.h>

#include <csignal>

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit now = before_;
    now.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &now);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit before_{};
  void (*old_handler_)(int) = nullptr;
};
