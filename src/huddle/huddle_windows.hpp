// Huddle windows: one top-level window per call, labelled "huddle-" and the
// call id, opened by the page command `talven_open_huddle`; and the mute key.
#pragma once

#include "platform/app.hpp"

#include <optional>
#include <string>
#include <string_view>

// A huddle or meeting link that passed the checks.
struct HuddleLink {
  std::string label;  // "huddle-" and the call id
  std::string url;    // the link as the URL parser normalised it
};

// Checks a link from a page: https on the VEZA host, a path under
// "/chat/huddle" or "/meet/"; the error text is the page's reply.
plat::Result<HuddleLink> huddle_link(std::string_view url);

// Every setting of a new huddle window.
plat::WindowOptions huddle_window_options(const HuddleLink& link, const std::optional<std::string>& title);

// The huddle window's label, or an error text. A visible window of the
// call is brought forward; a hidden one is replaced.
plat::Result<std::string> talven_open_huddle(const plat::App& app, const std::string& url,
                                             const std::optional<std::string>& title);

// Clicks the mute button of every huddle page, shown or not.
void mute_huddles(const plat::App& app);
