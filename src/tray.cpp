/*
 * Builds the tray icon "main", rebuilds its menu whenever the page reports its timer state, and
 * routes menu picks and icon clicks. build_tray must run first: it stores the fixed items as
 * TrayItems and the update item as UpdItem, and build_tray_menu changes nothing until both
 * TrayItems and the tray exist. Each rebuild makes new task, timer and separator items but reuses
 * the five fixed ones. Timer picks become tlAppTimer calls in the main page; update and quit go
 * through the updater's ready state.
 */
#include "tray.hpp"

#include "context/context.hpp"
#include "main_window.hpp"
#include "platform/json_read.hpp"
#include "platform/system.hpp"
#include "runtime.hpp"
#include "timer_menu.hpp"
#include "update/install.hpp"
#include "update/status.hpp"
#include "update/tray_check.hpp"
#include "veza_run.hpp"

#include <utility>
#include <vector>

namespace {

using plat::Json;
using plat::MenuItem;

// Task entries carry this prefix before the task id, and handle_tray_menu strips it again; task
// "42" becomes "timer_task:42".
constexpr std::string_view kTaskPrefix = "timer_task:";

// Runs tlAppTimer(action, id) in the main page, when there is one.
void page_timer_action(const plat::App& app, std::string_view action, std::string_view id) {
  run_in_main(app, timer_action_script(action, id), "");
}

}  // namespace

plat::Status build_tray(const plat::App& app) {
  auto open = MenuItem::normal(app, "open", "Open TALVEN VEZA", true);
  if (!open) return plat::Error{open.error()};
  auto enabled = app.autostart_is_enabled();
  auto startup = MenuItem::check(app, "startup", "Launch at startup", true, enabled.value_or(false));
  if (!startup) return plat::Error{startup.error()};
  auto sep1 = MenuItem::separator(app);
  if (!sep1) return plat::Error{sep1.error()};
  auto version = MenuItem::normal(app, "version", "Version " + ctx::app_version(app), false);
  if (!version) return plat::Error{version.error()};
  auto update = MenuItem::normal(app, "update", "Check for updates", true);
  if (!update) return plat::Error{update.error()};
  // Kept as its own state so the updater can retitle this entry without going through TrayItems.
  app.manage(UpdItem{*update});
  auto sep2 = MenuItem::separator(app);
  if (!sep2) return plat::Error{sep2.error()};
  auto quit = MenuItem::normal(app, "quit", "Quit TALVEN VEZA", true);
  if (!quit) return plat::Error{quit.error()};

  auto menu = plat::Menu::with_items(app, {*open, *startup, *sep1, *version, *update, *sep2, *quit});
  if (!menu) return plat::Error{menu.error()};
  app.manage(TrayItems{*open, *startup, *version, *update, *quit});

  const auto& icon = ctx::context_of(app).default_window_icon;
  // Without an icon the tray cannot be built, so this ends the process instead of returning an
  // error.
  if (!icon) plat::fatal("the application has no default window icon for the tray icon");
  plat::TrayOptions options;
  options.id = "main";
  options.icon = *icon;
  options.tooltip = "TALVEN VEZA";
  options.menu = std::move(*menu);
  options.menu_on_left_click = false;
  // The startup item is copied into the handler so its check mark can be set after a toggle.
  options.on_menu = [item = *startup](const plat::App& a, const std::string& id) { handle_tray_menu(item, a, id); };
  options.on_event = handle_tray_click;
  auto tray = plat::TrayIcon::build(app, std::move(options));
  if (!tray) return plat::Error{tray.error()};
  return {};
}

plat::Status build_tray_menu(const plat::App& app, const Json& v) {
  const TrayItems* fixed = app.try_state<TrayItems>();
  auto tray = app.tray_by_id("main");
  // Without TrayItems or a tray "main", such as before build_tray has run, nothing changes and
  // success is returned.
  if (!fixed || !tray) return {};

  // The same task items back both the "Switch to task" and the "Start timer" submenus; only one of
  // the two is built per rebuild.
  std::vector<MenuItem> tasks;
  if (const Json* list = plat::json::find(v, "tasks"); list && list->is_array()) {
    for (auto& [id, label] : timer_menu_items(*list)) {
      auto item = MenuItem::normal(app, std::string(kTaskPrefix) + id, label, true);
      if (!item) return plat::Error{item.error()};
      tasks.push_back(*item);
    }
  }

  std::vector<MenuItem> section;
  const Json* running = plat::json::find(v, "running");
  // A running timer shows its title and elapsed time, a stop entry and switching; otherwise
  // starting and resuming are offered.
  if (running && !running->is_null()) {
    const Json* title = plat::json::find(*running, "title");
    // A missing or non-string title reads "Timer"; either is clipped to 42 characters.
    const std::string name = clip_txt(title && title->is_string() ? title->get_ref<const std::string&>() : "Timer", 42);
    const Json* started = plat::json::find(*running, "startedAt");
    // The elapsed text is fixed at rebuild time and only advances when the page sends a new state.
    const std::string elapsed = elapsed_text(started ? *started : Json(), plat::now_unix_ms());
    auto now = MenuItem::normal(app, "timer_now", "\u23f1 " + name + " \u00b7 " + elapsed, false);
    if (!now) return plat::Error{now.error()};
    section.push_back(*now);
    auto stop = MenuItem::normal(app, "timer_stop", "Stop timer", true);
    if (!stop) return plat::Error{stop.error()};
    section.push_back(*stop);
    if (!tasks.empty()) {
      auto sw = MenuItem::submenu(app, "timer_switch", "Switch to task", true, tasks);
      if (!sw) return plat::Error{sw.error()};
      section.push_back(*sw);
    }
  } else {
    std::optional<std::string> resume;
    if (const Json* last = plat::json::find(v, "last")) {
      if (const Json* title = plat::json::find(*last, "title"); title && title->is_string())
        resume = clip_txt(title->get_ref<const std::string&>(), 40);
    }
    if (!tasks.empty()) {
      auto start = MenuItem::submenu(app, "timer_start", "\u25b6 Start timer", true, tasks);
      if (!start) return plat::Error{start.error()};
      section.push_back(*start);
    }
    if (resume) {
      auto item = MenuItem::normal(app, "timer_resume", "\u21bb Resume: " + *resume, true);
      if (!item) return plat::Error{item.error()};
      section.push_back(*item);
    }
  }

  // open, startup, [separator, timer section], separator, version, update, separator, quit
  MenuItem seps[3];
  for (auto& s : seps) {
    auto made = MenuItem::separator(app);
    if (!made) return plat::Error{made.error()};
    s = *made;
  }
  std::vector<MenuItem> entries{fixed->open, fixed->startup};
  // With an empty section the first separator is left out, so two separators never meet.
  if (!section.empty()) {
    entries.push_back(seps[0]);
    entries.insert(entries.end(), section.begin(), section.end());
  }
  entries.insert(entries.end(), {seps[1], fixed->version, fixed->update, seps[2], fixed->quit});

  auto menu = plat::Menu::with_items(app, std::move(entries));
  if (!menu) return plat::Error{menu.error()};
  return tray->set_menu(std::move(*menu));
}

void talven_timer_state(const plat::App& app, const std::string& state) {
  Json value = Json::parse(state, nullptr, false);
  // Text that is not JSON becomes null instead of failing; the rebuild is posted to the event-loop
  // thread and its result is dropped.
  if (value.is_discarded()) value = nullptr;
  (void)app.post([app, value = std::move(value)] { (void)build_tray_menu(app, value); });
}

void handle_tray_menu(const MenuItem& startup, const plat::App& app, const std::string& id) {
  if (id == "open") {
    show_main(app);
  } else if (id == "timer_stop") {
    page_timer_action(app, "stop", "");
  } else if (id == "timer_resume") {
    page_timer_action(app, "resume", "");
  } else if (id.starts_with(kTaskPrefix)) {
    page_timer_action(app, "start", std::string_view(id).substr(kTaskPrefix.size()));
  } else if (id == "update") {
    // A ready update installs and relaunches; otherwise tray_update_thread runs on a new thread,
    // off the event loop.
    if (upd_snapshot().state == kUpdReady) (void)update_install(app, true);
    else spawn_thread([app] { tray_update_thread(app); });
  } else if (id == "startup") {
    const bool was = app.autostart_is_enabled().value_or(false);
    (void)(was ? app.autostart_disable() : app.autostart_enable());
    // The mark follows the state reported after the toggle; if that query fails, it is set to the
    // opposite of the earlier state.
    auto now = app.autostart_is_enabled();
    (void)startup.set_checked(now ? *now : !was);
  } else if (id == "quit") {
    // A started installation exits the process itself a moment later.
    if (upd_snapshot().state == kUpdReady && update_install(app, false)) return;
    // Reached when no update is ready or its installer did not start.
    app.exit(0);
  }
}

void handle_tray_click(const plat::App& app, const plat::TrayEvent& event) {
  // Only the release of a left-button click shows the main window; every other event is ignored.
  if (event.kind == plat::TrayEvent::Kind::Click && event.button == plat::TrayEvent::Button::Left &&
      event.state == plat::TrayEvent::ButtonState::Up)
    show_main(app);
}
