// The shell's entry points that start-up registers with the platform.
#pragma once

#include "platform/app.hpp"

#include <string>
#include <vector>

// setup step, once, on the event-loop thread
plat::Status setup_app(const plat::App& app);
// single-instance callback
void handle_second_instance(const plat::App& app, std::vector<std::string> args, std::string cwd);
// page-load hook
void handle_page_loaded(const plat::Window& webview, const plat::PageLoadEvent& payload);
// window-event hook
void handle_window_event(const plat::Window& window, plat::WindowEvent& event);
// command hook: true when the name is one of the shell's commands
bool dispatch_command(const plat::App& app, plat::IpcCall& call);
// the global hot-key service's handler
void handle_hotkey(const plat::App& app, const plat::Shortcut& shortcut, plat::ShortcutState state);
