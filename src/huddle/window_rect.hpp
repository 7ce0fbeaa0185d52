// The frame of a native window as drawn, for the ink overlay to cover.
#pragma once

#include "huddle/screen_rect.hpp"
#include "platform/types.hpp"

#include <optional>

struct WindowFrame {
  ScreenRect rect;       // width and height at least 1
  bool visible = false;  // shown and not minimised
  bool operator==(const WindowFrame&) const = default;
};

// None when the handle names no window or neither frame query answers.
std::optional<WindowFrame> window_rect(plat::Hwnd hwnd);
