// The default window icon: the executable's icon resource at the system's
// large-icon size, as RGBA pixels.
#pragma once

#include "platform/desktop.hpp"
#include "platform/types.hpp"

#include <optional>

namespace ctx {

// Icon resource bits (BGRA, top-down, with the AND mask) to RGBA. When no
// pixel carries alpha, alpha comes from the mask: opaque where it is 0.
plat::Result<plat::Image> icon_bits_to_rgba(const plat::IconBits& bits);

// Loads resource 32512 at SM_CXICON x SM_CYICON (32 for a metric below 1);
// none when it cannot be read.
std::optional<plat::Image> load_default_window_icon();

}  // namespace ctx
