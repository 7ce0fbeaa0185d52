// The update loop: a check 20 s after start and then hourly, and once a
// minute the test whether a ready installer may start now.
#pragma once

#include "platform/app.hpp"

#include <atomic>
#include <cstdint>

// Ticks since its last reset at which an installer was ready, nothing was
// busy and the main window was away, without an earlier rule firing.
extern std::atomic<uint32_t> IDLE_TICKS;

// Moves `app` and the flag into a detached thread of its own and returns at once.
void update_loop(plat::App app, bool started_minimised);

// The loop's body. It ends when the application exits.
void update_loop_thread(plat::App app, bool started_minimised);
