#include "huddle/ink_overlay.hpp"

#include "context/url/url.hpp"
#include "huddle/capture_label.hpp"
#include "huddle/ink_follow.hpp"
#include "huddle/overlay_window.hpp"
#include "huddle/presence.hpp"
#include "huddle/share_monitor.hpp"
#include "platform/desktop.hpp"
#include "runtime.hpp"

namespace {

struct Placement {
  WindowFrame frame;
  std::optional<plat::Hwnd> followed;  // none: the overlay covers a monitor
};

// A "window:N" label whose frame can be read is followed; anything else
// covers the monitor that the share shows.
Placement place(const plat::Window& caller, std::optional<uint32_t> width, std::optional<uint32_t> height,
                const std::optional<std::string>& label) {
  if (label)
    if (auto id = label_id(*label, "window")) {
      const auto hwnd = static_cast<plat::Hwnd>(*id);
      if (auto frame = window_rect(hwnd)) return {*frame, hwnd};
    }
  return {{share_monitor(caller, width, height, label), true}, std::nullopt};
}

std::string describe(const ScreenRect& r) {
  return std::to_string(r.width) + "x" + std::to_string(r.height) + " at " + std::to_string(r.x) + "," +
         std::to_string(r.y);
}

}  // namespace

plat::Result<std::string> talven_ink_overlay(const plat::App& app, const plat::Window& window, bool show,
                                             std::optional<uint32_t> width, std::optional<uint32_t> height,
                                             const std::optional<std::string>& label) {
  // Ends every running follow loop at its next check, whatever this call does.
  const uint32_t generation = INK_FOLLOW.fetch_add(1) + 1;
  if (!show) {
    if (auto ink = app.window("ink")) (void)ink->destroy();
    return std::string("closed");
  }
  const Placement at = place(window, width, height, label);
  if (auto ink = app.window("ink")) (void)ink->destroy();

  auto parsed = url::parse(std::string("https://") + VEZA_HOST + "/huddle-ink.html");
  if (!parsed) return plat::Error{"bad url"};
  auto ink = app.create_window(overlay_window_options("ink", "TALVEN drawing", parsed.url->href()));
  if (!ink) return plat::Error{ink.error()};

  const ScreenRect& r = at.frame.rect;
  (void)ink->set_position({r.x, r.y});
  (void)ink->set_size({r.width, r.height});
  (void)ink->set_ignore_cursor_events(true);
  if (auto hwnd = ink->hwnd()) (void)plat::set_display_affinity(*hwnd, plat::kWdaExcludeFromCapture);
  if (at.frame.visible) (void)ink->show();  // over a hidden window it waits for the window
  (void)ink->set_ignore_cursor_events(true);

  if (!at.followed) return describe(r);
  spawn_thread(
      [app, hwnd = *at.followed, frame = at.frame, generation] { ink_follow_loop(app, hwnd, frame, generation); });
  return "window " + describe(r);
}
