#include "huddle/ink_overlay.hpp"

// To be filled: cover the shared monitor or follow the shared window.
plat::Result<std::string> talven_ink_overlay(const plat::App& app, const plat::Window& window, bool show,
                                             std::optional<uint32_t> width, std::optional<uint32_t> height,
                                             const std::optional<std::string>& label) {
  (void)app;
  (void)window;
  (void)show;
  (void)width;
  (void)height;
  (void)label;
  return plat::Error{"the ink overlay is not available yet"};
}
