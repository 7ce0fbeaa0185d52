#include "main_window.hpp"

#include "hooks.hpp"
#include "huddle/presence.hpp"
#include "js_literal.hpp"
#include "marker.hpp"
#include "replace_file.hpp"
#include "veza_run.hpp"

#include "context/url/url.hpp"

namespace res {
extern const std::string_view script_open_in_main;
}

std::atomic<bool> MAIN_SHOWN{true};
std::atomic<bool> MAIN_MIN{false};
std::atomic<uint8_t> MAIN_STATE{kRestNone};

namespace {

constexpr std::string_view kTrayTipTitle = "TALVEN VEZA is still running";
constexpr std::string_view kTrayTipBody =
    "It stays near the clock so chat and huddle notifications keep coming. Click the icon there to open it, "
    "or right-click it to quit.";

bool is_huddle_label(std::string_view label) { return label.starts_with("huddle-"); }

// Hides `main` to the tray.
void hide_main(const plat::App& app, const plat::Window& main) {
  (void)main.hide();
  MAIN_SHOWN.exchange(false);
  sync_main_rest(app, "");
}

// The one-time "still running" notice after the first close to the tray.
void tray_tip_once(const plat::App& app) {
  auto path = marker(app, "tray-tip-shown");
  if (!path || marker_exists(*path)) return;
  (void)replace_file(*path, "1");  // a failed write still shows the notice
  (void)app.notify(std::string(kTrayTipTitle), std::string(kTrayTipBody));
}

// The last huddle window is gone: end the ink overlay and remote control.
void end_call_tools(const plat::App& app) {
  INK_FOLLOW.fetch_add(1);
  if (auto ink = app.window("ink")) (void)ink->destroy();
  CTRL_ON.exchange(false);
  if (auto ctrl = app.window("ctrl")) (void)ctrl->destroy();
}

}  // namespace

void show_main(const plat::App& app) {
  if (auto main = app.window("main")) {
    (void)main->unminimize();
    (void)main->show();
    (void)main->set_focus();
  }
  MAIN_SHOWN.exchange(true);
  MAIN_MIN.exchange(false);
  sync_main_rest(app, "");
}

namespace {

uint8_t rest_state(const plat::App& app, std::string_view skip) {
  if (MAIN_SHOWN.load() && !MAIN_MIN.load()) return kRestShown;
  return huddle_open(app, skip) ? kRestCall : kRestResting;
}

}  // namespace

void sync_main_rest(const plat::App& app, std::string_view skip) {
  auto main = app.window("main");
  if (!main) {
    MAIN_STATE.exchange(rest_state(app, skip));  // nothing to apply it to
    return;
  }
  // The state is decided where it is applied, on the event loop: every flag
  // change is followed by one of these evaluations, so the last one to run
  // sees the last flags, and the applied changes keep the order of the
  // decisions. Deciding on the caller's thread let a close and a show swap
  // in one order and apply in the other.
  (void)main->with_controller([app, skip = std::string(skip)](plat::Controller& c) {
    const uint8_t state = rest_state(app, skip);
    if (MAIN_STATE.exchange(state) == state) return;
    if (!c.set_is_visible(state == kRestShown)) return;
    (void)c.set_memory_usage_target(state == kRestResting ? plat::MemoryTarget::Low : plat::MemoryTarget::Normal);
  });
}

std::string open_in_main_script(std::string_view url) {
  std::string script(res::script_open_in_main);
  const std::string_view mark = "@URL@";
  script.replace(script.find(mark), mark.size(), js_string_literal(url));
  return script;
}

void open_in_main(const plat::App& app, const std::string& url) {
  show_main(app);
  auto parsed = url::parse(url);
  if (!parsed || parsed.url->scheme != "https" || parsed.url->host != VEZA_HOST) return;
  // The text as given, not the parsed form: the page gets what was asked for.
  run_in_main(app, open_in_main_script(url), url);
}

void talven_close_window(const plat::App& app, const plat::Window& window) {
  if (window.label() == "main") hide_main(app, window);  // no notice on this path
  else (void)window.destroy();
}

void handle_window_event(const plat::Window& window, plat::WindowEvent& event) {
  const std::string& label = window.label();
  switch (event.kind) {
    case plat::WindowEvent::Kind::Resized: {
      if (label != "main") return;
      const bool minimised = event.size.width == 0 || event.size.height == 0;
      if (MAIN_MIN.exchange(minimised) != minimised) sync_main_rest(window.app(), "");
      return;
    }
    case plat::WindowEvent::Kind::CloseRequested: {
      if (label != "main") return;
      event.prevent_close = true;
      const plat::App app = window.app();
      hide_main(app, window);
      tray_tip_once(app);
      return;
    }
    case plat::WindowEvent::Kind::Destroyed: {
      if (!is_huddle_label(label)) return;
      const plat::App app = window.app();
      // The destroyed window may still be listed, so it is the one skipped:
      // by identity, since a window that replaced it under its label (a
      // hidden huddle window opened again) carries the call on.
      const bool any = huddle_open(app, window);
      if (!any) end_call_tools(app);
      sync_mute_key(app, any);
      sync_main_rest(app, any ? "" : label);
      return;
    }
    default:
      return;
  }
}

void handle_page_loaded(const plat::Window& webview, const plat::PageLoadEvent& payload) {
  if (payload.kind != plat::PageLoadEvent::Kind::Finished) return;
  if (webview.label() == "main") main_document_loaded(webview.app());
  else if (is_huddle_label(webview.label())) sync_mute_key(webview.app(), true);
}
