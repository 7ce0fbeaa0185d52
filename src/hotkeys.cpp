#include "hotkeys.hpp"

#include "hooks.hpp"

// To be filled: the timer toggle (Ctrl+Alt+T) and the huddle mute (Ctrl+Shift+Space).
void handle_hotkey(const plat::App& app, const plat::Shortcut& shortcut, plat::ShortcutState state) {
  (void)app;
  (void)shortcut;
  (void)state;
}
