#include "huddle/window_rect.hpp"

#include "platform/desktop.hpp"

namespace {

// The edge difference in 32-bit arithmetic, at least 1.
uint32_t wrapped_extent(int32_t from, int32_t to) {
  const auto d = static_cast<int32_t>(static_cast<uint32_t>(to) - static_cast<uint32_t>(from));
  return d < 1 ? 1u : static_cast<uint32_t>(d);
}

}  // namespace

std::optional<WindowFrame> window_rect(plat::Hwnd hwnd) {
  if (!plat::is_window(hwnd)) return std::nullopt;
  // The extended frame leaves out the invisible resize borders that GetWindowRect includes.
  auto r = plat::frame_bounds(hwnd);
  if (!r) r = plat::window_rect(hwnd);
  if (!r) return std::nullopt;
  const bool visible = plat::is_window_visible(hwnd) && !plat::is_iconic(hwnd);
  return WindowFrame{{r->left, r->top, wrapped_extent(r->left, r->right), wrapped_extent(r->top, r->bottom)}, visible};
}
