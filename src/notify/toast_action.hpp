// What happens when the user clicks, answers or dismisses a toast. The
// handlers run on threads of the notification platform and only post to
// the event loop, where toast_action acts in the main window.
#pragma once

#include "platform/app.hpp"
#include "platform/toast.hpp"

#include <optional>
#include <string>
#include <string_view>

// On the event-loop thread: runs the page script for `action`, or shows
// the main window and opens `url` there.
void toast_action(const plat::App& app, const std::string& action, const std::string& url,
                  const std::string& reply);

// The rich toast's Activated handler, holding the toast's URL (empty when none).
plat::toast::ActivatedHandler toast_activated_handler(const plat::App& app, std::string url);
// The huddle toast's Dismissed handler: a dismissal by the user declines.
plat::toast::DismissedHandler toast_dismissed_handler(const plat::App& app);
// The plain toast's activation callback.
std::function<void()> plain_toast_callback(const plat::App& app, std::optional<std::string> url);

// The one-line page scripts, with their texts as JSON string literals.
std::string toast_read_script(std::string_view url);
std::string toast_decline_script();
std::string toast_reply_script(std::string_view url, std::string_view reply);
std::string toast_join_script(std::string_view url);
