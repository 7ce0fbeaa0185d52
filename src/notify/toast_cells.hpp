// What the toast-identity thread tells toast delivery: both are written
// once by that thread and read by every toast.
#pragma once

#include "notify/set_once.hpp"

#include <string>

// The path of the toast logo file, as text.
extern SetOnce<std::string> TOAST_ICON;
// Set once both toast identities were registered (whatever the outcome).
extern SetOnce<bool> TOAST_READY;

// The second toast identity, under which rich toasts show once it is registered.
inline constexpr const char* kAlertsIdentity = "com.talven.veza.alerts";
