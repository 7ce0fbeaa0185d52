// Start-up's hooks until the shell's own land: nothing is set up and no
// command is known.
#include "hooks.hpp"

plat::Status setup_app(const plat::App&) { return {}; }
void handle_second_instance(const plat::App&, std::vector<std::string>, std::string) {}
void handle_page_loaded(const plat::Window&, const plat::PageLoadEvent&) {}
void handle_window_event(const plat::Window&, plat::WindowEvent&) {}
bool dispatch_command(const plat::App&, plat::IpcCall&) { return false; }
void handle_hotkey(const plat::App&, const plat::Shortcut&, plat::ShortcutState) {}
