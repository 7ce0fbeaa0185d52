#include "huddle/ink_overlay.hpp"

#include "context/url/url.hpp"
#include "huddle/capture_label.hpp"
#include "huddle/ink_follow.hpp"
#include "huddle/loop_job.hpp"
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
  std::optional<Placement> at;
  std::optional<std::string> url;
  if (show) {
    at = place(window, width, height, label);
    auto parsed = url::parse(std::string("https://") + VEZA_HOST + "/huddle-ink.html");
    if (parsed) url = parsed.url->href();
  }
  // The overlay is replaced in one job on the event loop, and only by the
  // call that raised the generation last: of overlapping calls (and the end
  // of the call, which raises it on the loop) the latest decides, so one
  // overlay stays, where that call placed it, and its follow loop is the one
  // that keeps running. A call overtaken by a later one leaves the overlay
  // to it, as if it had been replaced at once.
  bool latest = false;
  std::optional<plat::Error> failed;
  const bool ran = run_on_loop(app, [&] {
    latest = INK_FOLLOW.load() == generation;
    if (!latest) return;
    if (auto ink = app.window("ink")) (void)ink->destroy();
    if (!show) return;
    if (!url) {
      failed = plat::Error{"bad url"};
      return;
    }
    auto ink = app.create_window(overlay_window_options("ink", "TALVEN drawing", *url));
    if (!ink) {
      failed = plat::Error{ink.error()};
      return;
    }
    const ScreenRect& r = at->frame.rect;
    (void)ink->set_position({r.x, r.y});
    (void)ink->set_size({r.width, r.height});
    (void)ink->set_ignore_cursor_events(true);
    if (auto hwnd = ink->hwnd()) (void)plat::set_display_affinity(*hwnd, plat::kWdaExcludeFromCapture);
    if (at->frame.visible) (void)ink->show();  // over a hidden window it waits for the window
    (void)ink->set_ignore_cursor_events(true);
  });
  if (!ran) return plat::Error{"the event loop is not running"};
  if (failed) return *failed;
  if (!show) return std::string("closed");

  const ScreenRect& r = at->frame.rect;
  if (!at->followed) return describe(r);
  if (latest)
    spawn_thread([app, hwnd = *at->followed, frame = at->frame, generation] {
      ink_follow_loop(app, hwnd, frame, generation);
    });
  return "window " + describe(r);
}
