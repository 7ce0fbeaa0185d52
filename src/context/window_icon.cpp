/*
 * Turns an icon resource's BGRA bitmap and mask into an RGBA image, and loads the default window
 * icon at the system's icon size through that conversion.
 */
#include "context/window_icon.hpp"

namespace ctx {

plat::Result<plat::Image> icon_bits_to_rgba(const plat::IconBits& bits) {
  if (!bits.has_color) return plat::Error{"monochrome icons are not supported"};
  const size_t pixels = static_cast<size_t>(bits.width) * bits.height;
  if (bits.bgra.size() != pixels * 4) return plat::Error{"icon colour bitmap has the wrong size"};
  plat::Image img;
  img.width = bits.width;
  img.height = bits.height;
  img.rgba = bits.bgra;
  bool any_alpha = false;
  // The scan stops at the first nonzero alpha byte, so only a bitmap whose alpha bytes are all
  // zero takes its alpha from the mask.
  for (size_t i = 0; i < pixels && !any_alpha; ++i) any_alpha = img.rgba[4 * i + 3] != 0;
  if (!any_alpha) {
    if (bits.mask.size() != pixels) return plat::Error{"icon mask bitmap has the wrong size"};
    for (size_t i = 0; i < pixels; ++i) img.rgba[4 * i + 3] = bits.mask[i] == 0 ? 255 : 0;
  }
  // Swapping bytes 0 and 2 of each pixel turns BGRA into RGBA; alpha at byte 3 stays where it is.
  for (size_t i = 0; i < pixels; ++i) std::swap(img.rgba[4 * i], img.rgba[4 * i + 2]);
  return img;
}

std::optional<plat::Image> load_default_window_icon() {
  int w = plat::system_metric(plat::kSmCxIcon);
  int h = plat::system_metric(plat::kSmCyIcon);
  if (w < 1) w = 32;
  if (h < 1) h = 32;
  auto bits = plat::load_icon_resource(32512, w, h);
  if (!bits) return std::nullopt;  // the warning goes to a log nobody reads
  auto img = icon_bits_to_rgba(*bits);
  if (!img) return std::nullopt;
  return std::move(*img);
}

}  // namespace ctx
