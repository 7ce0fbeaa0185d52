// The command dispatcher: the one way pages reach native code.
// `dispatch_command` itself is declared in hooks.hpp.
#pragma once

#include <array>
#include <string_view>

// The eleven page commands, in the order their names are tested.
inline constexpr std::array<std::string_view, 11> kCommandNames = {
    "talven_close_window", "talven_timer_state",    "talven_notify",       "talven_open_downloads",
    "talven_set_badge",    "talven_open_huddle",    "talven_ink_overlay",  "talven_remote_control",
    "talven_remote_input", "talven_app_info",       "talven_update"};
