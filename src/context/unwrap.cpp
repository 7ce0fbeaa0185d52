#include "context/unwrap.hpp"

#include "platform/system.hpp"

#include <string>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace ctx {

namespace {

std::string thread_name() {
#if defined(__linux__)
  char buf[64] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) == 0 && buf[0]) return buf;
#endif
  return "<unnamed>";
}

}  // namespace

void unwrap_failed(std::string_view error, CallSite where) {
  std::string_view file = where.file_name();
  // Relative to the source tree, so the text does not depend on the build machine.
  if (auto at = file.rfind("src/"); at != std::string_view::npos) file.remove_prefix(at);
  plat::fatal("thread '" + thread_name() + "' stopped at " + std::string(file) + ":" + std::to_string(where.line()) +
              ":" + std::to_string(where.column()) + ": called `Result::unwrap()` on an `Err` value: " +
              std::string(error));
}

}  // namespace ctx
