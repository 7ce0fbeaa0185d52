/*
 * Draws the unread badges. `badge_overlay` paints a smooth-edged disc on a transparent 32 x 32
 * RGBA image, then the count in white from the 3 x 5 font scaled to blocks of k pixels. `tray_dot`
 * copies an icon and paints a filled disc with a white rim near its top right corner.
 */
#include "notify/badge_draw.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr uint8_t kRed[3] = {224, 30, 90};
constexpr uint32_t kSide = 32;

// Five rows a digit, top first; 4 marks the left cell, 2 the middle, 1 the right.
constexpr std::array<std::array<uint8_t, 5>, 10> kFont = {{
    {7, 5, 5, 5, 7},
    {2, 6, 2, 2, 7},
    {7, 1, 7, 4, 7},
    {7, 1, 7, 1, 7},
    {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7},
    {7, 4, 7, 5, 7},
    {7, 1, 1, 1, 1},
    {7, 5, 7, 5, 7},
    {7, 5, 7, 1, 7},
}};

void put(plat::Image& img, uint32_t x, uint32_t y, const uint8_t rgb[3], uint8_t alpha) {
  // Rows of 4-byte pixels: x 3, y 2 on a 32-wide image starts at byte (64 + 3) * 4 = 268. Nothing
  // checks bounds; callers keep x and y inside the image.
  uint8_t* p = &img.rgba[(static_cast<size_t>(y) * img.width + x) * 4];
  p[0] = rgb[0];
  p[1] = rgb[1];
  p[2] = rgb[2];
  p[3] = alpha;
}

void draw_disc(plat::Image& img) {
  for (uint32_t y = 0; y < kSide; ++y)
    for (uint32_t x = 0; x < kSide; ++x) {
      const float dx = static_cast<float>(x) - 15.5f, dy = static_cast<float>(y) - 15.5f;
      const float d = std::sqrt(dx * dx + dy * dy);
      // Coverage falls linearly from 1 at distance 15 to 0 at distance 16. At d = 15.5 it is 0.5,
      // giving alpha 127.
      const float a = std::clamp((15.5f - d) + 0.5f, 0.0f, 1.0f);
      if (a > 0) put(img, x, y, kRed, static_cast<uint8_t>(std::clamp(a * 255.0f, 0.0f, 255.0f)));
    }
}

void draw_digits(plat::Image& img, const std::string& text) {
  static constexpr uint8_t kWhite[3] = {255, 255, 255};
  const int n = static_cast<int>(text.size());
  const int k = n == 1 ? 4 : 3;
  // Centres the glyphs, 3 cells wide with a 1-cell gap. One digit (k 4): x0 = 16 - 6 = 10, y0 = 6.
  // Two digits (k 3): 7 cells make 21 px, x0 = floor(5.5) = 5, y0 = 8.
  const int x0 = static_cast<int>(std::floor(16.0 - k * (4 * n - 1) / 2.0));
  const int y0 = static_cast<int>(std::floor(16.0 - 5 * k / 2.0));
  for (int i = 0; i < n; ++i) {
    // Indexes the font by digit value, so `text` must hold only the digits '0' to '9'.
    const auto& rows = kFont[static_cast<size_t>(text[static_cast<size_t>(i)] - '0')];
    for (int r = 0; r < 5; ++r)
      for (int c = 0; c < 3; ++c) {
        // Column c tests bit 4 >> c: c 0 is the left cell (4) and c 2 the right one (1).
        if (!(rows[static_cast<size_t>(r)] & (4 >> c))) continue;
        const int left = x0 + 4 * k * i + k * c, top = y0 + k * r;
        for (int y = top; y < top + k; ++y)
          for (int x = left; x < left + k; ++x)
            put(img, static_cast<uint32_t>(x), static_cast<uint32_t>(y), kWhite, 255);
      }
  }
}

}  // namespace

plat::Image badge_overlay(uint32_t count) {
  plat::Image img{kSide, kSide, std::vector<uint8_t>(kSide * kSide * 4, 0)};
  draw_disc(img);
  // Capping at two digits keeps the glyphs inside the image; two digits end at x 26.
  draw_digits(img, count < 100 ? std::to_string(count) : "99");
  return img;
}

plat::Image tray_dot(const plat::Image& icon) {
  plat::Image out = icon;
  const uint32_t w = icon.width, h = icon.height;
  // An empty icon, or one whose buffer is short for its size, comes back unchanged.
  if (w == 0 || h == 0 || out.rgba.size() < static_cast<size_t>(w) * h * 4) return out;
  const float m = static_cast<float>(std::min(w, h));
  // Example: for a 32 x 32 icon the centre is (23.68, 8.32), the filled radius 7.68 and the rim
  // radius 9.6.
  const float cx = static_cast<float>(w) - 0.26f * m, cy = 0.26f * m;
  const float red = 0.24f * m, rim = 0.06f * m + 0.24f * m;
  static constexpr uint8_t kWhite[3] = {255, 255, 255};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // Distances are measured from pixel centres, hence the + 0.5. Edges are hard, with no
      // partial alpha.
      const float dx = static_cast<float>(x) + 0.5f - cx, dy = static_cast<float>(y) + 0.5f - cy;
      const float d = std::sqrt(dx * dx + dy * dy);
      if (d <= red) put(out, x, y, kRed, 255);
      else if (d <= rim) put(out, x, y, kWhite, 255);
    }
  return out;
}

std::string badge_tooltip(uint32_t count) {
  if (count == 0) return "TALVEN VEZA";
  return "TALVEN VEZA \u00b7 " + std::to_string(count) + " unread";
}
