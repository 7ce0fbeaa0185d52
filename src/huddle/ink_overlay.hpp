// The page command `talven_ink_overlay`: the ink overlay window `ink`.
#pragma once

#include "platform/app.hpp"

#include <cstdint>
#include <optional>
#include <string>

// A status text, or an error text.
plat::Result<std::string> talven_ink_overlay(const plat::App& app, const plat::Window& window, bool show,
                                             std::optional<uint32_t> width, std::optional<uint32_t> height,
                                             const std::optional<std::string>& label);
