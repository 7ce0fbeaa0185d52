// The page command `talven_open_huddle`: huddle windows.
#pragma once

#include "platform/app.hpp"

#include <optional>
#include <string>

// The huddle window's label, or an error text.
plat::Result<std::string> talven_open_huddle(const plat::App& app, const std::string& url,
                                             const std::optional<std::string>& title);
