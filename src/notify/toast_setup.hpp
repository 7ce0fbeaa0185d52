// The toast identities and the toast logo, prepared once at start on a
// thread of their own.
#pragma once

#include "platform/app.hpp"

#include <filesystem>
#include <string>
#include <string_view>

// Body of the detached thread that the setup step starts; owns its copy of
// the application handle.
void toast_setup_thread(plat::App app);

// Logo file, TOAST_ICON, the six registry writes, TOAST_READY and the
// Start-menu shortcut's icon, in that order; child processes are waited for.
void toast_icon_setup(const plat::App& app);

// The logo built into the program (PNG).
std::string_view toast_logo_png();

// The PowerShell script that points the Start-menu shortcut's icon at `exe`.
std::string start_menu_icon_script(const std::filesystem::path& exe);
