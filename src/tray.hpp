// The tray icon "main", its menu with the work-timer section, and their
// handlers.
#pragma once

#include "platform/app.hpp"
#include "platform/tray.hpp"

#include <string>

// The five fixed entries, reused by every rebuilt menu (typed app state,
// stored once by the setup step).
struct TrayItems {
  plat::MenuItem open;
  plat::MenuItem startup;
  plat::MenuItem version;
  plat::MenuItem update;  // the same item as UpdItem
  plat::MenuItem quit;
};

// The "update" entry, retitled by the updater from any thread (typed app state).
struct UpdItem {
  plat::MenuItem item;
};

// The tray section of the setup step, on the event-loop thread: the fixed
// items, UpdItem, the first menu, TrayItems and the tray icon. Any failed
// creation is returned; a missing default window icon ends the process.
plat::Status build_tray(const plat::App& app);

// Rebuilds the menu from a timer state (JSON value) on the event-loop
// thread; a failure leaves the previous menu in place.
plat::Status build_tray_menu(const plat::App& app, const plat::Json& state);

// The page command: parses `state` (not JSON counts as null) and posts the
// rebuild to the event loop; returns before it runs.
void talven_timer_state(const plat::App& app, const std::string& state);

// The menu handler; `startup` is the check item captured when the tray was built.
void handle_tray_menu(const plat::MenuItem& startup, const plat::App& app, const std::string& id);

// The icon handler: a left button released on the icon shows the main window.
void handle_tray_click(const plat::App& app, const plat::TrayEvent& event);
