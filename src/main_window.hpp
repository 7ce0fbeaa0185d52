// The main window `main` for the whole run: shown, hidden to the tray,
// minimised, and the rest state of its web view; the window-event and
// page-load hooks live here too (declared in hooks.hpp).
#pragma once

#include "platform/app.hpp"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

// Each is read and written sequentially consistent; every write is an exchange.
// The main window is meant to be on screen (not hidden to the tray).
extern std::atomic<bool> MAIN_SHOWN;
// The main window's last resize reported a width or a height of 0.
extern std::atomic<bool> MAIN_MIN;
// The rest state last applied to the main web view: 1 shown, 2 hidden
// during a call, 0 resting; 255 until the first evaluation.
extern std::atomic<uint8_t> MAIN_STATE;

inline constexpr uint8_t kRestShown = 1;
inline constexpr uint8_t kRestCall = 2;
inline constexpr uint8_t kRestResting = 0;
inline constexpr uint8_t kRestNone = 255;

// Unminimises, shows and focuses `main`, and marks it shown.
void show_main(const plat::App& app);

// Recomputes the rest state (`skip` names a window that no longer counts as
// an open huddle window) and applies it to the main web view when it changed.
// Both happen in one job on the event loop, queued by this call; without a
// `main` window the state is only recorded, at once.
void sync_main_rest(const plat::App& app, std::string_view skip);

// Shows `main` and, for an https link of the VEZA host, opens it there
// (main on another site is loaded at the link instead).
void open_in_main(const plat::App& app, const std::string& url);

// The page command: hides `main` to the tray, destroys any other window.
void talven_close_window(const plat::App& app, const plat::Window& window);

// The script that opens `url` in the page (tlAppOpenTab, else navigation).
std::string open_in_main_script(std::string_view url);
