// The desktop shortcut "TALVEN VEZA.lnk", tried once per application version.
#pragma once

#include "platform/app.hpp"

// The last step of the setup step; never reports a failure.
void ensure_desktop_shortcut(const plat::App& app);
