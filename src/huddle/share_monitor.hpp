// Which monitor a screen share shows, found from the picture's size and the
// capture label; never fails.
#pragma once

#include "huddle/screen_rect.hpp"
#include "platform/app.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The shared monitor for the page in `window`: a monitor of the picture's
// size (4 px either way), else of its aspect (0.012), the label deciding
// between several; else the window's monitor, the primary one, or
// 0, 0, 1920 x 1080.
ScreenRect share_monitor(const plat::Window& window, std::optional<uint32_t> width, std::optional<uint32_t> height,
                         const std::optional<std::string>& label);

// The display output that a "screen:N" label names, counting only outputs
// attached to the desktop; refused when `candidates` are given and none of
// them begins at the output's top left corner.
std::optional<ScreenRect> screen_output_rect(const std::optional<std::string>& label,
                                             const std::vector<ScreenRect>& candidates);
