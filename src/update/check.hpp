// One update check: the manifest, the version tests, the installer's
// download and its signature test, ending "ready" with the installer path.
#pragma once

#include "platform/app.hpp"

#include <atomic>
#include <cstdint>

// True while a check runs; taken by exchange, so one of two checks proceeds.
extern std::atomic<bool> UPD_BUSY;

// true: a verified installer is ready (also when it was before); false:
// nothing to install now (no newer version, blocked, or a check already
// runs); else the error text, which the status holds too. Blocks for the
// downloads: never call it on the event-loop thread.
plat::Result<bool> update_check_blocking(const plat::App& app);

// Milliseconds since the Unix epoch on the system clock; 0 before 1970.
uint64_t now_ms();
