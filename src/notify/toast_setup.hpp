// The toast identities and the toast logo, prepared once at start on a
// thread of their own.
#pragma once

#include "platform/app.hpp"

// Body of the detached thread that the setup step starts; owns its copy of
// the application handle.
void toast_setup_thread(plat::App app);
