// The update loop: periodic manifest checks and installation while the
// user is away.
#pragma once

#include "platform/app.hpp"

// Moves `app` and the flag into a detached thread of its own and returns at once.
void update_loop(plat::App app, bool started_minimised);
