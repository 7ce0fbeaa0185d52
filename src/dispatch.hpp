// The command dispatcher: the one way pages reach native code.
// `dispatch_command` itself is declared in hooks.hpp.
#pragma once

#include "app_info.hpp"
#include "downloads.hpp"
#include "huddle/huddle_windows.hpp"
#include "huddle/ink_overlay.hpp"
#include "huddle/remote_control.hpp"
#include "huddle/remote_input.hpp"
#include "main_window.hpp"
#include "notify/badge.hpp"
#include "notify/notify.hpp"
#include "platform/app.hpp"
#include "tray.hpp"
#include "update/update_command.hpp"

#include <array>
#include <optional>
#include <string_view>

// The eleven page commands, in the order their names are tested.
inline constexpr std::array<std::string_view, 11> kCommandNames = {
    "talven_close_window", "talven_timer_state",    "talven_notify",       "talven_open_downloads",
    "talven_set_badge",    "talven_open_huddle",    "talven_ink_overlay",  "talven_remote_control",
    "talven_remote_input", "talven_app_info",       "talven_update"};

// What the commands call once their arguments are read: the shell's own
// handlers, unless a caller that only exercises the argument reading
// stands in for them.
struct CommandHandlers {
  decltype(&talven_close_window) close_window = talven_close_window;
  decltype(&talven_timer_state) timer_state = talven_timer_state;
  decltype(&talven_notify) notify = talven_notify;
  decltype(&talven_open_downloads) open_downloads = talven_open_downloads;
  decltype(&talven_set_badge) set_badge = talven_set_badge;
  decltype(&talven_open_huddle) open_huddle = talven_open_huddle;
  decltype(&talven_ink_overlay) ink_overlay = talven_ink_overlay;
  decltype(&talven_remote_control) remote_control = talven_remote_control;
  decltype(&talven_remote_input) remote_input = talven_remote_input;
  decltype(&talven_app_info) app_info = talven_app_info;
  decltype(&talven_update) update = talven_update;
};

// Reads the arguments of the command `call.cmd` and runs it with `handlers`
// on this thread, whatever its mode; nullopt when no command has that name.
std::optional<plat::Result<plat::Json>> run_command(const CommandHandlers& handlers, const plat::App& app,
                                                    const plat::IpcCall& call);
