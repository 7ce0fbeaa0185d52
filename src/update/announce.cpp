#include "update/announce.hpp"

#include "tray.hpp"
#include "update/status.hpp"
#include "veza_run.hpp"

#include <string_view>

namespace res {
extern const std::string_view script_app_update;
}

void update_announce(const plat::App& app) {
  const UpdSnapshot snap = upd_snapshot();
  if (const UpdItem* item = app.try_state<UpdItem>()) {
    const std::string text = snap.state == kUpdReady ? "Restart to update to " + snap.version : "Check for updates";
    (void)item->item.set_text(text);
  }
  // Huddle windows, the overlay and the banner have no use for the event.
  // It comes unasked, at the end of any check: a main window on another
  // site is not told, and stays where the user took it.
  for (const plat::Window& w : app.webview_windows()) {
    const std::string& label = w.label();
    if (label == "main" || label.starts_with("popup-")) run_for_veza(w, std::string(res::script_app_update));
  }
}
