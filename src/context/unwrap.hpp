// The context is built from literals only, so a result that fails while it
// is built is a broken invariant: report it on standard error and stop.
#pragma once

#include "platform/types.hpp"

#include <string_view>
#include <utility>
#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace ctx {

#if defined(__cpp_lib_source_location)
using CallSite = std::source_location;
#else
// clang 14 cannot compile libstdc++'s std::source_location; its builtins
// give the same caller's place.
struct CallSite {
  static constexpr CallSite current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                    unsigned column = __builtin_COLUMN()) {
    return CallSite{file, line, column};
  }
  constexpr const char* file_name() const { return file_; }
  constexpr unsigned line() const { return line_; }
  constexpr unsigned column() const { return column_; }
  const char* file_;
  unsigned line_;
  unsigned column_;
};
#endif

// One line: the thread, the source location, the standard message for a
// failed result check, ": " and the error.
[[noreturn]] void unwrap_failed(std::string_view error, CallSite where = CallSite::current());

template <class T>
T unwrap(plat::Result<T> r, CallSite where = CallSite::current()) {
  if (!r) unwrap_failed(r.error(), where);
  return std::move(r.value());
}

}  // namespace ctx
