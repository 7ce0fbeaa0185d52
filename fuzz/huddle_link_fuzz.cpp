// Huddle links from a page: never a crash, and an accepted link always
// gives a label of "huddle-" and 1 to 48 allowed characters.
#include "huddle/huddle_windows.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto link = huddle_link(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!link) return 0;
  const std::string& label = link->label;
  if (!label.starts_with("huddle-") || label.size() < 8 || label.size() > 55) __builtin_trap();
  for (char c : std::string_view(label).substr(7)) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) __builtin_trap();
  }
  return 0;
}
