// Starting the ready installer.
#pragma once

#include "platform/app.hpp"

#include <string>
#include <vector>

// Starts the installer an update check left ready, after a second
// signature test and with the try counted; on success the application
// exits 400 ms later. `relaunch` asks the installer to start it again.
plat::Status update_install(const plat::App& app, bool relaunch);

// The installer's arguments: "/S", then "/R" to relaunch, then "/ARGS"
// "--minimized" for a relaunch while the main window is not shown.
std::vector<std::string> installer_args(bool relaunch, bool main_shown);

// Body of the detached thread that ends the application after a start.
void install_exit_thread(plat::App app);
