// A rectangle on the virtual desktop, in physical pixels (the primary
// monitor's top left corner at 0, 0).
#pragma once

#include <cstdint>

// Two's-complement wrapping, as positions are computed in 32-bit arithmetic.
inline int32_t wrap_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrap_sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

struct ScreenRect {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const ScreenRect&) const = default;
};
