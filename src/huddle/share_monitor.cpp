/*
 * Picks the rectangle of the monitor that a screen share shows. `share_monitor` first keeps
 * monitors within 4 px of the picture's size, or failing that, monitors at least that large with
 * its aspect ratio. One match is taken as it is. Several matches are narrowed by the capture label
 * through `screen_output_rect`, which reads "screen:N" as an index into the attached outputs as
 * the display adapters list them. With no size, the label alone decides. Anything still open ends
 * in `fallback`. No state is kept between calls.
 */
#include "huddle/share_monitor.hpp"

#include "huddle/capture_label.hpp"
#include "platform/desktop.hpp"

#include <algorithm>
#include <cmath>

namespace {

constexpr int64_t kSizeTolerance = 4;
constexpr double kAspectTolerance = 0.012;
constexpr ScreenRect kLastResort{0, 0, 1920, 1080};

// The monitor's position and size copied unchanged into a ScreenRect.
ScreenRect rect_of(const plat::Monitor& m) { return {m.position.x, m.position.y, m.size.width, m.size.height}; }

// An edge difference of 32-bit coordinates always fits 64 bits; a size is at least 1.
uint32_t extent(int32_t from, int32_t to) { return static_cast<uint32_t>(std::max<int64_t>(1, int64_t{to} - from)); }

// Attached outputs in enumeration order: adapter by adapter, output by output.
std::vector<ScreenRect> attached_outputs() {
  std::vector<ScreenRect> out;
  auto adapters = plat::display_adapters();
  // An adapter query that fails yields an empty list, so every "screen:N" label is then refused.
  if (!adapters) return out;
  for (const auto& adapter : *adapters)
    for (const auto& o : adapter.outputs)
      if (o.attached)
        out.push_back({o.desktop.left, o.desktop.top, extent(o.desktop.left, o.desktop.right),
                       extent(o.desktop.top, o.desktop.bottom)});
  return out;
}

std::vector<ScreenRect> size_matches(const std::vector<ScreenRect>& monitors, uint32_t width, uint32_t height) {
  std::vector<ScreenRect> c;
  for (const auto& m : monitors)
    if (std::llabs(int64_t{m.width} - width) <= kSizeTolerance &&
        std::llabs(int64_t{m.height} - height) <= kSizeTolerance)
      c.push_back(m);
  return c;
}

// Monitors at least as large as the picture (within the tolerance) with its shape.
std::vector<ScreenRect> aspect_matches(const std::vector<ScreenRect>& monitors, uint32_t width, uint32_t height) {
  std::vector<ScreenRect> c;
  const double want = static_cast<double>(width) / height;
  for (const auto& m : monitors) {
    // A zero height would divide by zero in the ratio below.
    if (m.height == 0) continue;
    if (int64_t{m.width} + kSizeTolerance < width || int64_t{m.height} + kSizeTolerance < height) continue;
    // Example: a 1280 x 720 picture matches a 1920 x 1080 monitor (both ratios near 1.7778) but
    // not a 1280 x 1024 one (1.25).
    if (std::fabs(static_cast<double>(m.width) / m.height - want) < kAspectTolerance) c.push_back(m);
  }
  return c;
}

ScreenRect fallback(const plat::Window& window) {
  // Both the query and its answer must be present before the monitor is used.
  if (auto current = window.current_monitor(); current && *current) return rect_of(**current);
  if (auto primary = window.app().primary_monitor()) return rect_of(*primary);
  return kLastResort;
}

}  // namespace

std::optional<ScreenRect> screen_output_rect(const std::optional<std::string>& label,
                                             const std::vector<ScreenRect>& candidates) {
  if (!label) return std::nullopt;
  const auto n = label_id(*label, "screen");
  if (!n) return std::nullopt;
  // Listed afresh each time: a monitor may have come or gone since the last call.
  const auto outputs = attached_outputs();
  // A negative index is refused before the cast to unsigned, which would turn it into a huge
  // value.
  if (*n < 0 || static_cast<uint64_t>(*n) >= outputs.size()) return std::nullopt;
  const ScreenRect o = outputs[static_cast<size_t>(*n)];
  // Only the top-left corners are compared, not the sizes.
  if (!candidates.empty() &&
      std::none_of(candidates.begin(), candidates.end(), [&](const ScreenRect& c) { return c.x == o.x && c.y == o.y; }))
    return std::nullopt;
  return o;
}

ScreenRect share_monitor(const plat::Window& window, std::optional<uint32_t> width, std::optional<uint32_t> height,
                         const std::optional<std::string>& label) {
  if (!width || !height) {
    // An empty candidate list switches off the corner check, so any attached output the label
    // names is accepted.
    if (auto r = screen_output_rect(label, {})) return *r;
    return fallback(window);
  }
  // A zero size also keeps `aspect_matches` from dividing by a zero height.
  if (*width == 0 || *height == 0) return fallback(window);
  std::vector<ScreenRect> monitors;
  for (const auto& m : window.app().monitors()) monitors.push_back(rect_of(m));
  auto candidates = size_matches(monitors, *width, *height);
  if (candidates.empty()) candidates = aspect_matches(monitors, *width, *height);
  // A single size or aspect match wins even when the label names another output.
  if (candidates.size() == 1) return candidates.front();
  if (candidates.size() > 1)
    if (auto r = screen_output_rect(label, candidates)) return *r;
  return fallback(window);
}
