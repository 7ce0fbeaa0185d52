// Capture labels from a sharing page: never a crash, and a number only for
// a label of the asked kind.
#include "huddle/capture_label.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view label(reinterpret_cast<const char*>(data), size);
  for (std::string_view kind : {"screen", "window"}) {
    if (!label_id(label, kind)) continue;
    if (!label.starts_with(std::string(kind) + ":")) __builtin_trap();
  }
  return 0;
}
