// The work-timer part of the tray menu that needs no platform: task
// labels, text clipping, the start time of a running timer and its
// elapsed-time text, and the page script of a chosen timer entry.
#pragma once

#include "platform/types.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Drops control characters (U+0000-U+001F, U+007F-U+009F); longer than `max`
// characters (code points) keeps the first `max` and adds "…".
std::string clip_txt(std::string_view text, size_t max);

// "YYYY-MM-DDTHH:MM:SS" read at fixed byte positions as UTC, in ms since the
// Unix epoch; anything after byte 18 is not read, no range is tested.
std::optional<int64_t> iso_ms(std::string_view text);

// The running timer's elapsed time ("0m", "59m", "1h 00m", "25h 05m") from
// its `startedAt` value and the current time; 0m whenever it is unusable.
std::string elapsed_text(const plat::Json& started_at, int64_t now_ms);

// (id, label) for every element of `tasks` with a string `id`, in order.
std::vector<std::pair<std::string, std::string>> timer_menu_items(const plat::Json& tasks);

// The one-line script that calls the page hook tlAppTimer(action, id).
std::string timer_action_script(std::string_view action, std::string_view id);
