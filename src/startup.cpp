#include "startup.hpp"

#include "browser_args.hpp"
#include "context/context.hpp"
#include "downloads.hpp"
#include "hooks.hpp"
#include "hotkeys.hpp"
#include "js_literal.hpp"
#include "main_window.hpp"
#include "marker.hpp"
#include "notify/toast_setup.hpp"
#include "platform/system.hpp"
#include "replace_file.hpp"
#include "runtime.hpp"
#include "shortcut.hpp"
#include "tray.hpp"
#include "update/status.hpp"
#include "update/update_loop.hpp"
#include "veza_run.hpp"
#include "zoom.hpp"

namespace res {
extern const std::string_view script_main_page;
}

namespace {

// Once per installation: start at log-on is switched on by default, unless
// the marker says that was done already (the user may have switched it off since).
void autostart_default_once(const plat::App& app) {
  auto path = marker(app, "autostart-default");
  if (!path || marker_exists(*path)) return;
  (void)app.autostart_enable();
  (void)replace_file(*path, "1");  // failing, the next start enables again
}

}  // namespace

bool started_minimised(const std::vector<std::string>& args) {
  // Byte-exact: text that is not UTF-8 can never equal the flag.
  for (const std::string& a : args)
    if (a == kMinimizedFlag) return true;
  return false;
}

std::string main_page_script() {
  std::string script(res::script_main_page);
  const std::string_view mark = "\"@VEZA_ORIGIN@\"";
  const std::string origin = js_string_literal(std::string("https://") + VEZA_HOST);
  for (size_t at = 0; (at = script.find(mark, at)) != std::string::npos; at += origin.size())
    script.replace(at, mark.size(), origin);
  return script;
}

std::string main_title(const plat::App& app) { return "TALVEN VEZA  v" + ctx::app_version(app); }

plat::WindowOptions main_window_options(const plat::App& app, bool minimised) {
  plat::WindowOptions o;
  o.label = "main";
  o.url = dashboard_url();
  o.title = main_title(app);
  o.inner_size = plat::LogicalSize{1280, 820};
  o.min_inner_size = plat::LogicalSize{900, 600};
  o.center = true;
  o.visible = !minimised;
  o.background = plat::Rgba{243, 245, 247, 255};
  o.drag_drop = false;  // drops reach the page
  o.zoom_hotkeys = true;
  o.init_script = main_page_script();
  o.browser_args = std::string(kBrowserArgs);
  o.on_download = handle_download;
  return o;
}

plat::Status setup_app(const plat::App& app) {
  const bool minimised = started_minimised(plat::command_line());
  // A write cut off by the end of an earlier run left its part beside the file.
  if (auto dir = app_data_dir(app)) remove_parts_of_earlier_runs(*dir);
  autostart_default_once(app);

  auto main = app.create_window(main_window_options(app, minimised));
  if (!main) return plat::Status::fail(main.error());

  restore_zoom(app);

  MAIN_SHOWN.exchange(!minimised);
  sync_main_rest(app, "");

  if (auto tray = build_tray(app); !tray) return tray;

  upd_tries_settle(app);
  spawn_thread([app] { toast_setup_thread(app); });
  (void)app.register_hotkey(timer_key());  // another program may hold it: the key then does nothing
  update_loop(app, minimised);
  ensure_desktop_shortcut(app);
  return {};
}

void handle_second_instance(const plat::App& app, std::vector<std::string> args, std::string cwd) {
  // Even a second start with "--minimized" brings the window forward.
  (void)args;
  (void)cwd;
  show_main(app);
}
