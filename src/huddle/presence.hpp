// What the shell and the updater take from the huddle side: whether a
// huddle window is open, the mute hot key while calls run, and the two
// flags that end remote control and the ink overlay.
#pragma once

#include "platform/app.hpp"

#include <atomic>
#include <cstdint>
#include <string_view>

// Remote input is armed. Written only by exchange.
extern std::atomic<bool> CTRL_ON;

// Generation of the ink overlay's follow loop; raised only by fetch_add,
// wrapping from its largest value to 0. Any change ends a running loop.
extern std::atomic<uint32_t> INK_FOLLOW;

// The mute hot key, Ctrl+Shift+Space.
plat::Shortcut mute_key();

// True when a web-view window labelled "huddle-..." exists other than `except`.
bool huddle_open(const plat::App& app, std::string_view except);
// True when a web-view window labelled "huddle-..." exists other than the
// window `gone` itself: a new window that took its label counts.
bool huddle_open(const plat::App& app, const plat::Window& gone);

// Registers the mute hot key when `on` and it is not held yet; releases it
// when not `on` and it is held. Failures are dropped (the next call retries).
void sync_mute_key(const plat::App& app, bool on);
