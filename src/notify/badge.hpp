// The page command `talven_set_badge`: the taskbar badge and the tray's unread marker.
#pragma once

#include "platform/app.hpp"

#include <atomic>
#include <cstdint>

// The last count handled; starts at 0xFFFFFFFF so that the first call,
// a count of 0 included, always applies. Written by exchange only.
extern std::atomic<uint32_t> LAST_BADGE;

void talven_set_badge(const plat::App& app, uint32_t count);
