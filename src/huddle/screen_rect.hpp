// A rectangle on the virtual desktop, in physical pixels (the primary
// monitor's top left corner at 0, 0).
#pragma once

#include <cstdint>

struct ScreenRect {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const ScreenRect&) const = default;
};
