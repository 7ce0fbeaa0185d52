#include "hotkeys.hpp"

#include "hooks.hpp"
#include "huddle/huddle_windows.hpp"
#include "huddle/presence.hpp"
#include "veza_run.hpp"

namespace res {
extern const std::string_view script_timer_toggle;
}

void handle_hotkey(const plat::App& app, const plat::Shortcut& shortcut, plat::ShortcutState state) {
  // The service reports no key repeat: one press, one release.
  if (state == plat::ShortcutState::Released) return;
  if (shortcut == mute_key()) {
    mute_huddles(app);
    return;
  }
  if (shortcut == timer_key()) {
    // In the page as it is: the window is neither shown nor focused.
    run_in_main(app, std::string(res::script_timer_toggle), "");
  }
}
