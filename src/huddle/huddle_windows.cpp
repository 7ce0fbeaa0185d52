#include "huddle/huddle_windows.hpp"

// To be filled: check the link, then open or bring forward its window.
plat::Result<std::string> talven_open_huddle(const plat::App& app, const std::string& url,
                                             const std::optional<std::string>& title) {
  (void)app;
  (void)url;
  (void)title;
  return plat::Error{"huddle windows are not available yet"};
}
