// The context is built from literals only, so a result that fails while it
// is built is a broken invariant: report it on standard error and stop.
#pragma once

#include "platform/types.hpp"

#include <source_location>
#include <string_view>
#include <utility>

namespace ctx {

// One line: the thread, the source location, the standard message for a
// failed result check, ": " and the error.
[[noreturn]] void unwrap_failed(std::string_view error, std::source_location where = std::source_location::current());

template <class T>
T unwrap(plat::Result<T> r, std::source_location where = std::source_location::current()) {
  if (!r) unwrap_failed(r.error(), where);
  return std::move(r.value());
}

}  // namespace ctx
