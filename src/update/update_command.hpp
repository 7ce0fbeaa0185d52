// The page command `talven_update`.
#pragma once

#include "app_info.hpp"
#include "platform/app.hpp"

#include <string>

// Carries out `action` and answers the application information, or an error text.
plat::Result<AppInfo> talven_update(const plat::App& app, const std::string& action);
