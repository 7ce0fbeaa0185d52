// The pictures of the unread badge, drawn pixel by pixel.
#pragma once

#include "platform/types.hpp"

#include <cstdint>
#include <string>

// The taskbar overlay: a 32 x 32 red disc with the count in white digits
// ("99" for 100 and more).
plat::Image badge_overlay(uint32_t count);

// A copy of `icon` with a red dot, rimmed in white, in its top right corner.
plat::Image tray_dot(const plat::Image& icon);

// "TALVEN VEZA · N unread" for a count above 0, else "TALVEN VEZA".
std::string badge_tooltip(uint32_t count);
