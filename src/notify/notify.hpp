// The page command `talven_notify`: toast notifications.
#pragma once

#include "platform/app.hpp"

#include <optional>
#include <string>

// Shows a rich toast, else a plain toast, else a desktop notification.
// Never reports a failure to the page.
void talven_notify(const plat::App& app, const std::string& title, const std::string& body,
                   const std::optional<std::string>& url, const std::optional<std::string>& kind,
                   const std::optional<std::string>& icon);

// Level 1: the rich toast from `xml`; any failed step is returned.
plat::Status rich_toast(const plat::App& app, const std::string& xml, bool huddle, const std::string& url);
