// The main web view's zoom: restored at start from "zoom.txt", written back
// on every change, and reset to 100 % by Ctrl+0.
#pragma once

#include "platform/app.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// A saved factor is used only when finite and from 0.25 to 5.0.
inline constexpr double kMinZoom = 0.25;
inline constexpr double kMaxZoom = 5.0;

// The factor that "zoom.txt" holds, when it is a usable one.
std::optional<double> saved_zoom(const plat::App& app);

// Reads a zoom file's text: white space around a decimal number.
std::optional<double> parse_zoom(std::string_view text);

// The file text of a factor: four digits after the point, to the nearest.
std::string zoom_text(double factor);

// Start-up's zoom restore: applies a saved factor unless it is within 0.01
// of 100 %, then calls `watch_zoom`.
void restore_zoom(const plat::App& app);

// Installs `zoom_changed` and `zoom_reset_key` on the main web view.
void watch_zoom(const plat::App& app);

// ZoomFactorChanged: writes the new factor to `path`.
void zoom_changed(plat::Controller& sender, const std::filesystem::path& path);

// AcceleratorKeyPressed: Ctrl+0 and Ctrl+Numpad 0 (without Alt) reset the
// zoom and stop the key there.
void zoom_reset_key(plat::Controller& sender, plat::AcceleratorKeyArgs& args);
