// Capture labels that a sharing page passes on: "screen:N" names the N-th
// desktop-attached display output, "window:N" a native window by handle;
// anything after a further ":" is ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The number of a label of the given kind ("screen", "window"), or none
// when the label is of another kind or its number does not parse.
std::optional<int64_t> label_id(std::string_view label, std::string_view kind);
