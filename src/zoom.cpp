#include "zoom.hpp"

#include "marker.hpp"
#include "platform/desktop.hpp"
#include "replace_file.hpp"
#include "text_util.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace {

constexpr int kVkControl = 0x11;
constexpr int kVkMenu = 0x12;  // Alt
constexpr uint32_t kVk0 = 0x30;
constexpr uint32_t kVkNumpad0 = 0x60;

}  // namespace

std::optional<double> parse_zoom(std::string_view text) {
  if (!valid_utf8(text)) return std::nullopt;
  std::string_view s = trim_unicode_space(text);
  // A decimal number: optional sign, digits with an optional point, optional exponent.
  // from_chars takes no plus sign, so one is stepped over here.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  double value = 0;
  const char* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, value, std::chars_format::general);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  if (!std::isfinite(value) || value < kMinZoom || value > kMaxZoom) return std::nullopt;
  return value;
}

std::string zoom_text(double factor) {
  // Room for the largest finite double written out in full: a sign, 309
  // digits, the point and four decimals.
  char buf[1 + std::numeric_limits<double>::max_exponent10 + 1 + 1 + 4];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, factor, std::chars_format::fixed, 4);
  if (ec != std::errc()) return {};
  return std::string(buf, ptr);
}

std::optional<double> saved_zoom(const plat::App& app) {
  auto path = marker(app, "zoom.txt");
  if (!path) return std::nullopt;
  auto text = read_own_file(*path);
  if (!text) return std::nullopt;
  return parse_zoom(*text);
}

void restore_zoom(const plat::App& app) {
  if (auto z = saved_zoom(app)) {
    auto main = app.window("main");
    if (main && std::fabs(*z - 1.0) > 0.01) (void)main->set_zoom(*z);
  }
  watch_zoom(app);
}

void watch_zoom(const plat::App& app) {
  auto main = app.window("main");
  auto path = marker(app, "zoom.txt");
  if (!main || !path) return;
  (void)main->with_controller([path = *path](plat::Controller& c) {
    (void)c.add_zoom_factor_changed([path](plat::Controller& sender) { zoom_changed(sender, path); });
    (void)c.add_accelerator_key_pressed(zoom_reset_key);
  });
}

void zoom_changed(plat::Controller& sender, const std::filesystem::path& path) {
  auto factor = sender.zoom_factor();
  if (!factor || !std::isfinite(*factor)) return;
  const std::string text = zoom_text(*factor);
  if (!text.empty()) (void)replace_file(path, text);
}

void zoom_reset_key(plat::Controller& sender, plat::AcceleratorKeyArgs& args) {
  if (args.kind != plat::KeyEventKind::KeyDown) return;
  if (args.virtual_key != kVk0 && args.virtual_key != kVkNumpad0) return;
  if (!(plat::key_state(kVkControl) < 0) || plat::key_state(kVkMenu) < 0) return;
  (void)sender.set_zoom_factor(1.0);
  args.handled = true;
}
