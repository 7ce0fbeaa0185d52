// The page command `talven_notify`: toast notifications.
#pragma once

#include "platform/app.hpp"

#include <optional>
#include <string>

// Never reports a failure to the page.
void talven_notify(const plat::App& app, const std::string& title, const std::string& body,
                   const std::optional<std::string>& url, const std::optional<std::string>& kind,
                   const std::optional<std::string>& icon);
