// The additional browser arguments of every window the program creates:
// its web view gets exactly these, and nothing else.
#pragma once

#include <string_view>

inline constexpr std::string_view kBrowserArgs =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required";
