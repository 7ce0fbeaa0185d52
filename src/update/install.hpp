// Starting the ready installer.
#pragma once

#include "platform/app.hpp"

// Starts the installer an update check left ready, passing "/R" when
// `relaunch`; on success the application exits shortly afterwards.
plat::Status update_install(const plat::App& app, bool relaunch);
