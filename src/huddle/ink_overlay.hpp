// The page command `talven_ink_overlay`: the click-through, capture-excluded
// overlay `ink` over the shared monitor or over a shared native window.
#pragma once

#include "platform/app.hpp"

#include <cstdint>
#include <optional>
#include <string>

// "closed"; "WxH at L,T" over a monitor; "window WxH at L,T" following a
// window; or an error text.
plat::Result<std::string> talven_ink_overlay(const plat::App& app, const plat::Window& window, bool show,
                                             std::optional<uint32_t> width, std::optional<uint32_t> height,
                                             const std::optional<std::string>& label);
