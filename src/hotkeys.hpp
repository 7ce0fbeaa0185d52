// The global hot keys; `handle_hotkey` itself is declared in hooks.hpp.
#pragma once

#include "platform/app.hpp"

// Ctrl+Alt+T: the work timer, registered by the setup step for the whole run.
inline plat::Shortcut timer_key() { return plat::Shortcut{plat::kControl | plat::kAlt, "KeyT"}; }
