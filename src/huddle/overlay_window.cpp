#include "huddle/overlay_window.hpp"

#include "browser_args.hpp"

plat::WindowOptions overlay_window_options(std::string label, std::string title, std::string url) {
  plat::WindowOptions o;
  o.label = std::move(label);
  o.url = std::move(url);
  o.title = std::move(title);
  o.transparent = true;
  o.decorations = false;
  o.shadow = false;
  o.always_on_top = true;
  o.skip_taskbar = true;
  o.focused = false;
  o.resizable = false;
  o.visible = false;
  o.browser_args = std::string(kBrowserArgs);
  return o;
}
