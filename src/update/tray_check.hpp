// The tray's "update" entry when no installer is ready.
#pragma once

#include "platform/app.hpp"

// Body of a detached thread: one update check, then the announcement.
void tray_update_thread(plat::App app);
