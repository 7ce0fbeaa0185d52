#include "huddle/presence.hpp"

std::atomic<bool> CTRL_ON{false};
std::atomic<uint32_t> INK_FOLLOW{0};

plat::Shortcut mute_key() { return plat::Shortcut{plat::kControl | plat::kShift, "Space"}; }

bool huddle_open(const plat::App& app, std::string_view except) {
  for (const auto& w : app.webview_windows()) {
    const std::string& label = w.label();
    if (label.starts_with("huddle-") && label != except) return true;
  }
  return false;
}

bool huddle_open(const plat::App& app, const plat::Window& gone) {
  for (const auto& w : app.webview_windows())
    if (w.label().starts_with("huddle-") && !(w == gone)) return true;
  return false;
}

void sync_mute_key(const plat::App& app, bool on) {
  const plat::Shortcut key = mute_key();
  const bool registered = app.is_hotkey_registered(key);
  if (on && !registered) (void)app.register_hotkey(key);
  else if (!on && registered) (void)app.unregister_hotkey(key);
}
