#include "huddle/remote_control.hpp"

// To be filled: the banner and the shared monitor's rectangle.
plat::Result<std::string> talven_remote_control(const plat::App& app, const plat::Window& window,
                                                const std::string& action, const std::optional<std::string>& by,
                                                std::optional<uint32_t> width, std::optional<uint32_t> height) {
  (void)app;
  (void)window;
  (void)action;
  (void)by;
  (void)width;
  (void)height;
  return plat::Error{"remote control is not available yet"};
}
