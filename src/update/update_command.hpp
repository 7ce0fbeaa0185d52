// The page command `talven_update`.
#pragma once

#include "app_info.hpp"
#include "platform/app.hpp"

#include <string>

// Checks now on the blocking pool, announces, installs for the action
// "install" when an installer is ready, and answers the application
// information. Errors: a failed blocking task; for "install" also the
// check's and the installation's texts.
plat::Result<AppInfo> talven_update(const plat::App& app, const std::string& action);

// The blocking pool's task: one check.
plat::Result<bool> update_check_task(const plat::App& app);
