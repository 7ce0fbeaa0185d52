// The page command `talven_set_badge`: the taskbar badge and the tray's unread marker.
#pragma once

#include "platform/app.hpp"

#include <cstdint>

void talven_set_badge(const plat::App& app, uint32_t count);
