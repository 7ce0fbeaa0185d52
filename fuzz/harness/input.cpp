/*
 * Helpers for fuzz targets: view raw input as text, split it into newline-separated fields, and
 * abort with a message when a checked property breaks.
 */
#include "harness/harness.hpp"

#include <cstdio>
#include <cstdlib>

namespace fuzz {

std::string_view text(const uint8_t* data, size_t size) {
  return size == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(data), size);
}

std::vector<std::string_view> fields(std::string_view text, size_t n) {
  std::vector<std::string_view> out;
  // Splits at most n-1 times, so the last field keeps any later newlines: "a\nb\nc" with n=2 gives
  // "a" and "b\nc", and n of 0 or 1 gives the whole text.
  while (out.size() + 1 < n) {
    const size_t nl = text.find('\n');
    if (nl == std::string_view::npos) break;
    out.push_back(text.substr(0, nl));
    text.remove_prefix(nl + 1);
  }
  out.push_back(text);
  return out;
}

void fail(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "fuzz property broken: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace fuzz
