// Telling the user interface what the updater found.
#pragma once

#include "platform/app.hpp"

// Retitles the tray's update item and dispatches "tl-app-update" in `main`
// and every "popup-" window. Never fails.
void update_announce(const plat::App& app);
