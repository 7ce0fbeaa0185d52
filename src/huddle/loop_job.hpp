// One job on the event loop that a command waits for. Window operations
// asked for inside it are queued behind it, and jobs of overlapping calls
// run one after another, so what a job decides and does is never
// interleaved with another call's job or with the window-event hook.
#pragma once

#include "platform/app.hpp"

#include <functional>

// Runs `job` on the event loop and waits for it to end (at once when
// called on the loop's thread). False when the loop no longer runs it.
bool run_on_loop(const plat::App& app, const std::function<void()>& job);
