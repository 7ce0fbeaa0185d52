// The settings shared by the windows laid over a shared screen (the drawing
// overlay and the remote-control banner).
#pragma once

#include "platform/app.hpp"

#include <string>

// A transparent, undecorated, always-on-top window outside the taskbar that
// takes no focus and starts hidden: it is shown once placed.
plat::WindowOptions overlay_window_options(std::string label, std::string title, std::string url);
